#pragma once
// The Twitch chat bot: the reading connection and its broadcast channel, the
// chat sender (the one way to write to chat), the chat-command listener and
// the chat control commands. Both connections speak IRC over TLS to
// net::endpoint("twitch_irc", "ircs://irc.chat.twitch.tv:6697").
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/twitch_chat/broadcast.hpp"
#include "commands/twitch_chat/cause.hpp"
#include "commands/twitch_chat/pace.hpp"
#include "commands/twitch_chat/records.hpp"
#include "commands/wordle/records.hpp"
#include "state/app_state.hpp"
#include "fw/task.hpp"

namespace fw {
class App;
}

namespace corvane::twitch_chat {

using fw::Task;

inline constexpr std::string_view kIrcEndpoint = "twitch_irc";
inline constexpr std::string_view kIrcDefault = "ircs://irc.chat.twitch.tv:6697";

// One chat line of the channel.
struct IrcChatMessage {
  std::string username;  // display-name tag, else the nick
  std::string message;   // trimmed
  std::optional<std::string> color;
  std::optional<std::string> badges;  // the raw tag, e.g. "moderator/1,subscriber/12"
  std::uint64_t timestamp = 0;        // seconds since the epoch when parsed
  std::string login;                  // the nick of the line's prefix
  bool operator==(const IrcChatMessage&) const = default;
};

// True when the badges (the raw tag) name the broadcaster or a moderator.
bool badges_may_moderate(std::string_view badges);
inline bool may_moderate(const IrcChatMessage& m) { return m.badges && badges_may_moderate(*m.badges); }

using ChatBroadcast = Broadcast<IrcChatMessage>;
inline constexpr std::size_t kBroadcastCapacity = 500;

// A chat message, or nothing: only the IRC command PRIVMSG is chat. Invalid
// UTF-8 in the fields becomes U+FFFD.
std::optional<IrcChatMessage> parse_privmsg_line(std::string_view line);

// Every wait of the chat bot, in one place so tests can scale them down.
struct ChatTimings {
  std::chrono::milliseconds connect_timeout{10000};  // TCP and TLS
  std::chrono::milliseconds write_timeout{10000};    // one line
  std::chrono::milliseconds welcome_wait{10000};     // after JOIN, for 001 or the login notice
  std::chrono::milliseconds listener_start{100};     // before the listener subscribes
  std::chrono::milliseconds after_join{500};         // the sender's pause after JOIN
  std::chrono::milliseconds start_retry{2000};       // before the sender's one recovery attempt
  std::chrono::milliseconds send_backoff{200};       // doubled after every failed attempt
  std::chrono::milliseconds keepalive{60000};        // between the sender's PINGs
  std::chrono::milliseconds reconnect_settle{1000};  // reconnect_chat_sender_with_bot's wait
  std::chrono::milliseconds own_line_memory{30000};  // how long a sent line counts as the bot's own
  // Twitch's pace: at most this many lines in any window, more for an account
  // that is the channel's broadcaster or a moderator there. The sender counts
  // a window longer by the margin (31 s for Twitch's 30 s), and keeps the
  // reserved places of each window for the streamer's own lines (see ChatPacer).
  std::chrono::milliseconds pace_window{30000};
  std::chrono::milliseconds pace_margin{1000};
  std::size_t pace_limit = 20;
  std::size_t pace_limit_moderator = 100;
  std::size_t pace_reserved = 3;
  std::size_t pace_reserved_moderator = 15;
  // Lines waiting for their turn, per road; past a bound the oldest of its
  // road is dropped. A reply to a viewer that waited longer than one window
  // is dropped too: it would answer too late.
  std::size_t reply_queue_limit = 100;
  std::size_t own_queue_limit = 20;    // the streamer's own lines, which go first
  std::size_t event_queue_limit = 50;  // lines viewers' events set off, which go next
};
void set_chat_timings(const ChatTimings& timings);
ChatTimings chat_timings();

// The host named in the reading connection's PONG lines.
void set_pong_host(std::string host);
std::string pong_host();

// ---- reading connection and control commands -------------------------------
Task<ChatStatus> connect_twitch_chat(fw::App& app, AppState& state);
// The same with a handle that may be absent (then lines are only stored).
Task<ChatStatus> open_twitch_chat(fw::App* app, AppState& state);
Task<ChatStatus> get_chat_status();
Task<bool> disconnect_twitch_chat();
Task<void> set_chat_app_handle(fw::App& app);
Task<wordle::WordleState> start_wordle_game_with_announcement();

// Closes both connections and the broadcast channel (the command's body).
void disconnect_chat();
// After the broadcaster signs out: disconnect_chat and forget the sender's account.
void install_sign_out_hook();

// ---- chat sender ------------------------------------------------------------
// Picks the bot account when its token is accepted, else the broadcaster's,
// and starts the sender in the background.
boost::asio::awaitable<void> validate_bot_token(std::string access_token, std::string login, std::string channel);
boost::asio::awaitable<bool> reconnect_chat_sender();
// Writes one line to the joined channel, with retries and reconnects, and
// waits until it is written or given up. Who set the line off (`cause`)
// decides its road, here and nowhere else: the streamer's own lines (and the
// app's announcements) go first and may take the places of Twitch's pace kept
// for them; the lines viewers' events set off go next, bounded, never in
// those places; replies to viewers last, dropped when they waited longer than
// one window. Each road keeps its order. A line is written only as the
// account signed in when it was queued: one queued before the account
// changed is dropped. The error says why the line was dropped unsent; a line
// given up after its attempts is reported by the sender itself.
Task<void> send_chat_line(std::string text, ChatCause cause);
// The same without waiting (the listener never waits for the sender).
void queue_chat_line(std::string text, ChatCause cause);
// The text as it goes into a PRIVMSG line, whichever way it came: control
// characters left out (line breaks and tabs become spaces), the invisible
// format characters that turn or hide text left out (the bidirectional
// controls, zero-width spaces, soft hyphens), though the joiners and tags
// inside emoji stay; cut at 500 code points.
std::string chat_line_text(std::string_view text);
// True for a line the sender itself wrote to chat in the last moments (the
// chat service shows our own replies to the reading connection).
bool is_own_recent_line(const IrcChatMessage& message);
// Empties the sender's account choice (after sign-out); the lines queued
// for it are dropped, its pace stays.
void forget_sender_credentials();
// Tests: forgets every account's pace in memory (a new home's stored pace is
// read anew) and takes lines again after an exit dropped them.
void reset_chat_sender();
// Drops the sender's connection and marks it not ready.
void drop_sender_connection();
// The chat's steps of the exit (background::at_exit), registered once as the
// module is bound: closing the intake (the listener, the sender's queues, the
// task lines) drops and counts what waits; after the children have ended it
// is said in one line, "Dropped at exit: ...".
void plan_chat_exit();

Task<ChatBotStatus> get_chat_bot_status();
Task<bool> reconnect_chat_sender_with_bot(AppState& state);

// ---- listener -----------------------------------------------------------------
boost::asio::awaitable<void> chat_command_listener(ChatBroadcast::Receiver receiver);
// One message through every step, as the listener handles it.
boost::asio::awaitable<void> handle_chat_message(IrcChatMessage message);

// The current broadcast channel's sender, for tests that feed the listener.
std::optional<ChatBroadcast::Sender> current_broadcast();

}  // namespace corvane::twitch_chat
