#include "storage/files.hpp"

#include <map>
#include <memory>
#include <system_error>

#include "log/log.hpp"
#include "fw/platform/files.hpp"

namespace corvane::storage {

file_lock lock_file(const std::filesystem::path& path) {
  // Never destroyed: a worker may still lock a file while the statics are
  // destroyed at the process's end.
  static auto& table_mutex = *new std::mutex;
  static auto& table = *new std::map<std::string, std::unique_ptr<std::recursive_mutex>>;
  std::recursive_mutex* m;
  {
    std::lock_guard lock(table_mutex);
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    auto& slot = table[(ec ? path : full).lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  return file_lock(*m);
}

std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path) {
  return fw::platform::read_file(path);
}

namespace {
std::mutex g_hook_mutex;
std::function<void(const std::filesystem::path&)> g_write_hook;  // under g_hook_mutex
}  // namespace

void testing::set_write_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_write_hook = std::move(hook);
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_write_hook;
  }
  if (hook) hook(path);
  return fw::platform::write_file_atomic(path, text);
}

void log_unreadable(const std::filesystem::path& path, const std::string& reason) {
  log::module("settings")->warn("[Storage] {} could not be read ({}); using defaults", path.string(), reason);
}

void set_aside_unreadable(const std::filesystem::path& path,
                          const std::function<std::optional<std::string>(std::string_view)>& check) {
  auto text = read_text_file(path);
  std::optional<std::string> problem;
  if (!text) problem = text.error();
  else if (!*text) return;
  else problem = check(**text);
  if (!problem) return;
  auto aside = path;
  aside += ".bad";
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec)
    log::module("settings")->warn("[Storage] {} could not be read ({}) and could not be kept aside: {}", path.string(),
                                  *problem, ec.message());
  else
    log::module("settings")->warn("[Storage] {} could not be read ({}); kept as {}", path.string(), *problem,
                                  aside.string());
}

}  // namespace corvane::storage
