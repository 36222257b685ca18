/*
 * Works out where stored files live, creates those folders on request, and holds the process's
 * folder source and secret store. Both are made on first use under g_mutex unless a setter
 * supplied one earlier. Paths are derived from the folder source at each call, so a replaced
 * source takes effect at the next one. The remaining file helpers pass straight through to
 * fw::platform.
 */
#include "storage/folders.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "fw/platform/files.hpp"
#include "log/log.hpp"
#include "log/print.hpp"

namespace corvane::storage {
namespace {

std::mutex g_mutex;
std::shared_ptr<fw::platform::KnownFolders> g_folders;
std::shared_ptr<fw::platform::Secrets> g_secrets;

std::shared_ptr<fw::platform::KnownFolders> folders_ptr() {
  // The caller gets its own shared_ptr, so a source replaced meanwhile lives until that caller is
  // done. Setting a null source brings the default back at the next call.
  std::lock_guard lock(g_mutex);
  if (!g_folders) g_folders = fw::platform::make_xdg_known_folders();
  return g_folders;
}

}  // namespace

void set_known_folders(std::shared_ptr<fw::platform::KnownFolders> folders) {
  std::lock_guard lock(g_mutex);
  g_folders = std::move(folders);
}

std::shared_ptr<fw::platform::KnownFolders> known_folders() { return folders_ptr(); }

std::expected<void, std::string> make_folder(const std::filesystem::path& folder) {
  return fw::platform::make_folders(folder);
}

std::optional<std::string> shared_folder_refusal(const std::filesystem::path& folder) {
  return fw::platform::shared_folder_refusal(folder);
}

std::expected<std::FILE*, std::string> create_new_file(const std::filesystem::path& path) {
  return fw::platform::create_new_file(path);
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view contents) {
  return fw::platform::write_new_file(path, contents);
}

std::expected<void, std::string> close_synced(std::FILE* file) { return fw::platform::close_synced(file); }

std::filesystem::path data_folder_path() {
  auto profile = known_folders()->profile();
  if (!profile) {
    // Callers rely on a path; files (credentials too) then land under the working folder.
    log::module("settings")->warn("[Storage] No home folder known; keeping files in ./.corvane");
  }
  // A profile of /home/u gives /home/u/.corvane. A failure to create it is dropped here, since
  // this function always answers a path; ensure_data_folder is the one that reports it.
  std::filesystem::path folder = (profile ? *profile : std::filesystem::path(".")) / ".corvane";
  (void)make_folder(folder);
  return folder;
}

std::expected<std::filesystem::path, std::string> ensure_data_folder() {
  auto folder = data_folder_path();
  // Something already there in the folder's place is left to fail the write,
  // after the change it carries is applied in memory.
  std::error_code ec;
  // data_folder_path has already tried to create the folder, so this second attempt runs only when
  // nothing is there, to obtain the reason.
  if (!std::filesystem::exists(folder, ec))
    if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::expected<std::filesystem::path, std::string> app_data_folder() {
  auto base = known_folders()->app_data();
  if (!base) return std::unexpected(std::string("Could not find data directory"));
  // Only names the folder; app_data_file creates it.
  return *base / "corvane";
}

std::expected<std::filesystem::path, std::string> app_data_file(std::string_view file_name,
                                                                std::string_view create_failure) {
  auto folder = app_data_folder();
  if (!folder) return folder;
  // create_failure is a format string read at run time, whose placeholder receives the system's
  // reason, as in "Could not create it: {}".
  if (auto made = make_folder(*folder); !made)
    return std::unexpected(fmt::format(fmt::runtime(create_failure), made.error()));
  return *folder / file_name;
}

void set_secrets(std::shared_ptr<fw::platform::Secrets> secrets) {
  std::lock_guard lock(g_mutex);
  g_secrets = std::move(secrets);
}

// Answers a reference into the current store, so set_secrets must not replace the store while a
// caller still uses it.
fw::platform::Secrets& secrets() {
  std::lock_guard lock(g_mutex);
  if (!g_secrets) {
    // The key's path is given as a function, which answers nullopt when there is no app data
    // folder. It takes g_mutex through known_folders, and g_mutex is held here, so it must not be
    // called before this function has returned.
    g_secrets = fw::platform::make_aes_gcm_secrets([]() -> std::optional<std::filesystem::path> {
      auto folder = app_data_folder();
      if (!folder) return std::nullopt;
      return *folder / "secret.key";
    });
  }
  return *g_secrets;
}

}  // namespace corvane::storage
