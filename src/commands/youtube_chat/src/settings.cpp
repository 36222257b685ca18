// youtube_chat_settings.json: read on every use, the key protected at rest.
#include "log/log.hpp"
#include "rules/rules.hpp"
#include "commands/youtube_chat/youtube.hpp"
#include "fw/platform/secrets.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::youtube_chat {

namespace {

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays. The key is read as typed, before it is protected.
void read_settings(rules::Reader& r, YouTubeSettings& s, const YouTubeSettings* stored) {
  // `stored` is null on loading, when there is no earlier value to compare with, and each field
  // then passes a null pointer.
  r.text(s.api_key, rules::service_id, stored ? &stored->api_key : nullptr)
      .text(s.channel_id, rules::service_id, stored ? &stored->channel_id : nullptr)
      .text(s.video_id, rules::service_id, stored ? &stored->video_id : nullptr);
}

}  // namespace

YouTubeSettings load_youtube_settings() {
  auto loaded = storage::load_json_file<YouTubeSettings>(storage::data_folder_path() / kSettingsFile);
  if (!loaded || !*loaded) return default_youtube_settings();
  YouTubeSettings settings = std::move(**loaded);
  // A key that is not in protected form is used as it stands. If decryption fails, only the key
  // becomes empty, and the video, channel and enabled values are still returned.
  if (fw::platform::is_protected(settings.api_key)) {
    auto plain = storage::secrets().reveal(settings.api_key);
    if (!plain) log::module("youtube_chat")->warn("[YouTube] The stored API key could not be decrypted; treating it as absent");
    settings.api_key = plain.value_or("");
  }
  // Must follow the decryption, because the rules apply to the readable key and not to its
  // protected form.
  auto noting = rules::Reader::noting("the YouTube settings in " + (storage::data_folder_path() / kSettingsFile).string());
  read_settings(noting, settings, nullptr);
  return settings;
}

storage::pending_write save_youtube_settings(const YouTubeSettings& settings) {
  // Works on a copy so that the caller's record keeps the readable key.
  YouTubeSettings stored = settings;
  if (!stored.api_key.empty()) {
    auto p = storage::secrets().protect(stored.api_key);
    // Returns before anything is written, so a key that cannot be protected does not reach the
    // file in readable form.
    if (!p) return storage::pending_write::failed("Failed to protect the API key: " + p.error());
    stored.api_key = std::move(*p);
  }
  auto folder = storage::ensure_data_folder();
  if (!folder) return storage::pending_write::failed(folder.error());
  return storage::save_json_file(*folder / kSettingsFile, stored);
}

nlohmann::json get_youtube_settings() {
  auto s = load_youtube_settings();
  return {{"api_key", ""},
          {"api_key_set", !s.api_key.empty()},
          {"video_id", s.video_id},
          {"channel_id", s.channel_id},
          {"enabled", s.enabled}};
}

storage::after_write<std::expected<void, std::string>> save_youtube_settings_cmd(YouTubeSettings settings) {
  // The page never holds the key: an empty one means "keep what is stored".
  const auto stored = load_youtube_settings();
  // Filled in before the rules run and the record is saved, since saving replaces the whole
  // record. It also means that an empty field cannot remove a stored key.
  if (settings.api_key.empty()) settings.api_key = stored.api_key;
  rules::Reader r;
  read_settings(r, settings, &stored);
  // A refused value is answered at once, without starting a write, so the file keeps its earlier
  // contents.
  if (r.refusal()) return storage::answered(std::expected<void, std::string>(std::unexpected(*r.refusal())));
  // Turns the outcome of the write into the command's reply, logging a failure as well as
  // returning it.
  return save_youtube_settings(settings).reply([](const storage::write_result& saved) -> std::expected<void, std::string> {
    if (!saved) {
      log::module("youtube_chat")->error("[YouTube] Failed to save YouTube settings: {}", saved.error());
      return std::unexpected("Failed to save YouTube settings: " + saved.error());
    }
    return {};
  });
}

}  // namespace corvane::youtube_chat
