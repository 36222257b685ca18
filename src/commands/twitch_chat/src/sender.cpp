// The chat sender: its own connection, signed in as the bot account when its
// token is accepted, else as the broadcaster; retries, reconnects, one
// keep-alive task. The connection is read only to answer PINGs and to notice
// its end.
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/background.hpp"
#include "chat_state.hpp"
#include "commands/settings/settings.hpp"
#include "commands/twitch/account_records.hpp"
#include "commands/twitch/helix.hpp"
#include "fw/runtime.hpp"
#include "irc_lines.hpp"
#include "storage/files.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Connection = std::shared_ptr<net::IrcConnection>;
using Clock = std::chrono::steady_clock;

struct Credentials {
  std::string token, login, channel;
};

// The end of one queued line, for a caller that waits for it: empty when it
// had its turn, else why it was dropped unsent.
using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
// Wakes the drain from a wait for a line's turn when a streamer's line comes,
// which may take a reserved place at once, or when the pace is forgotten or
// changes with the account's role.
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Outgoing {
  std::string text;
  ChatRoad road = ChatRoad::streamer;
  Clock::time_point queued;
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
  std::optional<Clock::time_point> pace_unknown_until;  // the stored pace could not be read
  std::unordered_map<std::string, bool> moderates;  // login → broadcaster or moderator here, from chat's state lines
  Connection writer;
  std::optional<std::string> last_error;
  std::optional<Credentials> credentials;
  std::uint64_t keepalive_generation = 0;
  std::deque<std::pair<Clock::time_point, std::string>> recent;  // lines sent, for the self-loop check
  std::string sending_login;
  std::atomic<bool> ready{false};
  std::atomic<std::uint32_t> reconnect_count{0};
  std::atomic<bool> using_bot{false};
};

SenderState& sender() {
  static SenderState& s = *new SenderState();  // never destroyed: tasks outlive static destructors
  return s;
}

void set_last_error(std::optional<std::string> text) {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  s.last_error = std::move(text);
}

// Which account a line is written as: the login and the channel. Empty when
// not signed in.
std::string account_key_locked(const SenderState& s) {
  if (!s.credentials) return {};
  return text::to_lower(s.credentials->login) + " #" + s.credentials->channel;
}

constexpr std::string_view kAccountChanged = "Chat line not sent: the chat account changed";
constexpr std::string_view kExiting = "Chat line not sent: the app is exiting";

void tell_dropped(const std::vector<Outgoing>& lines, std::string_view why) {
  for (const auto& line : lines)
    if (line.done) line.done->try_send(boost::system::error_code{}, std::string(why));
}

// The lines queued for another account than `key`, taken out (a line is
// written only as the account it was queued for, never to the next one's channel).
std::vector<Outgoing> take_lines_not_for_locked(SenderState& s, const std::string& key) {
  std::vector<Outgoing> taken;
  for (auto& queue : s.queues) {
    auto kept = std::stable_partition(queue.begin(), queue.end(), [&](const Outgoing& l) { return l.account == key; });
    std::move(kept, queue.end(), std::back_inserter(taken));
    queue.erase(kept, queue.end());
  }
  return taken;
}

void say_account_change_drops(const std::vector<Outgoing>& dropped) {
  if (dropped.empty()) return;
  chat_log()->warn("[Chat] The chat account changed: dropped {} chat line{} queued for the account before",
                   dropped.size(), dropped.size() == 1 ? "" : "s");
  tell_dropped(dropped, kAccountChanged);
}

Connection current_writer() {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  return s.writer;
}

// Stores a new writer, closing the one before.
void store_writer(Connection conn) {
  auto& s = sender();
  Connection old;
  {
    std::lock_guard lock(s.mutex);
    old = std::exchange(s.writer, conn);
    s.last_error.reset();
  }
  s.ready = true;
  if (old && old != conn) old->close();
}

void empty_writer() {
  auto& s = sender();
  Connection old;
  {
    std::lock_guard lock(s.mutex);
    old = std::exchange(s.writer, nullptr);
  }
  s.ready = false;
  if (old) old->close();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer t(executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Answers PINGs; when the connection ends, a writer still holding it is emptied.
asio::awaitable<void> drain_sender_connection(Connection conn) {
  for (;;) {
    auto line = co_await conn->read_line();
    if (!line || !*line) break;
    if ((*line)->starts_with("PING")) {
      auto write = conn->write_line("PONG :" + pong_host() + "\r\n", chat_timings().write_timeout);
      if (!co_await std::move(write)) break;
    }
  }
  auto& s = sender();
  bool was_current = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.writer == conn) {
      s.writer.reset();
      was_current = true;
    }
  }
  if (was_current) s.ready = false;
  conn->close();
}

