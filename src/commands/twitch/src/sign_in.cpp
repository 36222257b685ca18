// Browser sign-in of the broadcaster and of the bot account, their restore
// at start, the session status and sign-out.
#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/late_hooks.hpp"
#include "commands/settings/settings.hpp"
#include "commands/settings/system.hpp"
#include "commands/twitch/oauth.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/twitch.hpp"
#include "config/twitch.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "twitch_log.hpp"

namespace corvane::twitch {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// How long browser_token waits for the token; 120000 ms are two minutes. Atomic because
// set_oauth_wait may change it while a sign-in reads it. The timer takes the value once, so a
// change does not affect a wait already begun.
std::atomic<long long> g_wait_ms{120000};

constexpr std::string_view kCancelledByAnother = "OAuth cancelled: another Twitch sign-in was started";

// A token keeps the scopes it was granted, so a scope added here takes effect only after the
// broadcaster signs in again.
constexpr std::string_view BROADCASTER_SCOPES[] = {
    "user:read:email",          "channel:read:redemptions", "channel:manage:redemptions", "channel:read:subscriptions",
    "channel:read:polls",       "channel:manage:polls",     "channel:read:predictions",   "channel:manage:predictions",
    "channel:manage:broadcast", "channel:manage:raids",     "moderator:read:chatters",    "moderator:read:followers",
    "user:read:follows",        "bits:read",                "chat:read",                  "chat:edit",
    "clips:edit"};
constexpr std::string_view BOT_SCOPES[] = {"chat:read", "chat:edit"};

// Joins with an encoded space, ready for the query string: the bot's two scopes give
// chat:read%20chat:edit. The colons may stay, since a query allows them.
template <std::size_t N>
std::string join_scopes(const std::string_view (&scopes)[N]) {
  std::string out;
  for (auto s : scopes) {
    if (!out.empty()) out += "%20";
    out += s;
  }
  return out;
}

// Escapes just the two reserved characters this address contains, so it is no general encoder.
// Port 3000 gives http%3A%2F%2Flocalhost%3A3000%2Fauth%2Fcallback.
std::string encode_redirect(std::uint16_t port) {
  std::string out;
  for (char c : fmt::format("http://localhost:{}/auth/callback", port)) {
    if (c == ':') out += "%3A";
    else if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

// Builds the address without the state, the form that goes into the log; authorize_address adds
// the state. response_type=token asks for the token itself in the redirect, so there is no code to
// exchange afterwards. Trailing slashes of the base are cut so that the path does not begin with
// two.
std::string authorize_base(std::uint16_t port, bool bot) {
  std::string base = net::endpoint(kAuthEndpoint, kAuthDefault);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string address = base + "/oauth2/authorize?client_id=" + std::string(config::TWITCH_CLIENT_ID) +
                        "&redirect_uri=" + encode_redirect(port) +
                        "&response_type=token&scope=" + (bot ? join_scopes(BOT_SCOPES) : join_scopes(BROADCASTER_SCOPES));
  // Makes Twitch ask for consent even if the app is already authorized. Otherwise a browser signed
  // in as the broadcaster could pass straight through with the wrong account.
  if (bot) address += "&force_verify=true";
  return address;
}

TwitchStatus signed_out() { return {}; }
TwitchBotStatus bot_signed_out() { return {}; }

// The validation request: GET /helix/users answers the token's owner.
Task<http::Response> validation_request(std::string token) {
  return helix_send(std::move(token), {http::Method::Get, "/helix/users", "", std::nullopt}, "Failed to get user info: ");
}

// Steps 10 and 11 of a sign-in.
Task<TwitchUser> validate_token(std::string token) {
  auto reply_task = validation_request(std::move(token));
  auto reply = co_await std::move(reply_task);
  // The checks run from the outside in: no reply, a refusing status, an unreadable body, an empty
  // list. front() below is reached only when there is a user.
  if (!reply) co_return std::unexpected(reply.error());
  if (auto failure = helix_status_failure(*reply)) co_return std::unexpected(*failure);
  auto users = helix_decode<TwitchUserResponse>(*reply, "Failed to parse user response: ");
  if (!users) co_return std::unexpected(users.error());
  if (users->data.empty()) co_return std::unexpected(std::string("No user data returned"));
  co_return users->data.front();
}

// Steps 1 to 9: listener, authorize address, browser, the wait for the token.
// The server is stopped and the browser's page removed whichever way the wait ends.
Task<std::string> browser_token(bool bot, BrowserFailed browser_failed) {
  // Bound before the address is built, because the redirect must name the port the listener got.
  auto listener = co_await bind_oauth_listener();
  if (!listener) co_return std::unexpected(std::string("Failed to find available port for OAuth callback"));
  const std::uint16_t port = listener->port;
  // New for each sign-in and given to both the address and the redirect server, which ties the
  // browser's answer to this request.
  const std::string state = new_oauth_state();
  const std::string address = authorize_address(port, bot, state);
  auto log = twitch_log();
  // The state stays out of the log: with it, a local program could hand in a token.
  if (bot) {
    log->info("[Bot] Opening Twitch bot auth URL: {}", authorize_base(port, bot));
    log->info("[Bot] Using local redirect port: {}", port);
  } else {
    log->info("Opening Twitch auth URL: {}", authorize_base(port, bot));
    log->info("Using local redirect port: {}", port);
  }

  // Has room for one token, so one that arrives before the receive below has begun is kept.
  auto channel = std::make_shared<TokenChannel>(fw::Runtime::global().executor(), 1);
  // Done before the browser opens, so an older sign-in still waiting is ended before the new page
  // appears.
  register_oauth_sender(channel);
  auto server = start_oauth_redirect_server(std::move(*listener), state, channel);
  // Both ways out below call this; a new early return after the server's start needs the same
  // call.
  auto finish = [&] {
    server->stop();
    release_oauth_sender(channel);
  };

  // Opening a browser may take a moment to judge: off the runtime's workers.
  auto opening = fw::run_blocking(settings::open_url_privately, address);
  auto page = co_await std::move(opening);
  if (!page) {
    // Without the callback nobody could show the user the address, and waiting would only run into
    // the timeout.
    if (!browser_failed) {
      finish();
      co_return std::unexpected("Failed to open browser: " + page.error());
    }
    // The user may still open the address by hand: the window shows it.
    log->warn("{}Could not open the browser: {}", bot ? "[Bot] " : "", page.error());
    browser_failed(address, page.error());
  }

  // Created after the browser step, so a slow browser start does not use up the user's time.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(g_wait_ms.load()));
  // `||` ends with the first operation that succeeds and cancels the other. as_tuple turns errors
  // into plain values; a thrown channel error would not count as success, and a cancelled sign-in
  // would sit there until the timer ran out.
  auto outcome_race = channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                      timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto outcome = co_await std::move(outcome_race);
  finish();
  // The index follows the order of the operands above: 0 is the channel, 1 the timer.
  if (outcome.index() == 1) {
    log->warn("{}No token from the browser within {} s: the sign-in timed out", bot ? "[Bot] " : "",
              g_wait_ms.load() / 1000.0);
    co_return std::unexpected(std::string("OAuth timeout - please try again"));
  }
  auto [ec, token] = std::get<0>(std::move(outcome));
  // Only a later sign-in closes this one's channel (it registered in its place).
  if (ec) co_return std::unexpected(std::string(kCancelledByAnother));
  if (bot) log->info("[Bot] Got access token, validating with Twitch API...");
  else log->info("Got access token via deep link, validating with Twitch API...");
  co_return std::move(token);
}

// Steps 1 to 11: the token from the browser and the user who owns it.
Task<std::pair<std::string, TwitchUser>> browser_sign_in(bool bot, BrowserFailed browser_failed) {
  auto token_task = browser_token(bot, std::move(browser_failed));
  auto token = co_await std::move(token_task);
  if (!token) co_return std::unexpected(token.error());
  // Validation gets a copy, since the token itself is returned together with its owner.
  auto user_task = validate_token(*token);
  auto user = co_await std::move(user_task);
  if (!user) co_return std::unexpected(user.error());
  co_return std::pair{std::move(*token), std::move(*user)};
}

// Empties the state, then (outside the lock) the saved sign-in, then tells
// the chat and EventSub.
std::expected<void, std::string> sign_out(AppState& state) {
  auto emptied = state.twitch_state.with([](TwitchState& s) { s = TwitchState{}; });
  // If the state could not be emptied, the saved sign-in is left alone too.
  if (!emptied) return emptied;
  storage::hand_over(settings::clear_twitch_settings());
  return {};
}

// After a 401 on a restore: the refused token goes only where it still
// stands, compared and emptied under the lock, so a sign-in that completed
// during the validation keeps its own. False when it no longer stood.
std::expected<bool, std::string> sign_out_refused(AppState& state, const std::string& refused) {
  auto emptied = state.twitch_state.with([&](TwitchState& s) {
    // No token in the state counts as the refused one, as at start, when nothing has been filled
    // in yet. With "a" refused, a state holding "b" gives false; one holding "a" or nothing is
    // emptied.
    if (s.access_token && *s.access_token != refused) return false;
    s = TwitchState{};
    return true;
  });
  if (!emptied) return emptied;
  if (*emptied) storage::hand_over(settings::clear_twitch_settings_if(refused));
  return emptied;
}

// Leaves out the access token and extra_text. Callers run it inside `with`, so the fields all come
// from one moment.
TwitchStatus status_of(const TwitchState& s) {
  return TwitchStatus{s.connected, s.authenticated, s.user_id, s.user_name, s.channel_id, s.broadcaster_type};
}

}  // namespace

void set_oauth_wait(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

// This full form goes to the browser and to the callback that shows it to the user, not to the
// log.
std::string authorize_address(std::uint16_t port, bool bot, std::string_view state) {
  return authorize_base(port, bot) + "&state=" + std::string(state);
}

// The state is not touched until the token has been validated, so a failed or cancelled sign-in
// leaves the previous account in place. A failed save is only logged: the session in memory stands
// regardless.
Task<TwitchStatus> connect_twitch(AppState& state, BrowserFailed browser_failed) {
  auto signed_in_task = browser_sign_in(false, std::move(browser_failed));
  auto signed_in = co_await std::move(signed_in_task);
  if (!signed_in) co_return std::unexpected(signed_in.error());
  const std::string& token = signed_in->first;
  const TwitchUser* user = &signed_in->second;

  auto filled = state.twitch_state.with([&](TwitchState& s) {
    s.connected = true;
    s.authenticated = true;
    s.user_id = user->id;
    s.user_name = user->display_name;
    // On Twitch a channel has the same id as its broadcaster, so one value fills both fields.
    s.channel_id = user->id;
    s.access_token = token;
    s.extra_text = user->login;  // the chat's NICK and channel
    s.broadcaster_type = user->broadcaster_type;
  });
  if (!filled) co_return std::unexpected(filled.error());
  storage::hand_over(settings::store_twitch_settings({token, user->id, user->display_name}),
                     [](const std::string& error) { twitch_log()->warn("Failed to save Twitch settings: {}", error); });
  twitch_log()->info("Twitch auth complete for user: {} (broadcaster_type: {})", log::outside(user->display_name),
                     user->broadcaster_type);
  co_return TwitchStatus{true, true, user->id, user->display_name, user->id, user->broadcaster_type};
}

// Having nothing saved, or being unable to check it, is answered as signed out and not as an
// error; errors are kept for a failed access to the state.
Task<TwitchStatus> restore_twitch(AppState& state) {
  auto settings = settings::load_settings();
  if (!settings || !settings->twitch) co_return signed_out();
  const settings::TwitchSettings saved = *settings->twitch;
  auto log = twitch_log();
  log->info("Restoring Twitch session for user: {}", log::outside(saved.user_name));

  auto reply_task = validation_request(saved.access_token);

  auto reply = co_await std::move(reply_task);
  // No answer, a Twitch outage or a rate limit is not a refused token: the
  // saved sign-in stays for the next attempt.
  if (!reply) co_return signed_out();
  if (reply->status == 401) {
    auto out = sign_out_refused(state, saved.access_token);
    if (!out) co_return std::unexpected(out.error());
    // Another token stands in the state, so that account's status is the answer and the signed-out
    // hook is not called.
    if (!*out) {
      log->info("Twitch token refused, but a newer sign-in replaced it: kept");
      auto current = state.twitch_state.with(status_of);
      if (!current) co_return std::unexpected(current.error());
      co_return *current;
    }
    log->warn("Twitch token expired, clearing saved settings");
    late_hooks::get().on_twitch_signed_out();
    co_return signed_out();
  }
  if (!reply->ok()) co_return signed_out();

  std::string broadcaster_type;
  std::optional<std::string> login;
  // Twitch has accepted the token by now, so an unreadable or empty body does not fail the
  // restore; the type then stays empty and the login unset.
  if (auto users = helix_decode<TwitchUserResponse>(*reply, ""); users && !users->data.empty()) {
    broadcaster_type = users->data.front().broadcaster_type;
    login = users->data.front().login;
  }
  // Comparing and filling are one step under the state's lock. The inner optional is empty when
  // the saved session was filled in, and holds the status of a newer sign-in when that was left
  // standing.
  auto filled = state.twitch_state.with([&](TwitchState& s) -> std::optional<TwitchStatus> {
    // A sign-in that completed during the validation stands.
    if (s.access_token && *s.access_token != saved.access_token) return status_of(s);
    s.connected = true;
    s.authenticated = true;
    s.user_id = saved.user_id;
    s.user_name = saved.user_name;
    s.channel_id = saved.user_id;
    s.access_token = saved.access_token;
    s.extra_text = login;
    s.broadcaster_type = broadcaster_type;
    return std::nullopt;
  });
  if (!filled) co_return std::unexpected(filled.error());
  if (*filled) co_return **filled;
  log->info("Twitch session restored successfully (broadcaster_type: {})", broadcaster_type);
  co_return TwitchStatus{true, true, saved.user_id, saved.user_name, std::nullopt, broadcaster_type};
}

// Answers from memory without asking Twitch, so a token revoked in the meantime still shows as
// connected.
Task<TwitchStatus> get_twitch_status(AppState& state) {
  auto copy = state.twitch_state.with(status_of);
  if (!copy) co_return std::unexpected(copy.error());
  co_return *copy;
}

// The state is emptied first; if that fails, the polling and the hook are left alone, since the
// account is still signed in.
Task<bool> disconnect_twitch(AppState& state) {
  if (auto out = sign_out(state); !out) co_return std::unexpected(out.error());
  // The polling must not go on with the token of an account that signed out.
  stop_background_polling_for_sign_out();
  twitch_log()->info("Twitch disconnected");
  late_hooks::get().on_twitch_signed_out();
  co_return true;
}

// The bot's sign-in is kept in the saved settings alone and fills no AppState. That is why a
// failed save fails the whole sign-in here, while the broadcaster's only logs it.
Task<TwitchBotStatus> connect_twitch_bot(BrowserFailed browser_failed) {
  auto signed_in_task = browser_sign_in(true, std::move(browser_failed));
  auto signed_in = co_await std::move(signed_in_task);
  if (!signed_in) co_return std::unexpected(signed_in.error());
  const auto& [token, user] = *signed_in;
  // The reply reports the save; the coroutine waits for it holding nothing.
  auto saving = settings::store_twitch_bot_settings({token, user.id, user.display_name});
  if (auto saved = co_await saving.result(); !saved)
    co_return std::unexpected("Failed to save bot settings: " + saved.error());
  twitch_log()->info("[Bot] Twitch bot auth complete for user: {}", log::outside(user.display_name));
  co_return TwitchBotStatus{true, user.display_name, user.id};
}

// Has no error to return: a missing sign-in, no reply or an unexpected status all read as signed
// out. Only a 401 removes the saved token; after the other failures it stays for a later attempt.
asio::awaitable<TwitchBotStatus> restore_twitch_bot() {
  auto saved = settings::get_twitch_bot_settings();
  if (!saved) co_return bot_signed_out();
  auto log = twitch_log();
  log->info("[Bot] Restoring Twitch bot session for user: {}", log::outside(saved->user_name));
  auto reply_task = validation_request(saved->access_token);
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return bot_signed_out();
  if (reply->status == 401) {
    log->warn("[Bot] Twitch bot token expired, clearing saved settings");
    storage::hand_over(settings::clear_twitch_bot_settings_if(saved->access_token));
    // A bot sign-in that completed during the validation stands.
    if (auto now = settings::get_twitch_bot_settings()) co_return TwitchBotStatus{true, now->user_name, now->user_id};
    co_return bot_signed_out();
  }
  if (!reply->ok()) co_return bot_signed_out();
  log->info("[Bot] Twitch bot session restored successfully");
  co_return TwitchBotStatus{true, saved->user_name, saved->user_id};
}

// Reads the saved settings without asking Twitch, so connected means here that a sign-in is
// stored.
asio::awaitable<TwitchBotStatus> get_twitch_bot_status() {
  auto saved = settings::get_twitch_bot_settings();
  if (!saved) co_return bot_signed_out();
  co_return TwitchBotStatus{true, saved->user_name, saved->user_id};
}

// Waits for the result of the clearing, because the saved settings are what the bot's status is
// read from: reporting success earlier could leave it showing as connected.
Task<bool> disconnect_twitch_bot() {
  if (auto cleared = co_await settings::clear_twitch_bot_settings().result(); !cleared)
    co_return std::unexpected("Failed to clear bot settings: " + cleared.error());
  twitch_log()->info("[Bot] Twitch bot disconnected");
  co_return true;
}

}  // namespace corvane::twitch
