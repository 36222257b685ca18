/*
 * Serves reads and existence tests from the writer's newest queued text, going to disk only when
 * nothing is queued, and turns writes, removals and set-asides into a file_change for
 * queue_change. Callers take lock_file's lock around a document's change, so that the change in
 * memory and the queued text stay one step. Locks are kept per file_key, which makes different
 * spellings of one path share a lock. The set-aside has two halves: set_aside_unreadable queues
 * the check, and set_aside_unreadable_now runs it on the writer's thread, before the text of that
 * step is written.
 */
#include "storage/files.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "file_key.hpp"
#include "fw/platform/files.hpp"
#include "log/log.hpp"
#include "storage/writer.hpp"

namespace corvane::storage {

std::string file_key(const std::filesystem::path& path) {
  // Works on the spelling alone, so the file need not exist: with /home/u as working folder,
  // "a/../b.json" and "/home/u/b.json" both give "/home/u/b.json".
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return (ec ? path : full).lexically_normal().string();
}

namespace {
std::atomic<std::uint64_t> g_lock_waits{0};
std::mutex g_read_hook_mutex;
testing::read_hook g_read_hook;  // under g_read_hook_mutex
}  // namespace

file_lock::file_lock(std::recursive_mutex& mutex) : mutex_(&mutex) {
  // Tried first so that only real contention is counted; a thread that already holds this
  // recursive mutex does not wait for itself.
  if (mutex_->try_lock()) return;
  ++g_lock_waits;
  mutex_->lock();
}

std::uint64_t testing::lock_waits() { return g_lock_waits.load(); }

void testing::set_read_hook(read_hook hook) {
  std::lock_guard lock(g_read_hook_mutex);
  g_read_hook = std::move(hook);
}

file_lock::file_lock(file_lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

file_lock& file_lock::operator=(file_lock&& other) noexcept {
  if (this == &other) return *this;
  unlock();
  mutex_ = std::exchange(other.mutex_, nullptr);
  return *this;
}

file_lock::~file_lock() { unlock(); }

void file_lock::unlock() {
  // The pointer is cleared before the unlock, so a second unlock, or the destructor after one,
  // does nothing.
  if (mutex_) std::exchange(mutex_, nullptr)->unlock();
}

file_lock lock_file(const std::filesystem::path& path) {
  // Never destroyed: a worker may still lock a file while the statics are
  // destroyed at the process's end.
  static auto& table_mutex = *new std::mutex;
  static auto& table = *new std::map<std::string, std::unique_ptr<std::recursive_mutex>>;
  std::recursive_mutex* m;
  {
    auto key = file_key(path);
    // Held only while the slot is found: waiting for one file's mutex never blocks a lock of
    // another file. Slots are never erased, so m stays valid afterwards.
    std::lock_guard lock(table_mutex);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  return file_lock(*m);
}

std::expected<std::optional<std::string>, std::string> detail::read_text_unseen(const std::filesystem::path& path) {
  // Noted before the text is fetched; the other way round, a write could finish in between and the
  // watch would miss text this read was served.
  detail::note_read(path);
  if (auto queued = queued_text(path)) return std::move(*queued);
  return fw::platform::read_file(path, kMaxStoredFileBytes);
}

void detail::tell_read(const std::filesystem::path& path) {
  testing::read_hook hook;
  {
    std::lock_guard lock(g_read_hook_mutex);
    // Copied out and called without the mutex, so a hook may itself call set_read_hook.
    hook = g_read_hook;
  }
  if (hook) hook(path);
}

std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = detail::read_text_unseen(path);
  detail::tell_read(path);
  return text;
}

bool file_exists(const std::filesystem::path& path) {
  detail::note_read(path);
  // A queued removal answers false even while the file is still on disk.
  if (auto queued = queued_text(path)) return queued->has_value();
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

pending_write write_text_file(const std::filesystem::path& path, std::string_view text) {
  return queue_change(path, {nullptr, std::string(text), false});
}

pending_write remove_file(const std::filesystem::path& path) {
  return queue_change(path, {nullptr, std::nullopt, true});
}

void log_unreadable(const std::filesystem::path& path, const std::string& reason) {
  log::module("settings")->warn("[Storage] {} could not be read ({}); using defaults", path.string(), reason);
}

void set_aside_unreadable(const std::filesystem::path& path,
                          const std::function<std::optional<std::string>(std::string_view)>& check) {
  // With neither text nor removal, this adds only the check: a text already queued for the file
  // stays queued, and the check runs before it is written.
  hand_over(queue_change(path, {check, std::nullopt, false}));
}

void set_aside_unreadable_now(const std::filesystem::path& path,
                              const std::function<std::optional<std::string>(std::string_view)>& check) {
  auto text = fw::platform::read_file(path, kMaxStoredFileBytes);
  std::optional<std::string> problem;
  // A file that cannot be read counts as a problem without asking check; a missing file needs
  // nothing.
  if (!text) problem = text.error();
  else if (!*text) return;
  else problem = check(**text);
  if (!problem) return;
  auto aside = path;
  // Appended to the whole name: "a.json" becomes "a.json.bad". A failed rename is only logged, and
  // the write of the same step still runs.
  aside += ".bad";
  if (auto moved = fw::platform::rename_file(path, aside); !moved)
    log::module("settings")->warn("[Storage] {} could not be read ({}) and could not be kept aside: {}", path.string(),
                                  *problem, moved.error());
  else
    log::module("settings")->warn("[Storage] {} could not be read ({}); kept as {}", path.string(), *problem,
                                  aside.string());
}

}  // namespace corvane::storage