asio::awaitable<std::expected<Connection, std::string>> connect_chat_sender(std::string token, std::string login,
                                                                           std::string channel) {
  const std::string nick = text::to_lower(login);
  if (!fits_irc_word(token) || !fits_irc_word(nick) || !fits_irc_word(channel))
    co_return std::unexpected(std::string("Failed to connect: the token or login holds a blank or a line break"));
  auto address = irc_address();
  if (!address) co_return std::unexpected("Failed to connect: " + address.error());
  const ChatTimings timings = chat_timings();
  auto executor = co_await asio::this_coro::executor;
  auto connecting = net::IrcConnection::connect(executor, *address, timings.connect_timeout);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected("Failed to connect: " + connected.error());
  Connection conn = *connected;
  auto sign_in = write_sign_in(
      conn, {{"PASS", "PASS oauth:" + token + "\r\n"}, {"NICK", "NICK " + nick + "\r\n"}, {"JOIN", "JOIN #" + channel + "\r\n"}});
  if (auto signed_in = co_await std::move(sign_in); !signed_in) co_return std::unexpected(signed_in.error());
  fw::Runtime::global().spawn(drain_sender_connection(conn));
  co_await sleep_for(timings.after_join);
  if (conn->closed()) co_return std::unexpected(std::string("Failed to connect: the chat service closed the connection"));
  co_return conn;
}

asio::awaitable<void> chat_keepalive_task(std::uint64_t generation) {
  print("🔄 Chat bot: Keep-alive task started");
  auto& s = sender();
  auto superseded = [&] {
    std::lock_guard lock(s.mutex);
    return s.keepalive_generation != generation;
  };
  for (;;) {
    co_await sleep_for(chat_timings().keepalive);
    if (superseded()) break;
    auto channel = current_channel();
    if (!channel) {
      print("🔄 Chat bot: Keep-alive stopping (no channel)");
      break;
    }
    Connection writer = current_writer();
    if (!writer) {
      print("⚠️ Chat bot: Keep-alive found no writer, attempting reconnect...");
      if (co_await reconnect_chat_sender()) print("✅ Chat bot: Reconnection from keep-alive successful");
      continue;
    }
    auto write = writer->write_line("PING :keepalive\r\n", chat_timings().write_timeout);
    auto written = co_await std::move(write);
    if (written) continue;
    print("❌ Chat bot: Keep-alive write failed: {}", written.error());
    s.ready = false;
    set_last_error("Keep-alive failed: " + written.error());
    print("🔄 Chat bot: Proactively reconnecting...");
    if (co_await reconnect_chat_sender()) print("✅ Chat bot: Proactive reconnection successful");
  }
  print("🔄 Chat bot: Keep-alive task ended");
}

// One keep-alive task: a new one ends the one before at its next wake-up.
void start_keepalive() {
  auto& s = sender();
  std::uint64_t generation;
  {
    std::lock_guard lock(s.mutex);
    generation = ++s.keepalive_generation;
  }
  fw::Runtime::global().spawn(chat_keepalive_task(generation));
}

asio::awaitable<void> start_chat_sender(std::string channel, std::string token, std::string login) {
  print("🤖 Chat bot: Starting sender for #{} (as {})", channel, login);
  auto& s = sender();
  auto connecting = connect_chat_sender(token, login, channel);
  auto conn = co_await std::move(connecting);
  if (conn) {
    store_writer(*conn);
    s.reconnect_count = 0;
    print("✅ Chat bot: Sender ready for #{} (as {})", channel, login);
    start_keepalive();
    co_return;
  }
  print("❌ Chat bot: Failed to start sender: {}", conn.error());
  s.ready = false;
  set_last_error(conn.error());
  co_await sleep_for(chat_timings().start_retry);
  if (co_await reconnect_chat_sender()) {
    print("✅ Chat bot: Sender recovered after initial failure");
    start_keepalive();
  }
}

