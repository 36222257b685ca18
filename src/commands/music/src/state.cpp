// MUSIC_STATE and MUSIC_SETTINGS with their files, and the queue commands.
#include <algorithm>

#include "commands/music/music.hpp"
#include "music_log.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "storage/kept.hpp"

namespace corvane::music {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "music_state.json";
constexpr const char* kSettingsFile = "music_settings.json";

std::expected<fs::path, std::string> music_file(std::string_view name) { return storage::app_data_file(name, "{}"); }

// The stored value, or `fallback`; a file that does not decode is logged and
// renamed to .bad, so nothing later writes over it.
template <class T>
T read_stored(std::string_view name, T fallback) {
  auto path = music_file(name);
  if (!path) {
    music_log()->error("[Music] Could not open {}: {}", name, path.error());
    return fallback;
  }
  auto loaded = storage::load_json_file<T>(*path);
  if (!loaded) {
    music_log()->error("[Music] Could not read {}: {}", name, log::outside(loaded.error().message));
    if (loaded.error().kind == storage::load_failure::parse) storage::set_aside_if_unreadable<T>(*path);
    return fallback;
  }
  return *loaded ? std::move(**loaded) : std::move(fallback);
}

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_settings(rules::Reader& r, MusicSettings& s, const MusicSettings* stored) {
  r.number(s.max_queue_size, rules::queue_size, stored ? &stored->max_queue_size : nullptr)
      .number(s.channel_point_cost, rules::reward_cost, stored ? &stored->channel_point_cost : nullptr)
      .number(s.max_song_duration, rules::song_seconds, stored ? &stored->max_song_duration : nullptr);
}

// The settings in memory and their file, one kept document: a save told it
// failed is not kept (storage/kept.hpp).
storage::kept_document<MusicSettings>& settings_doc() {
  static auto* k = new storage::kept_document<MusicSettings>(  // never destroyed: tasks outlive statics
      [] { return music_file(kSettingsFile); },
      []() -> std::expected<MusicSettings, std::string> {
        auto settings = read_stored<MusicSettings>(kSettingsFile, default_music_settings());
        if (auto path = music_file(kSettingsFile)) {
          auto noting = rules::Reader::noting("the music settings in " + path->string());
          read_settings(noting, settings, nullptr);
        }
        return settings;
      },
      [](const MusicSettings& settings) {
        auto path = music_file(kSettingsFile);
        if (!path) return storage::pending_write::failed(path.error());
        auto text = storage::encode_pretty(settings);
        if (!text) return storage::pending_write::failed("Failed to serialize: " + text.error());
        storage::set_aside_if_unreadable<MusicSettings>(*path);
        return storage::write_text_file(*path, *text).prefixed("Failed to save: ");
      });
  return *k;
}

// The queue in memory and its file, one kept document changed in place: a
// request costs what it adds, and the file's text is made once per write
// that reaches the disk (storage/kept.hpp). Every write is handed over.
storage::kept_document<MusicQueueState>& state_doc() {
  static auto* k = new storage::kept_document<MusicQueueState>(  // never destroyed: tasks outlive statics
      [] { return music_file(kStateFile); },
      []() -> std::expected<MusicQueueState, std::string> {
        return read_stored<MusicQueueState>(kStateFile, default_music_queue_state());
      },
      [](const MusicQueueState& s) { return storage::encode_pretty(s); }, nullptr);
  return *k;
}

// One change in place, written when `save` says so and `fn` answers true.
template <class F>
void change_in_place(F&& fn, bool save = true, MusicQueueState* after = nullptr) {
  state_doc().hand_over_change([&](MusicQueueState& s) {
    const bool saving = fn(s) && save;
    if (after) *after = s;
    return saving;
  });
}

// The same, answering the state after it (a command's reply).
template <class F>
MusicQueueState change(F&& fn, bool save = true) {
  MusicQueueState after;
  change_in_place(std::forward<F>(fn), save, &after);
  return after;
}

void make_head_current(MusicQueueState& s) {
  s.current_song = std::move(s.queue.front());
  s.queue.erase(s.queue.begin());
  s.position_seconds = 0;
  s.is_playing = true;
}

void log_playback(const MusicQueueState& s) {
  music_log()->info("[Music] Playback: {}", s.is_playing ? "playing" : "paused");
}

}  // namespace

MusicQueueState get_music_state() {
  auto state = state_doc().read();
  return state ? std::move(*state) : default_music_queue_state();
}

// The view polls this every 2 s: memory is the truth, the file was read once.
MusicQueueState init_music_state() { return get_music_state(); }

MusicQueueState clear_queue() {
  return change([](MusicQueueState& s) {
    s.queue.clear();
    music_log()->info("[Music] Queue cleared");
    return true;
  });
}

