/*
 * Loads and saves the interface's preferences as one JSON file. The public calls resolve the path
 * and do their work under the file's lock, through `read_locked` and `write_locked`, so an
 * update's read and write cannot be split by another holder of that lock. The same rules apply
 * both ways: a load only notes a value outside them, a plain save refuses a new one.
 */
#include "commands/settings/app_settings.hpp"

#include "app/hotkey.hpp"
#include "log/log.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::settings {
namespace {

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `was` holds already stays.
void read_settings(rules::Reader& r, AppSettings& settings, const AppSettings* was) {
  r.number(settings.custom_resolution_width, rules::output_dimension, was ? &was->custom_resolution_width : nullptr)
      .number(settings.custom_resolution_height, rules::output_dimension, was ? &was->custom_resolution_height : nullptr)
      .number(settings.global_ptt_duck_volume, rules::percent, was ? &was->global_ptt_duck_volume : nullptr)
      .text(settings.global_ptt_mic_source, rules::obs_name, was ? &was->global_ptt_mic_source : nullptr)
      .text(settings.global_ptt_audio_source, rules::obs_name, was ? &was->global_ptt_audio_source : nullptr);
}

std::expected<AppSettings, std::string> read_locked(const std::filesystem::path& path) {
  auto loaded = storage::load_json_file<AppSettings>(path);
  if (!loaded) return std::unexpected(loaded.error().text("app settings"));
  // Two layers: the outer one fails when the file is there but unreadable, the inner one is empty
  // when there is no file, which gives the defaults.
  if (!*loaded) return default_app_settings();
  auto noting = rules::Reader::noting("the app settings in " + path.string());
  read_settings(noting, **loaded, nullptr);
  return std::move(**loaded);
}

storage::pending_write write_locked(const std::filesystem::path& path, const AppSettings& settings) {
  auto text = storage::encode_pretty(settings);
  if (!text) return storage::pending_write::failed("Failed to serialize app settings: " + text.error());
  // Must come before the write, which replaces the content that would be set aside.
  storage::set_aside_if_unreadable<AppSettings>(path);
  auto written = storage::write_text_file(path, *text).prefixed("Failed to write app settings: ");
  written.on_success([] { log::module("settings")->info("[AppSettings] Saved app settings"); });
  return written;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_settings_file_path() {
  return storage::app_data_file("app_settings.json", "Failed to create settings directory: {}");
}

std::expected<AppSettings, std::string> get_app_settings() {
  return storage::with_file_lock(app_settings_file_path(), read_locked);
}

storage::pending_write save_app_settings(AppSettings settings) {
  return storage::with_file_lock(app_settings_file_path(), [&](const std::filesystem::path& path) {
    // A failed read does not stop this save: `was` is then null, so every checked value has to
    // pass the rules. When the read succeeds, an out-of-range width already in the file does not
    // block a change to the sound setting.
    auto kept = read_locked(path);
    // What the file holds already stays, refused or not by today's rules.
    const AppSettings* was = kept ? &*kept : nullptr;
    rules::Reader r;
    read_settings(r, settings, was);
    if (r.refusal()) return storage::pending_write::failed(*r.refusal());
    if (auto refused = hotkey::stored_refusal(settings.global_ptt_hotkey, kept ? kept->global_ptt_hotkey : ""))
      return storage::pending_write::failed(*refused);
    return write_locked(path, settings);
  });
}

storage::pending_write update_app_settings(const std::function<void(AppSettings&)>& change) {
  return storage::with_file_lock(app_settings_file_path(), [&](const std::filesystem::path& path) {
    auto settings = read_locked(path);
    // Unlike a plain save, an update stops on an unreadable file before `change` runs, so the file
    // is not replaced.
    if (!settings) return storage::pending_write::failed(settings.error());
    change(*settings);
    return write_locked(path, *settings);
  });
}

}  // namespace corvane::settings