// The bot's login from the check's reply, else its stored name lower-cased.
std::string bot_login(const http::Response& reply, const std::string& user_name) {
  auto users = twitch::helix_decode<twitch::TwitchUserResponse>(reply, "");
  if (users && !users->data.empty() && !users->data.front().login.empty()) return users->data.front().login;
  return text::to_lower(user_name);
}

}  // namespace

// Every line, the streamer's and the replies alike: a reply may repeat what a
// viewer wrote or chose, and a line of the streamer's may name a viewer.
std::string chat_line_text(std::string_view text) {
  const std::string clean = text::without_format_characters_outside_emoji(text::without_control_characters(text));
  const std::string_view cut = text::first_code_points(clean, 500);
  // A cut inside an emoji may leave its joiner or a flag's tags with nothing to join.
  if (cut.size() == clean.size()) return clean;
  return text::without_format_characters_outside_emoji(cut);
}

asio::awaitable<void> validate_bot_token(std::string access_token, std::string login, std::string channel) {
  auto& s = sender();
  std::string token = access_token, chosen = login;
  bool bot = false;
  if (auto stored = settings::get_twitch_bot_settings()) {
    auto check = twitch::helix_send(stored->access_token, {http::Method::Get, "/helix/users", "", std::nullopt}, "");
    auto reply = co_await std::move(check);
    if (reply && reply->ok()) {
      chat_log()->info("[Chat] Using bot account '{}' for sending messages", log::outside(stored->user_name));
      token = stored->access_token;
      chosen = bot_login(*reply, stored->user_name);
      bot = true;
    } else {
      chat_log()->warn("[Chat] Bot token invalid or expired, falling back to main account");
    }
  }
  s.using_bot = bot;
  std::vector<Outgoing> dropped;
  {
    std::lock_guard lock(s.mutex);
    s.credentials = Credentials{token, chosen, channel};
    s.sending_login = text::to_lower(chosen);
    dropped = take_lines_not_for_locked(s, account_key_locked(s));
  }
  say_account_change_drops(dropped);
  fw::Runtime::global().spawn(start_chat_sender(channel, token, chosen));
}

asio::awaitable<bool> reconnect_chat_sender() {
  auto& s = sender();
  std::optional<Credentials> creds;
  {
    std::lock_guard lock(s.mutex);
    creds = s.credentials;
  }
  if (!creds) {
    print("❌ Chat bot: No credentials available for reconnection");
    co_return false;
  }
  const std::uint32_t n = ++s.reconnect_count;
  if (n > 5) {
    chat_log()->error("❌ Chat bot: Maximum reconnection attempts ({}) reached", 5);
    set_last_error("Maximum reconnection attempts reached");
    co_return false;
  }
  chat_log()->info("🔄 Chat bot: Reconnecting sender (attempt {})", n);
  empty_writer();
  auto connecting = connect_chat_sender(creds->token, creds->login, creds->channel);
  auto conn = co_await std::move(connecting);
  if (!conn) {
    print("❌ Chat bot: Reconnection failed: {}", conn.error());
    set_last_error(conn.error());
    co_return false;
  }
  store_writer(*conn);
  s.reconnect_count = 0;  // a good connection starts the count again
  print("✅ Chat bot: Sender reconnected successfully");
  co_return true;
}

