#pragma once
// The song-request queue (music_state.json), its limits (music_settings.json)
// and the song details read from yt-dlp or the YouTube oEmbed endpoint.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace corvane::music {

namespace records = corvane::records;

struct Song {
  std::string id;  // random UUID given when requested
  std::string title;
  std::string artist;
  std::uint32_t duration_seconds = 0;
  std::string thumbnail_url;
  std::string source_url;   // the duplicate check compares this
  std::string source_type;  // "youtube" for every song we create
  std::string requested_by;
  std::string requested_at;  // RFC 3339
  bool operator==(const Song&) const = default;
};
inline auto json_mapping(records::tag<Song>) {
  using namespace records::declare;
  using R = Song;
  return record<R>("Song", key_style::camel_case, field("id", &R::id), field("title", &R::title),
                   field("artist", &R::artist), field("duration_seconds", &R::duration_seconds),
                   field("thumbnail_url", &R::thumbnail_url), field("source_url", &R::source_url),
                   field("source_type", &R::source_type), field("requested_by", &R::requested_by),
                   field("requested_at", &R::requested_at));
}

inline constexpr std::size_t kMaxHistory = 50;

// The member values are also the state used when music_state.json is
// missing or unreadable: nothing queued, nothing current, volume 0.
struct MusicQueueState {
  std::vector<Song> queue;  // head first
  std::optional<Song> current_song;
  bool is_playing = false;
  std::uint32_t volume = 0;  // 0..100
  bool stream_muted = false;
  std::uint32_t position_seconds = 0;
  std::vector<Song> history;  // oldest first, at most kMaxHistory
  bool operator==(const MusicQueueState&) const = default;
};
inline MusicQueueState default_music_queue_state() { return {}; }
inline auto json_mapping(records::tag<MusicQueueState>) {
  using namespace records::declare;
  using R = MusicQueueState;
  return record<R>("MusicQueueState", key_style::camel_case, field("queue", &R::queue),
                   field("current_song", &R::current_song), field("is_playing", &R::is_playing),
                   field("volume", &R::volume), field("stream_muted", &R::stream_muted),
                   field("position_seconds", &R::position_seconds), field("history", &R::history));
}

// Every key is required when read; the member values are the settings in
// force before any were saved.
struct MusicSettings {
  std::uint32_t max_queue_size = 50;
  std::uint32_t max_song_duration = 900;  // seconds
  bool allow_duplicates = false;
  bool require_channel_points = false;
  std::uint32_t channel_point_cost = 100;
  bool operator==(const MusicSettings&) const = default;
};
inline MusicSettings default_music_settings() { return {}; }
inline auto json_mapping(records::tag<MusicSettings>) {
  using namespace records::declare;
  using R = MusicSettings;
  return record<R>("MusicSettings", key_style::camel_case, field("max_queue_size", &R::max_queue_size),
                   field("max_song_duration", &R::max_song_duration), field("allow_duplicates", &R::allow_duplicates),
                   field("require_channel_points", &R::require_channel_points),
                   field("channel_point_cost", &R::channel_point_cost));
}

// The few keys we use of the document yt-dlp prints for one video.
struct YtDlpOutput {
  std::optional<std::string> title;
  std::optional<std::string> uploader;  // becomes the artist
  std::optional<double> duration;       // seconds, may be fractional
  std::optional<std::string> thumbnail;
  std::optional<std::string> webpage_url;
  bool operator==(const YtDlpOutput&) const = default;
};
inline auto json_mapping(records::tag<YtDlpOutput>) {
  using namespace records::declare;
  using R = YtDlpOutput;
  return record<R>("YtDlpOutput", key_style::verbatim, field("title", &R::title), field("uploader", &R::uploader),
                   field("duration", &R::duration), field("thumbnail", &R::thumbnail),
                   field("webpage_url", &R::webpage_url));
}

// The oEmbed reply, used when yt-dlp is not available.
struct YouTubeOEmbedResponse {
  std::optional<std::string> title;
  std::optional<std::string> author_name;  // becomes the artist
  std::optional<std::string> thumbnail_url;
  bool operator==(const YouTubeOEmbedResponse&) const = default;
};
inline auto json_mapping(records::tag<YouTubeOEmbedResponse>) {
  using namespace records::declare;
  using R = YouTubeOEmbedResponse;
  return record<R>("YouTubeOEmbedResponse", key_style::verbatim, field("title", &R::title),
                   field("author_name", &R::author_name), field("thumbnail_url", &R::thumbnail_url));
}

}  // namespace corvane::music
