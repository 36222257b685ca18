#pragma once
// YouTube live chat: the saved settings (the API key protected at rest), the
// Data API requests, live-stream detection, and the connection whose poll task
// brings the chat's lines into the unified chat store.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/youtube_chat/records.hpp"
#include "fw/task.hpp"
#include "storage/writer.hpp"

namespace fw {
class App;
}

namespace corvane::youtube_chat {

using fw::Task;

inline constexpr const char* kSettingsFile = "youtube_chat_settings.json";
inline constexpr const char* kEndpoint = "youtube_api";
inline constexpr const char* kDefaultBase = "https://www.googleapis.com";
inline constexpr const char* kChatColor = "#FF0000";
inline constexpr std::uint64_t kMinIntervalMs = 45000;
inline constexpr std::uint64_t kBackOffMs = 300000;
inline constexpr std::uint64_t kMaxIntervalMs = 3600000;

// Settings: the stored record with its key readable, or the defaults.
YouTubeSettings load_youtube_settings();
storage::pending_write save_youtube_settings(const YouTubeSettings& settings);
// The record for the page: `api_key` always "", `api_key_set` instead.
nlohmann::json get_youtube_settings();
// An empty `api_key` keeps the stored key.
storage::after_write<std::expected<void, std::string>> save_youtube_settings_cmd(YouTubeSettings settings);

// Data API requests.
std::string percent_encode(std::string_view value);
std::string api_base();
Task<std::string> resolve_youtube_handle(std::string api_key, std::string handle);
// An empty `apiKey` uses the stored key.
Task<std::string> detect_youtube_live_stream(std::string api_key, std::string channel_id);
Task<std::string> fetch_live_chat_id(std::string api_key, std::string video_id);

// The connection.
Task<bool> connect_youtube_chat(fw::App* app);
boost::asio::awaitable<bool> disconnect_youtube_chat();
boost::asio::awaitable<YouTubeChatStatus> get_youtube_chat_status();
boost::asio::awaitable<void> set_youtube_app_handle(fw::App* app);
// The exit's first phase ends the poll: nothing is asked or taken after it
// (registered once, as the module is bound).
void plan_youtube_chat_exit();

// The interval after a readable page: at least 45 s, at most an hour.
std::uint64_t next_interval(std::uint64_t current, std::optional<std::uint64_t> polling_interval_millis);

namespace testing {
using Wait = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;
// The poll task's wait between cycles; nullptr restores the timer.
void set_wait(Wait wait);
// Poll tasks still running.
int running_polls();
}  // namespace testing

}  // namespace corvane::youtube_chat