namespace {

// Twitch's pace for the account's role here.
ChatPacer::Rules pace_rules_locked(const SenderState& s, const ChatTimings& timings) {
  auto it = s.moderates.find(s.sending_login);
  const bool moderates = it != s.moderates.end() && it->second;
  return {timings.pace_window, timings.pace_margin, moderates ? timings.pace_limit_moderator : timings.pace_limit,
          moderates ? timings.pace_reserved_moderator : timings.pace_reserved};
}

std::chrono::milliseconds counted_window(const ChatTimings& timings) { return timings.pace_window + timings.pace_margin; }

std::expected<std::filesystem::path, std::string> pace_file() {
  return storage::app_data_file("chat_pace.json", "Failed to create data directory: {}");
}

// The stored pace, read once: the writes a run before this one made in the
// last counted window count here too. A file that cannot be read holds every
// account as after a full window, since its writes may have been anywhere in it.
void load_paces_locked(SenderState& s) {
  if (std::exchange(s.paces_loaded, true)) return;
  const auto counted = counted_window(chat_timings());
  auto path = pace_file();
  auto text = path ? storage::read_text_file(*path)
                   : std::expected<std::optional<std::string>, std::string>(std::unexpect, path.error());
  if (text && !*text) return;  // nothing stored
  std::optional<StoredPace> stored;
  if (text) stored = decode_stored_pace(**text);
  if (!stored) {
    chat_log()->warn("[Chat] The stored chat pace could not be read ({}): the first chat line waits {}",  // log: own text (storage's reason)
                     text ? std::string("not a stored pace") : text.error(), fmt::format("{} ms", counted.count()));
    s.pace_unknown_until = Clock::now() + counted;
    return;
  }
  const auto steady_now = Clock::now();
  // In milliseconds, where any stored number stays in range.
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& [login, times] : *stored) {
    std::vector<Clock::time_point> written;
    for (const std::int64_t ms : times) {
      if (ms <= now_ms - counted.count()) continue;
      // A time ahead of the clock (the clock was set back) counts as now.
      const std::int64_t ago = ms >= now_ms ? 0 : now_ms - ms;
      written.push_back(steady_now - std::chrono::milliseconds(ago));
    }
    if (!written.empty()) s.paces[login].restore(std::move(written));
  }
}

ChatPacer& pace_of_locked(SenderState& s, const std::string& login) {
  load_paces_locked(s);
  auto [it, added] = s.paces.try_emplace(login);
  if (added && s.pace_unknown_until) it->second.hold_until(*s.pace_unknown_until);
  return it->second;
}

// Queues the stored pace's new text: every account's writes still counted.
storage::pending_write store_paces_locked(SenderState& s, const ChatTimings& timings) {
  auto path = pace_file();
  if (!path) return storage::pending_write::failed(path.error());
  const ChatPacer::Rules counted{timings.pace_window, timings.pace_margin, 1, 0};
  const auto steady_now = Clock::now();
  const auto wall_now = std::chrono::system_clock::now();
  StoredPace stored;
  for (auto& [login, pace] : s.paces) {
    auto written = pace.written(counted);
    if (written.empty()) continue;
    auto& out = stored[login];
    for (const auto at : written) {
      const auto wall = wall_now - std::chrono::duration_cast<std::chrono::system_clock::duration>(steady_now - at);
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
    }
  }
  auto lock = storage::lock_file(*path);
  return storage::write_text_file(*path, encode_stored_pace(stored));
}

asio::awaitable<void> wait_for(Clock::time_point at, std::shared_ptr<Wake> wake) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
            wake->async_receive(asio::as_tuple(asio::use_awaitable)));
}

enum class Delivery { written, given_up, account_changed, exiting, put_back };

Delivery account_changed(const std::string& line_text) {
  print("⚠️ [Chat] The chat account changed before the line was written: dropped '{}'", line_text);
  return Delivery::account_changed;
}

// One line with the retries and reconnects. Every write takes a place of the
// writing account's pace as it starts, and waits for one first: a retry
// counts as a line at Twitch when the failed write reached it.
// Waits until `until` (a wake that comes sooner waits again); false once the exit has come.
asio::awaitable<bool> wait_unless_exiting(Clock::time_point until, std::shared_ptr<Wake> wake) {
  auto& s = sender();
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      if (s.closed) co_return false;
    }
    if (Clock::now() >= until) co_return true;
    auto waiting = wait_for(until, wake);
    co_await std::move(waiting);
  }
}

struct UnderWay {
  explicit UnderWay(ChatRoad road) {
    std::lock_guard lock(sender().mutex);
    sender().under_way = road;
  }
  ~UnderWay() {
    std::lock_guard lock(sender().mutex);
    sender().under_way.reset();
  }
};

