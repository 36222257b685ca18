#pragma once
// The Twitch account and Helix commands: sign-in and restore of the
// broadcaster and the bot account, session status and sign-out, stream and
// channel queries, channel update, stream delay, clips, polls, predictions.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/twitch/account_records.hpp"
#include "commands/twitch/helix.hpp"
#include "commands/twitch/poll_records.hpp"
#include "state/app_state.hpp"

namespace corvane::twitch {

inline constexpr std::string_view kAuthEndpoint = "twitch_auth";
inline constexpr std::string_view kAuthDefault = "https://id.twitch.tv";

// How long a sign-in waits for the browser (tests shorten it).
void set_oauth_wait(std::chrono::milliseconds wait);

// The authorize address for a listener port (broadcaster or bot), with the
// sign-in's state at the end.
std::string authorize_address(std::uint16_t port, bool bot, std::string_view state);

// Told when a sign-in could not open the browser: the authorize address for
// the user to open by hand, and why. The sign-in goes on waiting for the
// token; without such a listener it ends with "Failed to open browser: …".
using BrowserFailed = std::function<void(const std::string& address, const std::string& error)>;
// The event that tells the window: {"account": "broadcaster" | "bot", "url", "error"}.
inline constexpr std::string_view kBrowserFailedEvent = "twitch-auth-browser-failed";

// Sign-in and session. The browser gets the authorize address through a
// private page (its state never stands on a command line).
Task<TwitchStatus> connect_twitch(AppState& state, BrowserFailed browser_failed = {});
Task<TwitchStatus> restore_twitch(AppState& state);
Task<TwitchStatus> get_twitch_status(AppState& state);
Task<bool> disconnect_twitch(AppState& state);
Task<TwitchBotStatus> connect_twitch_bot(BrowserFailed browser_failed = {});
boost::asio::awaitable<TwitchBotStatus> restore_twitch_bot();
boost::asio::awaitable<TwitchBotStatus> get_twitch_bot_status();
Task<bool> disconnect_twitch_bot();

// Stream and channel.
Task<StreamInfo> get_stream_info(AppState& state);
Task<nlohmann::json> get_channel_info(AppState& state);
Task<std::vector<nlohmann::json>> search_categories(AppState& state, std::string query);
Task<void> update_channel_info(AppState& state, std::optional<std::string> title, std::optional<std::string> game_id,
                               std::optional<std::vector<std::string>> tags);
Task<std::uint32_t> get_stream_delay(AppState& state);
Task<void> set_stream_delay(AppState& state, std::uint32_t delay_seconds);
Task<ClipResult> create_twitch_clip(AppState& state);

// Polls and predictions.
Task<TwitchPoll> create_poll(AppState& state, CreatePollRequest request);
Task<std::vector<TwitchPoll>> get_polls(AppState& state);
Task<TwitchPoll> end_poll(AppState& state, std::string poll_id, bool show_results);
Task<TwitchPrediction> create_prediction(AppState& state, CreatePredictionRequest request);
Task<std::vector<TwitchPrediction>> get_predictions(AppState& state);
Task<TwitchPrediction> resolve_prediction(AppState& state, std::string prediction_id, std::string status,
                                          std::optional<std::string> winning_outcome_id);

}  // namespace corvane::twitch
