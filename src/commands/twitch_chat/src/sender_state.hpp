#pragma once
// The chat sender's state, shared by its three parts: the writer's
// connection and keep-alive (sender_connection.cpp), the stored pace
// (sender_pace.cpp), and the roads the lines wait on and go by (sender.cpp).
// Its mutex is held only to copy or change values, never across a wait.
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "commands/twitch_chat/chat.hpp"
#include "commands/twitch_chat/pace.hpp"
#include "net/irc_connection.hpp"
#include "storage/writer.hpp"

namespace corvane::twitch_chat::sending {


struct Credentials {
  std::string token, login, channel;
};

// The end of one queued line, for a caller that waits for it: empty when it
// had its turn, else why it was dropped unsent.
using Done = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
// Wakes the drain from a wait for a line's turn when a streamer's line comes,
// which may take a reserved place at once, or when the pace is forgotten or
// changes with the account's role.
using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Outgoing {
  std::string text;
  ChatRoad road = ChatRoad::streamer;
  std::chrono::steady_clock::time_point queued;
  std::shared_ptr<Done> done;
  std::string account;  // the account it was queued for (account_key), written with no other
  std::string channel;  // that account's channel, the only one it is written to
  int attempt = 1;      // its next attempt: a line put back to wait keeps its count
};

constexpr std::size_t kRoads = 3;

struct SenderState {
  std::mutex mutex;
  // By road (ChatRoad's order, which is the order they go in), each oldest first.
  std::array<std::deque<Outgoing>, kRoads> queues;
  bool draining = false;         // a task is writing the queues out
  bool closed = false;           // the exit dropped what was queued; nothing more is taken
  // The line the drain took, by its road, and whether it is being written:
  // at the exit one that is not goes no further, and is counted.
  std::optional<ChatRoad> under_way;
  bool writing = false;
  std::shared_ptr<Wake> wake;    // made with the first queued line
  // Each account's pace, by login: it outlives a sign-out, and the stored
  // copy a restart (a line counts at Twitch for a window whatever we do).
  std::map<std::string, ChatPacer> paces;
  bool paces_loaded = false;
  std::optional<std::chrono::steady_clock::time_point> pace_unknown_until;  // the stored pace could not be read
  std::unordered_map<std::string, bool> moderates;  // login → broadcaster or moderator here, from chat's state lines
  std::shared_ptr<net::IrcConnection> writer;
  std::optional<std::string> last_error;
  std::optional<Credentials> credentials;
  std::uint64_t keepalive_generation = 0;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> recent;  // lines sent, for the self-loop check
  std::string sending_login;
  std::atomic<bool> ready{false};
  std::atomic<std::uint32_t> reconnect_count{0};
  std::atomic<bool> using_bot{false};
};

SenderState& sender();
void set_last_error(std::optional<std::string> text);
// Which account a line is written as: the login and the channel. Empty when
// not signed in.
std::string account_key_locked(const SenderState& s);

inline constexpr std::string_view kAccountChanged = "Chat line not sent: the chat account changed";
inline constexpr std::string_view kExiting = "Chat line not sent: the app is exiting";

void tell_dropped(const std::vector<Outgoing>& lines, std::string_view why);
// The lines queued for another account than `key`, taken out (a line is
// written only as the account it was queued for, never to the next one's channel).
std::vector<Outgoing> take_lines_not_for_locked(SenderState& s, const std::string& key);
void say_account_change_drops(const std::vector<Outgoing>& dropped);

// The writer's connection now (none while it reconnects).
std::shared_ptr<net::IrcConnection> current_writer();

// Twitch's pace for the account's role here.
ChatPacer::Rules pace_rules_locked(const SenderState& s, const ChatTimings& timings);
// The login's pace; the stored pace is read with the first.
ChatPacer& pace_of_locked(SenderState& s, const std::string& login);
// Queues the stored pace's new text: every account's writes still counted.
storage::pending_write store_paces_locked(SenderState& s, const ChatTimings& timings);

}  // namespace corvane::twitch_chat::sending