asio::awaitable<Delivery> deliver_line(Outgoing& line, std::shared_ptr<Wake> wake) {
  auto& s = sender();
  const std::string line_text = chat_line_text(line.text);
  const ChatTimings timings = chat_timings();
  const UnderWay under_way(line.road);
  bool signed_in;
  {
    std::lock_guard lock(s.mutex);
    signed_in = s.credentials.has_value();
  }
  if (!signed_in && !current_channel()) {
    // Nothing to retry: only a sign-in gives the bot an account to write with.
    print("💬 Chat bot: not signed in to Twitch, so this message was not sent (sign in with Twitch to let the bot "
          "write in chat): {}", line_text);
    co_return Delivery::given_up;
  }
  for (int attempt = line.attempt; attempt <= 5; ++attempt) {
    for (;;) {
      std::optional<Clock::time_point> busy;
      bool same_account;
      {
        std::lock_guard lock(s.mutex);
        if (s.closed) co_return Delivery::exiting;
        same_account = line.account == account_key_locked(s);
        if (same_account) {
          auto& pace = pace_of_locked(s, s.sending_login);
          const auto rules = pace_rules_locked(s, timings);
          busy = pace.busy_until(line.road, rules);
          // A retry waiting for a place of a later road gives its turn back
          // to the streamer's line, which may take a place kept for it.
          auto& own = s.queues[std::size_t(ChatRoad::streamer)];
          if (busy && line.road != ChatRoad::streamer && !own.empty() && !pace.busy_until(ChatRoad::streamer, rules)) {
            line.attempt = attempt;
            s.queues[std::size_t(line.road)].push_front(std::move(line));
            s.under_way.reset();
            co_return Delivery::put_back;
          }
        }
      }
      if (!same_account) co_return account_changed(line_text);
      if (!busy) break;
      auto waiting = wait_for(*busy, wake);
      co_await std::move(waiting);
    }
    // The chat may have joined the next account's channel before the
    // sender heard of that account: the line is not for it.
    auto channel = current_channel();
    if (channel && !line.channel.empty() && *channel != line.channel) co_return account_changed(line_text);
    Connection writer = current_writer();
    if (!writer || !channel || line.channel.empty()) {
      print("⚠️ Chat writer not ready (attempt {}), trying to reconnect...", attempt);
      if (channel && co_await reconnect_chat_sender()) continue;
    } else {
      std::string login;
      {
        // Noted before the write: the chat service may show the line to the
        // listener before the write returns here, and count it from then.
        // The stored copy is handed over: chat never waits for the disk.
        std::lock_guard lock(s.mutex);
        const auto now = Clock::now();
        while (!s.recent.empty() && now - s.recent.front().first > timings.own_line_memory) s.recent.pop_front();
        s.recent.emplace_back(now, std::string(text::trim(line_text)));
        login = s.sending_login;
        s.writing = true;
        pace_of_locked(s, login).note_written();
        storage::hand_over(store_paces_locked(s, timings));
      }
      auto write = writer->write_line("PRIVMSG #" + line.channel + " :" + line_text + "\r\n", timings.write_timeout);
      auto written = co_await std::move(write);
      bool exiting;
      {
        std::lock_guard lock(s.mutex);
        s.writing = false;
        if (written) s.under_way.reset();  // written, whenever the exit comes
        exiting = s.closed;
        pace_of_locked(s, login).note_write_ended();
        storage::hand_over(store_paces_locked(s, timings));
      }
      if (written) {
        print("📤 Sent to chat: {}", line_text);
        s.reconnect_count = 0;
        co_return Delivery::written;
      }
      print("❌ Failed to send chat message (attempt {}): {}", attempt, written.error());
      s.ready = false;
      set_last_error("Send failed: " + written.error());
      {
        std::lock_guard lock(s.mutex);
        if (s.writer == writer) s.writer.reset();
      }
      writer->close();
      if (exiting) {
        // Its write began before the exit's line was said.
        print("⚠️ [Chat] The app is exiting: dropped the chat line '{}'", line_text);
        co_return Delivery::exiting;
      }
      if (attempt < 5) {
        print("🔄 Attempting to reconnect chat sender...");
        if (co_await reconnect_chat_sender()) continue;
      }
    }
    auto backoff = wait_unless_exiting(Clock::now() + timings.send_backoff * (1 << (attempt - 1)), wake);
    if (!co_await std::move(backoff)) co_return Delivery::exiting;
  }
  print("❌ CRITICAL: Could not send chat message after 5 attempts with reconnection: {}", line_text);
  set_last_error("Failed after 5 attempts: " + line_text);
  co_return Delivery::given_up;
}

std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{:g} s", d.count() / 1000.0); }

// What the drain does next: write `line`, wait until `at` (or a wake), or end.
struct Turn {
  enum { write, wait, end } kind = end;
  Outgoing line;
  Clock::time_point at;
};

