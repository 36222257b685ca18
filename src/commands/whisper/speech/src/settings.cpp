/*
 * Loads and saves the speech settings as a JSON file in the app's data folder. Both directions
 * pass the text fields through the same rules: loading uses a noting reader and still returns the
 * settings, while saving stops at a refusal. A save also looks at what the file holds now, because
 * values already stored are judged against it.
 */
#include <fmt/format.h>

#include "app/hotkey.hpp"
#include "log/log.hpp"
#include "rules/rules.hpp"
#include "commands/whisper/speech.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::whisper {

std::expected<std::filesystem::path, std::string> whisper_settings_path() {
  return storage::app_data_file("whisper_settings.json", "Failed to create data directory: {}");
}

namespace {

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_settings(rules::Reader& r, WhisperSettings& s, const WhisperSettings* stored) {
  r.text(s.model_size, rules::model_name, stored ? &stored->model_size : nullptr)
      .text(s.language, rules::language_code, stored ? &stored->language : nullptr)
      .text(s.wake_word, rules::wake_word, stored ? &stored->wake_word : nullptr)
      .text(s.subtitle_model_size, rules::model_name, stored ? &stored->subtitle_model_size : nullptr)
      .text(s.model_dir, rules::folder_path, stored ? &stored->model_dir : nullptr);
}

}  // namespace

std::expected<WhisperSettings, std::string> get_whisper_settings() {
  auto path = whisper_settings_path();
  if (!path) return std::unexpected(path.error());
  auto loaded = storage::load_json_file<WhisperSettings>(*path);
  if (!loaded) return std::unexpected(loaded.error().text("whisper settings"));
  // A load that succeeds without a value means defaults; a load that fails is reported as an error
  // instead.
  if (!*loaded) return default_whisper_settings();
  auto noting = rules::Reader::noting("the speech settings in " + path->string());
  read_settings(noting, **loaded, nullptr);
  return std::move(**loaded);
}

storage::after_write<std::expected<void, std::string>> save_whisper_settings(WhisperSettings settings) {
  auto path = whisper_settings_path();
  if (!path) return storage::pending_write::failed(path.error()).reply();
  // Taken before the old values are read and held until the return, so the comparison and the
  // write belong to one locked step.
  auto lock = storage::lock_file(*path);
  const auto kept = storage::load_json_file<WhisperSettings>(*path);
  // Null when the load failed or gave nothing; the rules then have no earlier values to compare
  // with.
  const WhisperSettings* stored = kept && *kept ? &**kept : nullptr;
  if (auto refused = hotkey::stored_refusal(settings.dictation_hotkey, stored ? stored->dictation_hotkey : ""))
    return storage::pending_write::failed(*refused).reply();
  rules::Reader r;
  read_settings(r, settings, stored);
  if (r.refusal()) return storage::pending_write::failed(*r.refusal()).reply();
  auto text = storage::encode_pretty(settings);
  if (!text) return storage::pending_write::failed("Failed to serialize whisper settings: " + text.error()).reply();
  // Comes after the checks and the encoding, so a refused save leaves the existing file where it
  // is.
  storage::set_aside_if_unreadable<WhisperSettings>(*path);
  auto written = storage::write_text_file(*path, *text).prefixed("Failed to write whisper settings: ");
  written.on_success([] { log::module("whisper")->info("[Whisper] Settings saved"); });
  return written.reply();
}

// Drops the load error, for callers that need some settings in any case.
WhisperSettings whisper_settings_or_default() {
  auto settings = get_whisper_settings();
  return settings ? std::move(*settings) : default_whisper_settings();
}

}  // namespace corvane::whisper
