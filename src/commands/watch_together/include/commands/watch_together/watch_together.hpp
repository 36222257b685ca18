#pragma once
// The watch-together queue, its title lookup and its local server.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/watch_together/records.hpp"

namespace corvane::watch_together {

// The URL forms and the lookup's fixed addresses.
inline constexpr std::string_view kSiteDomain = "youtube.com";
inline constexpr std::string_view kShortDomain = "youtu.be";
inline constexpr std::string_view kWatchAddress = "https://www.youtube.com/watch?v=";
// Endpoint names and their real services.
inline constexpr std::string_view kWebEndpoint = "youtube_web";
inline constexpr std::string_view kWebDefault = "https://www.youtube.com";
inline constexpr std::string_view kOembedEndpoint = "noembed";
inline constexpr std::string_view kOembedDefault = "https://noembed.com";

inline constexpr const char* kNotYouTube = "Only YouTube videos are supported";

// The video id of a watch, short-link or shorts address; nothing for any other.
std::optional<std::string> video_id_from_url(std::string_view url);

struct LookupTimings {
  std::chrono::milliseconds probe{3000};   // the reachability probe, resolving included
  std::chrono::milliseconds lookup{5000};  // the whole oEmbed request
};
void set_lookup_timings(LookupTimings timings);

// The title from the oEmbed proxy, after a reachability probe of the web host;
// nothing when either fails or the reply holds no title string.
std::optional<std::string> lookup_title(const std::string& video_id);
// The top-level "title" string of a JSON reply.
std::optional<std::string> title_from_reply(std::string_view body);

// The commands.
std::expected<VideoEntry, std::string> add_to_queue(std::string url, std::string submitted_by, bool auto_approve);
std::expected<bool, std::string> approve_video(std::string video_id);
std::expected<bool, std::string> remove_from_queue(std::string video_id);
std::expected<bool, std::string> reorder_queue_video(std::string video_id, std::uint64_t new_index);
std::expected<std::optional<VideoEntry>, std::string> skip_video();
std::expected<std::uint64_t, std::string> clear_played_videos();
std::expected<bool, std::string> toggle_watch_playback();
std::expected<std::uint8_t, std::string> set_watch_volume(std::uint8_t volume);
std::expected<WatchState, std::string> get_watch_queue();
std::expected<WatchSettings, std::string> get_watch_settings();
std::expected<void, std::string> save_watch_settings(WatchSettings settings);
std::expected<std::string, std::string> get_watch_overlay_url();

// The queue as loaded from watch_queue.json (fresh when missing or unreadable).
VideoQueue load_watch_queue();
// Forgets the loaded queue, so the next use reads the file again (tests).
void reset_watch_queue_for_tests();

// The body of /api/watch-state: keys in byte order; nothing when the lock is poisoned.
std::expected<std::string, std::string> watch_state_json();

inline constexpr std::uint16_t kWatchPort = 9877;
// The server's port: 9877 unless the "watch" local port setting says otherwise.
std::uint16_t watch_port();
// Starts the server thread unless one runs or starts.
void start_watch_server();
bool watch_server_started();
// The port the running server bound (0 when none); stops it (tests).
std::uint16_t watch_server_running_port();
void stop_watch_server();
// The player page with its placeholders filled.
std::string watch_page(std::uint16_t port);

}  // namespace corvane::watch_together