// The next line whose turn has come: the first of the first road that holds
// one (replies that are no longer timely are dropped on the way, into
// `late`), when the account's pace has a place for its road. The drain ends
// when none waits.
Turn next_turn(std::vector<std::string>& late) {
  auto& s = sender();
  const ChatTimings timings = chat_timings();
  std::lock_guard lock(s.mutex);
  const auto rules = pace_rules_locked(s, timings);
  const auto now = Clock::now();
  auto& replies = s.queues[std::size_t(ChatRoad::viewer_reply)];
  while (!replies.empty() && now - replies.front().queued > timings.pace_window) {
    late.push_back(std::move(replies.front().text));
    replies.pop_front();
  }
  auto queue = std::find_if(s.queues.begin(), s.queues.end(), [](const auto& q) { return !q.empty(); });
  if (queue == s.queues.end()) {
    s.draining = false;
    return {};
  }
  // A line leaves its queue only when its turn has come: until then a full
  // queue may still drop it, and a line of an earlier road may still go before it.
  if (const auto busy = pace_of_locked(s, s.sending_login).busy_until(queue->front().road, rules))
    return {Turn::wait, {}, *busy};
  Turn turn{Turn::write, std::move(queue->front()), {}};
  queue->pop_front();
  s.under_way = turn.line.road;  // in one step with its leaving: the exit counts it either way
  return turn;
}

// Writes the queues out one line at a time, at the allowed pace.
asio::awaitable<void> drain_outgoing() {
  auto& s = sender();
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(s.mutex);
    wake = s.wake;
  }
  for (;;) {
    std::vector<std::string> late;
    Turn turn = next_turn(late);
    for (const auto& text : late)
      print("⚠️ [Chat] A chat reply waited longer than {} for Twitch's rate limit: dropped the reply '{}'",
            seconds_text(chat_timings().pace_window), text);
    if (turn.kind == Turn::end) co_return;
    if (turn.kind == Turn::wait) {
      auto waiting = wait_for(turn.at, wake);
      co_await std::move(waiting);
      continue;
    }
    auto line = deliver_line(turn.line, wake);
    const Delivery delivered = co_await std::move(line);
    if (delivered == Delivery::put_back) continue;  // back in its queue, with its caller
    if (turn.line.done)
      turn.line.done->try_send(boost::system::error_code{}, delivered == Delivery::account_changed ? std::string(kAccountChanged)
                                                            : delivered == Delivery::exiting       ? std::string(kExiting)
                                                                                                   : std::string());
  }
}

std::string_view queue_full(ChatRoad road) {
  switch (road) {
    case ChatRoad::streamer:
      return "Chat line not sent: too many of the streamer's chat lines were waiting for Twitch's rate limit";
    case ChatRoad::viewer_event:
      return "Chat line not sent: too many chat lines of viewers' events were waiting for Twitch's rate limit";
    case ChatRoad::viewer_reply: break;
  }
  return "Chat line not sent: too many chat replies were waiting for Twitch's rate limit";
}

ChatRoad road_of(ChatCause cause) {
  switch (cause) {
    case ChatCause::streamer:
    case ChatCause::app: return ChatRoad::streamer;
    case ChatCause::viewer_event: return ChatRoad::viewer_event;
    case ChatCause::unset:  // refused before it is queued
    case ChatCause::viewer_command: return ChatRoad::viewer_reply;
  }
  return ChatRoad::viewer_reply;
}

constexpr std::string_view kNoCause = "Chat line not sent: nothing said who set it off";

std::size_t queue_limit(ChatRoad road, const ChatTimings& timings) {
  switch (road) {
    case ChatRoad::streamer: return timings.own_queue_limit;
    case ChatRoad::viewer_event: return timings.event_queue_limit;
    case ChatRoad::viewer_reply: return timings.reply_queue_limit;
  }
  return 1;
}

