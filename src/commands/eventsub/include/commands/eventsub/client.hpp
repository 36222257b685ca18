#pragma once
// The EventSub client: one TLS websocket session with Twitch EventSub for the
// signed-in broadcaster, its two subscriptions, the message loop that hands
// every text frame to the handling, and the reconnect loop.
//
// One attempt at a time: a start while connecting or connected opens nothing.
// A live connection keeps a read pending while frames are handled (pings are
// answered during a long handler), ends after keep-alive silence, follows the
// server's "session_reconnect" to its new address, and every ended live
// connection leads to a reconnect loop unless the broadcaster signed out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/eventsub/handling.hpp"
#include "state/app_state.hpp"

namespace corvane::eventsub {

inline constexpr std::string_view kEventSubEndpoint = "twitch_eventsub";
inline constexpr std::string_view kEventSubDefault = "wss://eventsub.wss.twitch.tv/ws";
inline constexpr std::uint32_t MAX_RECONNECT_ATTEMPTS = 10;

// Connects, waits for the welcome, subscribes and starts the message loop;
// does not wait for the connection to end.
Task<void> eventsub_connect(std::string access_token, std::string user_id, std::string client_id);

bool eventsub_connected();
bool eventsub_reconnecting();

// Sign-out: the live connection closes without a reconnect, an attempt under
// way is dropped, and the cached credentials are forgotten.
void eventsub_sign_out();

// The commands.
Task<bool> start_eventsub(AppState& state);
Task<bool> is_eventsub_connected();

// Tests: closes everything and returns to the initial state.
void reset_eventsub_client();
// The exit's first phase drops the connection: no event is taken after it,
// and no attempt connects again (registered once, as the module is bound).
void plan_eventsub_exit();

}  // namespace corvane::eventsub
