#include "commands/settings/app_settings.hpp"

#include "log/log.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::settings {
namespace {

std::expected<AppSettings, std::string> read_locked(const std::filesystem::path& path) {
  auto loaded = storage::load_json_file<AppSettings>(path);
  if (!loaded) return std::unexpected(loaded.error().text("app settings"));
  return *loaded ? std::move(**loaded) : default_app_settings();
}

std::expected<void, std::string> write_locked(const std::filesystem::path& path, const AppSettings& settings) {
  auto text = storage::encode_pretty(settings);
  if (!text) return std::unexpected("Failed to serialize app settings: " + text.error());
  storage::set_aside_if_unreadable<AppSettings>(path);
  if (auto w = storage::write_text_file(path, *text); !w)
    return std::unexpected("Failed to write app settings: " + w.error());
  log::module("settings")->info("[AppSettings] Saved app settings");
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_settings_file_path() {
  return storage::app_data_file("app_settings.json", "Failed to create settings directory: {}");
}

std::expected<AppSettings, std::string> get_app_settings() {
  return storage::with_file_lock(app_settings_file_path(), read_locked);
}

std::expected<void, std::string> save_app_settings(const AppSettings& settings) {
  return storage::with_file_lock(app_settings_file_path(),
                                 [&](const std::filesystem::path& path) { return write_locked(path, settings); });
}

std::expected<void, std::string> update_app_settings(const std::function<void(AppSettings&)>& change) {
  return storage::with_file_lock(app_settings_file_path(),
                                 [&](const std::filesystem::path& path) -> std::expected<void, std::string> {
                                   auto settings = read_locked(path);
                                   if (!settings) return std::unexpected(settings.error());
                                   change(*settings);
                                   return write_locked(path, *settings);
                                 });
}

}  // namespace corvane::settings