// Queues a line behind the others of its road, for the account signed in
// now. A full queue drops the oldest line of that road; its waiting caller
// learns that it was not sent.
void enqueue(std::string text, ChatCause cause, std::shared_ptr<Done> done, const std::function<void()>& queued = {}) {
  // A cause left unsaid must not fall to any road, least of all the streamer's.
  if (cause == ChatCause::unset) {
    print("❌ [Chat] {}: '{}'", kNoCause, text);
    if (done) done->try_send(boost::system::error_code{}, std::string(kNoCause));
    return;
  }
  auto& s = sender();
  Outgoing line{std::move(text), road_of(cause), Clock::now(), std::move(done), {}};
  std::optional<Outgoing> dropped;
  std::size_t limit;
  bool start = false;
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed) {
      if (line.done) line.done->try_send(boost::system::error_code{}, std::string(kExiting));
      return;
    }
    if (!s.wake) s.wake = std::make_shared<Wake>(fw::Runtime::global().executor(), 1);
    wake = s.wake;
    line.account = account_key_locked(s);
    if (s.credentials) line.channel = s.credentials->channel;
    auto& queue = s.queues[std::size_t(line.road)];
    limit = std::max<std::size_t>(queue_limit(line.road, chat_timings()), 1);
    if (queue.size() >= limit) {
      dropped = std::move(queue.front());
      queue.pop_front();
    }
    queue.push_back(std::move(line));
    if (queued) queued();  // in the step the exit counts in
    start = !std::exchange(s.draining, true);
  }
  // The streamer's line may take a place kept for it at once.
  if (road_of(cause) == ChatRoad::streamer) wake->try_send(boost::system::error_code{});
  if (dropped) {
    switch (dropped->road) {
      case ChatRoad::streamer:
        print("⚠️ [Chat] Too many of the streamer's chat lines waiting for Twitch's rate limit ({} waiting): dropped '{}'",
              limit, dropped->text);
        break;
      case ChatRoad::viewer_event:
        print("⚠️ [Chat] Too many chat lines of viewers' events waiting for Twitch's rate limit ({} waiting): dropped '{}'",
              limit, dropped->text);
        break;
      case ChatRoad::viewer_reply:
        print("⚠️ [Chat] Too many chat replies waiting for Twitch's rate limit ({} waiting): dropped the reply '{}'",
              limit, dropped->text);
        break;
    }
    if (dropped->done) dropped->done->try_send(boost::system::error_code{}, std::string(queue_full(dropped->road)));
  }
  if (start) fw::Runtime::global().spawn(drain_outgoing());
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// What the exit took from the chat's queues and task lines, said once the children have ended.
std::mutex g_dropped_mutex;
std::vector<std::string> g_dropped;

// The exit's intake step: the chat takes nothing from here on, and what waits
// in the queues and the chat's task lines is dropped and counted, the line
// under way and the tasks under way too (they answer nobody now).
void close_chat_queues_at_exit() {
  auto& s = sender();
  std::array<std::deque<Outgoing>, kRoads> dropped;
  std::array<std::size_t, kRoads> count{};
  std::shared_ptr<Wake> wake;
  std::vector<std::pair<std::string, std::size_t>> tasks;
  {
    // One step with the task lines: a task that ends meanwhile is counted, or its reply is.
    std::lock_guard lock(s.mutex);
    s.closed = true;
    tasks = close_task_lines();
    std::swap(dropped, s.queues);
    for (std::size_t road = 0; road < kRoads; ++road) count[road] = dropped[road].size();
    // The line under way that waits (for its turn, between its attempts) is woken and goes no further.
    if (s.under_way && !s.writing) ++count[std::size_t(*s.under_way)];
    wake = s.wake;
  }
  if (wake) wake->try_send(boost::system::error_code{});
  std::vector<std::string> parts;
  for (const auto& [noun, n] : tasks)
    if (n) parts.push_back(counted(n, noun, noun + "s"));
  const std::size_t replies = count[std::size_t(ChatRoad::viewer_reply)];
  const std::size_t events = count[std::size_t(ChatRoad::viewer_event)];
  const std::size_t own = count[std::size_t(ChatRoad::streamer)];
  if (replies) parts.push_back(counted(replies, "reply", "replies"));
  if (events) parts.push_back(counted(events, "line of a viewer's event", "lines of viewers' events"));
  if (own) parts.push_back(counted(own, "line of the streamer's", "lines of the streamer's"));
  for (const auto& queue : dropped)
    for (const auto& line : queue)
      if (line.done) line.done->try_send(boost::system::error_code{}, std::string(kExiting));
  std::lock_guard lock(g_dropped_mutex);
  g_dropped = std::move(parts);
}

// The exit's drop step: what the intake step took is said in one line.
void say_chat_queues_dropped_at_exit() {
  std::vector<std::string> parts;
  {
    std::lock_guard lock(g_dropped_mutex);
    parts.swap(g_dropped);
  }
  if (!parts.empty()) log::tell(chat_log(), "Dropped at exit: {}", fmt::join(parts, ", "));
}

}  // namespace

