#pragma once
// app_settings.json: the interface's preferences, read and written whole.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "commands/settings/records.hpp"
#include "storage/writer.hpp"

namespace corvane::settings {

std::expected<std::filesystem::path, std::string> app_settings_file_path();
// The defaults when there is no file; the failure text when one exists but
// cannot be read or parsed.
std::expected<AppSettings, std::string> get_app_settings();
// Replaces the file whole (an unreadable old file is kept aside as .bad).
storage::pending_write save_app_settings(AppSettings settings);
// get_app_settings, `change`, save_app_settings under the file's lock.
storage::pending_write update_app_settings(const std::function<void(AppSettings&)>& change);

}  // namespace corvane::settings
