#pragma once
// The Spotify remote: the stored sign-in (SPOTIFY_STATE, tokens protected at
// rest), the PKCE sign-in by address or in one click through a loopback
// listener, the token refresh, and the Web API calls of the interface.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/spotify/records.hpp"
#include "fw/task.hpp"

#include "storage/writer.hpp"

namespace corvane::spotify {

using fw::Task;

inline constexpr const char* kAccountsEndpoint = "spotify_accounts";
inline constexpr const char* kAccountsDefault = "https://accounts.spotify.com";
inline constexpr const char* kApiEndpoint = "spotify_api";
inline constexpr const char* kApiDefault = "https://api.spotify.com";
inline constexpr std::uint16_t kCallbackPort = 19847;
inline constexpr const char* kNotConfigured = "Spotify Client ID not configured. Please set up your Spotify app.";

// The client id built into the application (a build setting).
std::string builtin_client_id();
bool is_builtin_client_id_configured();
// "http://127.0.0.1:<port>/callback".
std::string redirect_uri(std::uint16_t port);

// Synchronous commands.
storage::after_write<std::expected<std::string, std::string>> get_spotify_auth_url(std::optional<std::string> client_id);
storage::after_write<std::expected<void, std::string>> disconnect_spotify();
bool is_spotify_connected();
std::optional<std::string> get_spotify_client_id();

// Asynchronous commands.
Task<SpotifyState> spotify_connect();
Task<SpotifyState> spotify_exchange_code(std::string code, std::string state);
Task<SpotifyState> get_spotify_state();
Task<SpotifyNowPlaying> get_spotify_now_playing();
Task<std::vector<SpotifyQueueItem>> get_spotify_queue();
Task<void> spotify_play();
Task<void> spotify_pause();
Task<void> spotify_next();
Task<void> spotify_previous();

// The access token to use now, refreshed first when it expires within 60 s.
Task<std::string> ensure_spotify_token();

// What the one-click sign-in's listener made of the browser's request.
struct CallbackOutcome {
  std::optional<std::string> code, state;  // both set, or neither
  std::optional<std::string> failure;
};
// The query of a "/callback" request target.
CallbackOutcome parse_callback_target(std::string_view target);

// Test settings.
void set_builtin_client_id(std::string id);
void set_callback_port(std::uint16_t port);  // 0: any free port
void set_callback_wait(std::chrono::milliseconds wait);
void set_spotify_clock(std::function<std::int64_t()> unix_now);  // nullptr: the system clock
// Forgets SPOTIFY_STATE and the pending pair, so the next use reads the file.
void reset_spotify_memory();

}  // namespace corvane::spotify
