#pragma once
// The speech-recognition records: the settings in whisper_settings.json, the
// user's voice commands in voice_commands.json, and the replies of the model
// and recognizer commands.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace corvane::whisper {

namespace records = corvane::records;

inline std::string default_wake_word() { return "Hey corvane"; }
inline std::string default_subtitle_model_size() { return "distil-medium.en"; }

struct WhisperSettings {
  std::string model_size;
  std::string language;
  bool translate_to_english = false;
  std::string dictation_hotkey;
  bool subtitle_enabled = false;
  bool auto_load_model = false;
  bool voice_commands_enabled = false;
  std::string wake_word = default_wake_word();
  std::string subtitle_model_size = default_subtitle_model_size();
  // None: the speech engine's own model cache.
  std::optional<std::string> model_dir;
  bool operator==(const WhisperSettings&) const = default;
};
inline auto json_mapping(records::tag<WhisperSettings>) {
  using namespace records::declare;
  using R = WhisperSettings;
  return record<R>("WhisperSettings", key_style::snake_case, field("model_size", &R::model_size),
                   field("language", &R::language), field("translate_to_english", &R::translate_to_english),
                   field("dictation_hotkey", &R::dictation_hotkey), field("subtitle_enabled", &R::subtitle_enabled),
                   field("auto_load_model", &R::auto_load_model, default_to(false)),
                   field("voice_commands_enabled", &R::voice_commands_enabled, default_to(false)),
                   field("wake_word", &R::wake_word, default_to(default_wake_word())),
                   field("subtitle_model_size", &R::subtitle_model_size, default_with(default_subtitle_model_size)),
                   field("model_dir", &R::model_dir, default_none));
}

// The settings in effect while whisper_settings.json does not exist. A file
// that exists but does not read is an error, not these.
inline WhisperSettings default_whisper_settings() {
  WhisperSettings s;
  s.model_size = "small";
  s.language = "en";
  s.dictation_hotkey = "Control+Backquote";
  return s;
}

// One of the user's own voice commands. action_type is free text: the matcher
// acts on "switch_scene", "obs_control", "hue_control" and "custom" and only
// logs the others.
struct VoiceCommand {
  std::string id;
  std::string trigger;
  std::string action_type;
  std::string action_value;
  bool enabled = false;
  bool operator==(const VoiceCommand&) const = default;
};
inline auto json_mapping(records::tag<VoiceCommand>) {
  using namespace records::declare;
  using R = VoiceCommand;
  return record<R>("VoiceCommand", key_style::camel_case, field("id", &R::id), field("trigger", &R::trigger),
                   field("action_type", &R::action_type), field("action_value", &R::action_value),
                   field("enabled", &R::enabled));
}

// The list save_whisper_voice_commands receives is stored as the values it
// holds, but the matcher reads the file back as VoiceCommand records, where a
// single bad element loses every command. Each element must read as a
// VoiceCommand; the first that does not is named by its index.
std::expected<void, std::string> validate_voice_commands(const std::vector<nlohmann::json>& commands);

// One model of the catalogue, as get_downloaded_models lists it.
struct WhisperModelInfo {
  std::string id;
  std::string name;
  std::string size_label;
  std::string cache_dir;
  bool downloaded = false;
  std::optional<std::string> recommended_for;
  bool operator==(const WhisperModelInfo&) const = default;
};
inline auto json_mapping(records::tag<WhisperModelInfo>) {
  using namespace records::declare;
  using R = WhisperModelInfo;
  return record<R>("WhisperModelInfo", key_style::snake_case, field("id", &R::id), field("name", &R::name),
                   field("size_label", &R::size_label), field("cache_dir", &R::cache_dir),
                   field("downloaded", &R::downloaded), field("recommended_for", &R::recommended_for));
}

struct ModelDownloadProgress {
  std::string model_id;
  std::uint64_t progress_bytes = 0;
  std::uint64_t total_bytes = 0;
  float percent = 0;  // 0 to 100
  std::string source_url;
  bool operator==(const ModelDownloadProgress&) const = default;
};
inline auto json_mapping(records::tag<ModelDownloadProgress>) {
  using namespace records::declare;
  using R = ModelDownloadProgress;
  return record<R>("ModelDownloadProgress", key_style::snake_case, field("model_id", &R::model_id),
                   field("progress_bytes", &R::progress_bytes), field("total_bytes", &R::total_bytes),
                   field("percent", &R::percent), field("source_url", &R::source_url));
}

struct WhisperStatus {
  bool model_loaded = false;
  std::optional<std::string> model_size;  // the loaded model's id
  bool model_downloading = false;
  float download_progress = 0;
  bool is_recording = false;
  bool is_transcribing = false;
  bool operator==(const WhisperStatus&) const = default;
};
inline auto json_mapping(records::tag<WhisperStatus>) {
  using namespace records::declare;
  using R = WhisperStatus;
  return record<R>("WhisperStatus", key_style::snake_case, field("model_loaded", &R::model_loaded),
                   field("model_size", &R::model_size), field("model_downloading", &R::model_downloading),
                   field("download_progress", &R::download_progress), field("is_recording", &R::is_recording),
                   field("is_transcribing", &R::is_transcribing));
}

struct WhisperModelsDirInfo {
  std::string path;
  bool is_custom = false;  // the user chose the folder (model_dir is set)
  // Of the folder's volume; 0 when it cannot be queried.
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t downloaded_count = 0;
  bool operator==(const WhisperModelsDirInfo&) const = default;
};
inline auto json_mapping(records::tag<WhisperModelsDirInfo>) {
  using namespace records::declare;
  using R = WhisperModelsDirInfo;
  return record<R>("WhisperModelsDirInfo", key_style::snake_case, field("path", &R::path),
                   field("is_custom", &R::is_custom), field("free_bytes", &R::free_bytes),
                   field("total_bytes", &R::total_bytes), field("downloaded_count", &R::downloaded_count));
}

struct WhisperModelDirChange {
  std::string previous_dir;
  std::uint64_t models_in_previous = 0;
  bool operator==(const WhisperModelDirChange&) const = default;
};
inline auto json_mapping(records::tag<WhisperModelDirChange>) {
  using namespace records::declare;
  using R = WhisperModelDirChange;
  return record<R>("WhisperModelDirChange", key_style::snake_case, field("previous_dir", &R::previous_dir),
                   field("models_in_previous", &R::models_in_previous));
}

}  // namespace corvane::whisper
