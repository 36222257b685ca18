/*
 * Holds the chat bot's process-wide state and the small helpers that read it. Two locks divide it:
 * g_settings_mutex covers the timings and the PONG host, while the connection state's own mutex
 * covers the channel and the broadcast. Getters return copies, so a caller holds no lock while it
 * waits.
 */
#include "chat_state.hpp"

#include "commands/twitch_chat/hooks.hpp"
#include "net/endpoints.hpp"

namespace corvane::twitch_chat {
namespace {

std::mutex g_settings_mutex;
ChatTimings g_timings;
std::string& g_pong_host = *new std::string("tmi.twitch.tv");  // never destroyed: read by tasks

// Default for the listener's steps: NotMine lets the message pass on to the next step until a
// feature installs its own.
boost::asio::awaitable<StepOutcome> not_mine(IrcChatMessage, std::string) { co_return StepOutcome::NotMine; }

}  // namespace

void set_chat_timings(const ChatTimings& timings) {
  std::lock_guard lock(g_settings_mutex);
  g_timings = timings;
}

ChatTimings chat_timings() {
  std::lock_guard lock(g_settings_mutex);
  return g_timings;
}

void set_pong_host(std::string host) {
  std::lock_guard lock(g_settings_mutex);
  g_pong_host = std::move(host);
}

std::string pong_host() {
  std::lock_guard lock(g_settings_mutex);
  return g_pong_host;
}

ChatConnectionState& chat_connection() {
  static ChatConnectionState& state = *new ChatConnectionState();  // never destroyed: tasks outlive static destructors
  return state;
}

std::optional<std::string> current_channel() {
  auto& c = chat_connection();
  std::lock_guard lock(c.mutex);
  return c.channel;
}

// The copy counts as one more sender, so a caller that keeps it holds the broadcast channel open
// and delays the receivers' close.
std::optional<ChatBroadcast::Sender> current_broadcast() {
  auto& c = chat_connection();
  std::lock_guard lock(c.mutex);
  return c.broadcast;
}

std::expected<ChatAccount, std::string> copy_chat_account(AppState& state) {
  auto copied = state.twitch_state.with([](TwitchState& s) { return ChatAccount{s.access_token, s.user_name, s.extra_text}; });
  if (!copied) return std::unexpected(copied.error());
  return *copied;
}

// Writes the lines in order and stops at the first failure: if the second of three fails, the
// third is never sent and the connection is closed. The error names the pair's label, not the
// line's text. Both parameters are taken by value so that they live in the coroutine across its
// waits.
boost::asio::awaitable<std::expected<void, std::string>> write_sign_in(
    std::shared_ptr<net::IrcConnection> conn, std::vector<std::pair<std::string, std::string>> lines) {
  // Read once, but applied to each line: at 10 s, three lines may take up to 30 s.
  const auto timeout = chat_timings().write_timeout;
  for (const auto& [what, line] : lines) {
    auto write = conn->write_line(line, timeout);
    auto written = co_await std::move(write);
    if (!written) {
      conn->close();
      co_return std::unexpected("Failed to send " + what + ": " + written.error());
    }
  }
  co_return std::expected<void, std::string>{};
}

std::expected<net::IrcAddress, std::string> irc_address() {
  return net::parse_irc_address(net::endpoint(kIrcEndpoint, kIrcDefault));
}

ChatHooks& hooks() {
  static ChatHooks& h = *new ChatHooks{  // never destroyed: the reader and listener tasks outlive static destructors
      .deliver_chat_message = {[](fw::App*, records::ChatMessage) {}},
      .song_request_step = {not_mine},
      .ruru_vudo_step = {not_mine},
      .chess_step = {not_mine},
      .watch_step = {not_mine},
      .start_wordle_game = {[]() -> std::expected<wordle::WordleState, std::string> {
        return std::unexpected(std::string("Word game is not available"));
      }},
      .wordle_trigger = {[]() -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("Word game is not available"));
      }},
  };
  return h;
}

}  // namespace corvane::twitch_chat
