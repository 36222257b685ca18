#pragma once
// The song-request queue: the process-wide state and settings, their two
// files, the commands of the Music Queue view and the song-adding operation
// shared by the interface and chat.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/music/records.hpp"
#include "fw/platform/child_process.hpp"
#include "storage/writer.hpp"

namespace corvane::music {

// Commands. The state lives in memory from its first use, which loads
// music_state.json once; every change but the position is saved.
MusicQueueState get_music_state();
MusicQueueState init_music_state();
MusicQueueState clear_queue();
MusicQueueState reorder_queue(std::string song_id, std::uint64_t new_index);
MusicQueueState remove_song_from_queue(std::string song_id);
MusicQueueState skip_song();
MusicQueueState toggle_playback();
MusicQueueState set_music_volume(std::uint32_t volume);
MusicQueueState toggle_stream_mute();
void update_playback_position(std::uint32_t position);
std::vector<Song> get_music_history();
MusicSettings get_music_settings();
storage::after_write<std::expected<void, std::string>> save_music_settings(MusicSettings settings);

// "!play" and "!pause" in chat: plays (the queue's head when nothing is
// current) or pauses; nothing to play leaves it paused.
MusicQueueState set_playback(bool play);

// The compact JSON of the state ("/music/state").
std::string serialize_music_queue_state(const MusicQueueState& state);
std::string serialize_song(const Song& song);

// The 11-character id of a YouTube address (http/https on youtube.com, its
// www, m and music hosts, or youtu.be; "v=", /embed/, /v/, /shorts/ or the
// short path), or none for anything else.
std::optional<std::string> extract_youtube_video_id(std::string_view url);
// "https://www.youtube.com/watch?v=<id>".
std::string youtube_watch_url(std::string_view id);

// Looks the video up (yt-dlp, else oEmbed), applies the settings and appends
// the song. Only an address with a YouTube id is looked up.
boost::asio::awaitable<std::expected<Song, std::string>> add_song_from_url(std::string url, std::string requested_by);
// The same, asked by the window: its reply waits on the lookup
// (background::AskedLookup).
boost::asio::awaitable<std::expected<Song, std::string>> add_song_to_queue(std::string url, std::string requested_by);

// The metadata program's settings (tests).
void set_ytdlp_launcher(std::shared_ptr<fw::platform::ProcessLauncher> launcher);
void set_ytdlp_time_limit(std::chrono::milliseconds limit);
// Forgets the state and settings in memory, so the next use reads the files (tests).
void reset_music_memory();

inline constexpr const char* kOEmbedEndpoint = "youtube_oembed";
inline constexpr const char* kOEmbedDefault = "https://www.youtube.com";

}  // namespace corvane::music