MusicQueueState reorder_queue(std::string song_id, std::uint64_t new_index) {
  return change([&](MusicQueueState& s) {
    auto it = std::find_if(s.queue.begin(), s.queue.end(), [&](const Song& song) { return song.id == song_id; });
    if (it == s.queue.end()) return false;
    Song moved = std::move(*it);
    s.queue.erase(it);
    const auto at = std::min<std::uint64_t>(new_index, s.queue.size());
    s.queue.insert(s.queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    return true;
  });
}

MusicQueueState remove_song_from_queue(std::string song_id) {
  return change([&](MusicQueueState& s) {
    std::erase_if(s.queue, [&](const Song& song) { return song.id == song_id; });
    music_log()->info("[Music] Removed song: {}", log::outside(song_id));
    return true;
  });
}

MusicQueueState skip_song() {
  return change([](MusicQueueState& s) {
    if (s.current_song) {
      s.history.push_back(std::move(*s.current_song));
      s.current_song.reset();
      if (s.history.size() > kMaxHistory) s.history.erase(s.history.begin());
    }
    if (!s.queue.empty()) {
      make_head_current(s);
      music_log()->info("[Music] Now playing: {} by {}", log::outside(s.current_song->title),
                        log::outside(s.current_song->artist));
    } else {
      s.is_playing = false;
      music_log()->info("[Music] Queue empty, stopped playing");
    }
    return true;
  });
}

MusicQueueState toggle_playback() {
  return change([](MusicQueueState& s) {
    if (!s.current_song && !s.queue.empty()) make_head_current(s);
    else if (s.current_song) s.is_playing = !s.is_playing;
    else s.is_playing = false;  // nothing to play
    log_playback(s);
    return true;
  });
}

MusicQueueState set_playback(bool play) {
  return change([play](MusicQueueState& s) {
    if (play && !s.current_song && !s.queue.empty()) make_head_current(s);
    else s.is_playing = play && s.current_song.has_value();
    log_playback(s);
    return true;
  });
}

MusicQueueState set_music_volume(std::uint32_t volume) {
  return change([volume](MusicQueueState& s) {
    s.volume = std::min<std::uint32_t>(volume, 100);
    return true;
  });
}

MusicQueueState toggle_stream_mute() {
  return change([](MusicQueueState& s) {
    s.stream_muted = !s.stream_muted;
    return true;
  });
}

void update_playback_position(std::uint32_t position) {
  change_in_place(
      [position](MusicQueueState& s) {
        s.position_seconds = position;
        return false;
      },
      false);
}

std::vector<Song> get_music_history() { return get_music_state().history; }

MusicSettings get_music_settings() {
  auto settings = settings_doc().read();
  return settings ? std::move(*settings) : default_music_settings();
}

storage::after_write<std::expected<void, std::string>> save_music_settings(MusicSettings settings) {
  // What the file holds already stays, refused or not by today's rules.
  const auto stored = settings_doc().read();
  rules::Reader r;
  read_settings(r, settings, stored ? &*stored : nullptr);
  if (r.refusal()) return storage::answered(std::expected<void, std::string>(std::unexpected(*r.refusal())));
  return settings_doc()
      .change([&](MusicSettings& s) {
        s = std::move(settings);
        return true;
      })
      .reply();
}

std::string serialize_music_queue_state(const MusicQueueState& state) { return records::write_compact(state); }
std::string serialize_song(const Song& song) { return records::write_compact(song); }

void reset_music_memory() {
  state_doc().forget();
  settings_doc().forget();
}

namespace detail {

// Step 4 of a request: limits, then the append, under the state's lock.
std::expected<Song, std::string> admit_song(Song song) {
  const MusicSettings settings = get_music_settings();
  if (song.duration_seconds > settings.max_song_duration)
    return std::unexpected(
        fmt::format("Song is too long ({} seconds, max is {})", song.duration_seconds, settings.max_song_duration));
  std::optional<std::string> refusal;
  change_in_place([&](MusicQueueState& s) {
    if (s.queue.size() >= settings.max_queue_size) {
      refusal = fmt::format("Queue is full (max {} songs)", settings.max_queue_size);
      return false;
    }
    const auto same = [&](const Song& other) { return other.source_url == song.source_url; };
    if (!settings.allow_duplicates &&
        (std::any_of(s.queue.begin(), s.queue.end(), same) || (s.current_song && same(*s.current_song)))) {
      refusal = "This song is already in the queue";
      return false;
    }
    s.queue.push_back(song);
    music_log()->info("[Music] Added to queue: {} by {} (requested by {})", log::outside(song.title),
                      log::outside(song.artist), log::outside(song.requested_by));
    return true;
  });
  if (refusal) return std::unexpected(*refusal);
  return song;
}

}  // namespace detail
}  // namespace corvane::music
