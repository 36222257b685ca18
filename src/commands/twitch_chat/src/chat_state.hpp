#pragma once
// The chat bot's process-wide state. Each mutex is held only to copy or
// replace values, never across a wait.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "commands/twitch_chat/chat.hpp"
#include "fw/app_handle.hpp"
#include "net/irc_connection.hpp"
#include "storage/folders.hpp"
#include "text/unicode.hpp"
#include "log/print.hpp"

namespace corvane::twitch_chat {

struct ChatConnectionState {
  std::mutex mutex;
  bool connected = false;
  bool connecting = false;
  std::optional<std::string> channel;
  fw::AppHandle app;  // empty, or gone once the application is destroyed
  std::optional<ChatBroadcast::Sender> broadcast;
  std::shared_ptr<net::IrcConnection> reader;  // the current reading connection
  std::uint64_t reader_generation = 0;
};
ChatConnectionState& chat_connection();

std::optional<std::string> current_channel();

// A progress line ("📨 IRC: ..."): stdout, stderr in the driver. Most repeat
// a viewer's text, so control and format characters come out escaped: a
// terminal or log viewer neither turns the rest of the line nor runs an escape.
template <class... A>
void print(fmt::format_string<A...> format, A&&... args) {
  log::print_progress(log::outside_text(fmt::format(format, std::forward<A>(args)...)));
}

inline auto chat_log() { return log::module("twitch_chat"); }

// The broadcaster's sign-in texts the chat needs, copied under the lock.
struct ChatAccount {
  std::optional<std::string> token, user_name, login;
};
std::expected<ChatAccount, std::string> copy_chat_account(AppState& state);

// Writes the sign-in lines ({what, line}) in order; on a failure the
// connection is closed and "Failed to send <what>: ..." answered.
boost::asio::awaitable<std::expected<void, std::string>> write_sign_in(
    std::shared_ptr<net::IrcConnection> conn, std::vector<std::pair<std::string, std::string>> lines);

// The chat service's address, or the reason it does not parse.
std::expected<net::IrcAddress, std::string> irc_address();

// Queues one reply to a viewer's chat command; the listener never waits for the sender.
inline void say(std::string text) { queue_chat_line(std::move(text), ChatCause::viewer_command); }
// The same, and `queued` under the sender's lock once it is queued, the step
// the exit counts in (a refused reply calls nothing).
void queue_reply_then(std::string text, const std::function<void()>& queued);

// Whether the exit has closed the chat: nothing is taken or answered now.
bool chat_closed();
// The exit's part of the task lines: each line's noun and how many of its
// tasks were waiting or under way; none is taken after it.
std::vector<std::pair<std::string, std::size_t>> close_task_lines();
void reopen_task_lines();  // tests

// What a state line of chat says of a login's role in the channel (a USERSTATE
// or the badges of its own chat line): it sets the sender's pace.
void note_chat_role(std::string_view login, bool moderates);

}  // namespace corvane::twitch_chat