void plan_chat_exit() {
  background::at_exit(background::ExitPhase::close_intake, "closing the chat", close_chat_queues_at_exit);
  background::at_exit(background::ExitPhase::drop_waiting, "the chat's dropped lines", say_chat_queues_dropped_at_exit);
}

bool chat_closed() {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  return s.closed;
}

Task<void> send_chat_line(std::string text, ChatCause cause) {
  auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
  enqueue(std::move(text), cause, done);
  auto [ec, dropped] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  if (!dropped.empty()) co_return std::unexpected(std::move(dropped));
  co_return std::expected<void, std::string>{};
}

void queue_chat_line(std::string text, ChatCause cause) { enqueue(std::move(text), cause, nullptr); }

void queue_reply_then(std::string text, const std::function<void()>& queued) {
  enqueue(std::move(text), ChatCause::viewer_command, nullptr, queued);
}

void note_chat_role(std::string_view login, bool moderates) {
  const std::string lowered = text::to_lower(login);
  const auto channel = current_channel();
  auto& s = sender();
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(s.mutex);
    if (lowered != s.sending_login && (!channel || lowered != *channel)) return;
    auto [it, added] = s.moderates.try_emplace(lowered, moderates);
    if (!added && it->second == moderates) return;
    it->second = moderates;
    wake = s.wake;
  }
  // A drain waiting for a place of the pace before looks again.
  if (wake) wake->try_send(boost::system::error_code{});
}

bool is_own_recent_line(const IrcChatMessage& message) {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  if (s.sending_login.empty() || text::to_lower(message.login) != s.sending_login) return false;
  const auto now = Clock::now();
  const auto memory = chat_timings().own_line_memory;
  for (const auto& [at, line] : s.recent)
    if (now - at <= memory && line == message.message) return true;
  return false;
}

void forget_sender_credentials() {
  auto& s = sender();
  std::shared_ptr<Wake> wake;
  std::vector<Outgoing> dropped;
  {
    std::lock_guard lock(s.mutex);
    // The account's pace stays: Twitch still counts its lines.
    s.credentials.reset();
    s.sending_login.clear();
    s.recent.clear();
    s.moderates.clear();
    dropped = take_lines_not_for_locked(s, account_key_locked(s));
    wake = s.wake;
  }
  say_account_change_drops(dropped);
  // A drain waiting for a place of the account before looks again.
  if (wake) wake->try_send(boost::system::error_code{});
}

void reset_chat_sender() {
  auto& s = sender();
  {
    std::lock_guard lock(s.mutex);
    s.paces.clear();
    s.paces_loaded = false;
    s.pace_unknown_until.reset();
    s.closed = false;
  }
  reopen_task_lines();
}

void drop_sender_connection() { empty_writer(); }

Task<ChatBotStatus> get_chat_bot_status() {
  auto& s = sender();
  ChatBotStatus status{s.ready.load(), s.reconnect_count.load(), std::nullopt};
  std::lock_guard lock(s.mutex);
  status.last_error = s.last_error;
  co_return status;
}

Task<bool> reconnect_chat_sender_with_bot(AppState& state) {
  auto channel = current_channel();
  if (!channel) {
    chat_log()->info("[Chat] No chat channel connected, skipping sender reconnect");
    co_return false;
  }
  auto copied = copy_chat_account(state);
  if (!copied) co_return std::unexpected(copied.error());
  if (!copied->token) co_return std::unexpected(std::string("Not authenticated"));
  if (!copied->user_name) co_return std::unexpected(std::string("No username"));
  chat_log()->info("[Chat] Reconnecting chat sender to check for bot account...");
  empty_writer();
  const std::string login = copied->login && !copied->login->empty() ? *copied->login : *copied->user_name;
  auto choose = validate_bot_token(*copied->token, login, *channel);
  co_await std::move(choose);
  co_await sleep_for(chat_timings().reconnect_settle);
  auto& s = sender();
  const bool ready = s.ready.load();
  chat_log()->info("[Chat] Sender reconnected - ready: {}, using_bot: {}", ready, s.using_bot.load());
  co_return ready;
}

}  // namespace corvane::twitch_chat
