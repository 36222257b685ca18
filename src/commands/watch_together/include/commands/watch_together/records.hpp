#pragma once
// The watch-together records: the viewer-fed queue of watch_queue.json with
// its settings, the settings as the interface edits them, and the state the
// watch page and the queue command answer.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/codec.hpp"

namespace corvane::watch_together {

namespace records = corvane::records;

enum class Platform { YouTube, Unknown };
inline auto json_mapping(records::tag<Platform>) {
  return records::declare::unit_enum<Platform>("Platform",
                                               {{Platform::YouTube, "YouTube"}, {Platform::Unknown, "Unknown"}});
}

struct VideoEntry {
  std::string id;   // a random UUID given when queued
  std::string url;  // as submitted
  std::string video_id;
  Platform platform = Platform::YouTube;
  std::optional<std::string> title;  // when it could be looked up
  std::string submitted_by;
  bool approved = false;
  bool played = false;
  bool operator==(const VideoEntry&) const = default;
};
inline auto json_mapping(records::tag<VideoEntry>) {
  using namespace records::declare;
  using E = VideoEntry;
  return record<E>("VideoEntry", key_style::snake_case, field("id", &E::id), field("url", &E::url),
                   field("video_id", &E::video_id), field("platform", &E::platform), field("title", &E::title),
                   field("submitted_by", &E::submitted_by), field("approved", &E::approved),
                   field("played", &E::played));
}

// The watch-together settings, as get_watch_settings answers them and
// save_watch_settings takes them; the initial values are those of a fresh
// queue.
struct WatchSettings {
  std::string trigger_command = "!watch";
  bool require_approval = true;
  bool auto_mute_mic = false;
  std::string mic_source_name = "Mic/Aux";
  std::string audio_source_name = "Browser";
  bool auto_restore_audio = false;
  bool ptt_enabled = true;
  std::string ptt_hotkey = "Control+Shift+Space";
  std::uint8_t ptt_duck_volume = 20;
  bool operator==(const WatchSettings&) const = default;
};

// The settings fields in their order; all but the first two take a fresh
// queue's value when absent. VideoQueue ends with the same fields.
inline auto watch_settings_fields() {
  using namespace records::declare;
  using S = WatchSettings;
  const S d{};
  return std::tuple(field("trigger_command", &S::trigger_command), field("require_approval", &S::require_approval),
                    field("auto_mute_mic", &S::auto_mute_mic, default_to(d.auto_mute_mic)),
                    field("mic_source_name", &S::mic_source_name, default_to(d.mic_source_name)),
                    field("audio_source_name", &S::audio_source_name, default_to(d.audio_source_name)),
                    field("auto_restore_audio", &S::auto_restore_audio, default_to(d.auto_restore_audio)),
                    field("ptt_enabled", &S::ptt_enabled, default_to(d.ptt_enabled)),
                    field("ptt_hotkey", &S::ptt_hotkey, default_to(d.ptt_hotkey)),
                    field("ptt_duck_volume", &S::ptt_duck_volume, default_to(d.ptt_duck_volume)));
}
inline auto json_mapping(records::tag<WatchSettings>) {
  return std::apply(
      [](auto... fields) {
        return records::declare::record<WatchSettings>("WatchSettings", records::key_style::snake_case, fields...);
      },
      watch_settings_fields());
}

// watch_queue.json: the queue, then the settings as flat keys. The settings
// are a base, so saving new settings replaces them whole. The initial values
// are the queue used when the file is missing or unreadable.
struct VideoQueue : WatchSettings {
  std::vector<VideoEntry> queue;
  std::uint64_t current_index = 0;  // stored and read back, used by nothing
  bool is_playing = false;
  std::uint8_t volume = 50;
  bool operator==(const VideoQueue&) const = default;
};
inline VideoQueue default_video_queue() { return {}; }
inline auto json_mapping(records::tag<VideoQueue>) {
  using namespace records::declare;
  using Q = VideoQueue;
  return std::apply([](auto... fields) { return record<Q>("VideoQueue", key_style::snake_case, fields...); },
                    std::tuple_cat(std::tuple(field("queue", &Q::queue), field("current_index", &Q::current_index),
                                              field("is_playing", &Q::is_playing), field("volume", &Q::volume)),
                                   watch_settings_fields()));
}

// Written only: the answer of get_watch_queue and the watch page's state.
struct WatchState {
  std::vector<VideoEntry> queue;
  std::optional<VideoEntry> current;
  bool is_playing = false;
  std::uint8_t volume = 0;
  bool operator==(const WatchState&) const = default;
};
inline auto json_mapping(records::tag<WatchState>) {
  using namespace records::declare;
  using S = WatchState;
  return record<S>("WatchState", key_style::snake_case, field("queue", &S::queue), field("current", &S::current),
                   field("is_playing", &S::is_playing), field("volume", &S::volume));
}

// The current video: the first approved entry not yet played, whatever
// current_index says.
inline std::optional<VideoEntry> current_entry(const std::vector<VideoEntry>& queue) {
  for (const auto& entry : queue)
    if (entry.approved && !entry.played) return entry;
  return std::nullopt;
}

inline WatchState watch_state(const VideoQueue& q) {
  return WatchState{q.queue, current_entry(q.queue), q.is_playing, q.volume};
}

}  // namespace corvane::watch_together
