#include <fmt/format.h>

#include "app/hotkey.hpp"
#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::whisper {

std::expected<std::filesystem::path, std::string> whisper_settings_path() {
  return storage::app_data_file("whisper_settings.json", "Failed to create data directory: {}");
}

std::expected<WhisperSettings, std::string> get_whisper_settings() {
  auto path = whisper_settings_path();
  if (!path) return std::unexpected(path.error());
  auto loaded = storage::load_json_file<WhisperSettings>(*path);
  if (!loaded) return std::unexpected(loaded.error().text("whisper settings"));
  return loaded->value_or(default_whisper_settings());
}

storage::after_write<std::expected<void, std::string>> save_whisper_settings(const WhisperSettings& settings) {
  auto path = whisper_settings_path();
  if (!path) return storage::pending_write::failed(path.error()).reply();
  auto text = storage::encode_pretty(settings);
  if (!text) return storage::pending_write::failed("Failed to serialize whisper settings: " + text.error()).reply();
  auto lock = storage::lock_file(*path);
  const auto kept = storage::load_json_file<WhisperSettings>(*path);
  if (auto refused = hotkey::stored_refusal(settings.dictation_hotkey, kept && *kept ? (**kept).dictation_hotkey : ""))
    return storage::pending_write::failed(*refused).reply();
  storage::set_aside_if_unreadable<WhisperSettings>(*path);
  auto written = storage::write_text_file(*path, *text).prefixed("Failed to write whisper settings: ");
  written.on_success([] { log::module("whisper")->info("[Whisper] Settings saved"); });
  return written.reply();
}

WhisperSettings whisper_settings_or_default() {
  auto settings = get_whisper_settings();
  return settings ? std::move(*settings) : default_whisper_settings();
}

}  // namespace corvane::whisper
