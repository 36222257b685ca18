#pragma once
// The two storage folders every feature keeps its files in:
//   home      ~/.corvane              data_folder_path()
//   app data  <XDG data home>/corvane app_data_file("name.json", "Failed to create ... directory: {}")
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/platform/known_folders.hpp"
#include "fw/platform/secrets.hpp"

namespace corvane::storage {

// The folders source for the whole process (XDG by default). Shared: a call
// through it keeps it alive while another thread sets a new one.
void set_known_folders(std::shared_ptr<fw::platform::KnownFolders> folders);
std::shared_ptr<fw::platform::KnownFolders> known_folders();

// The folder with any missing parents, made durable; one already there is
// no failure. The one way a feature makes a folder for its stored files.
std::expected<void, std::string> make_folder(const std::filesystem::path& folder);

// `.corvane` in the profile folder, created when missing (a failure is
// ignored). Without a profile folder it is `.corvane` under the working
// folder, with a warning in the log.
std::filesystem::path data_folder_path();
// data_folder_path(), then a creation attempt whose failure is answered.
std::expected<std::filesystem::path, std::string> ensure_data_folder();

// `corvane` in the app-data folder, not created; "Could not find data directory".
std::expected<std::filesystem::path, std::string> app_data_folder();
// app_data_folder() created with its parents, joined with `file_name`. A
// creation failure answers `create_failure` with "{}" replaced by the
// system's text, e.g. "Failed to create settings directory: {}".
std::expected<std::filesystem::path, std::string> app_data_file(std::string_view file_name,
                                                                std::string_view create_failure);

// Secrets at rest for the whole process: AES-GCM with the key file
// "secret.key" in the app-data storage folder, unless a test replaced it.
void set_secrets(std::shared_ptr<fw::platform::Secrets> secrets);
fw::platform::Secrets& secrets();

}  // namespace corvane::storage

namespace corvane::storage {

// Files that are not stored documents, made in a folder others may reach
// (a model folder the user picked, downloads into it): why such a folder is
// refused (a link, another user's, or open to others' writes without the
// sticky bit), and the one way a file is made there, new and never through a
// link (fw/platform/files.hpp). The caller closes the file with close_synced,
// which puts it on the disk first: the system's text of the first step that
// failed (it is closed all the same).
std::optional<std::string> shared_folder_refusal(const std::filesystem::path& folder);
std::expected<std::FILE*, std::string> create_new_file(const std::filesystem::path& path);
std::expected<void, std::string> close_synced(std::FILE* file);
// A file made that way with `contents`, closed; nothing is left on failure.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace corvane::storage
