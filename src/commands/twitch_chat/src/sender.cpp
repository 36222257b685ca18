// The chat sender: its own connection, signed in as the bot account when its
// token is accepted, else as the broadcaster; retries, reconnects, one
// keep-alive task. The connection is read only to answer PINGs and to notice
// its end.
#include <algorithm>
#include <deque>
#include <unordered_map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "chat_state.hpp"
#include "commands/settings/settings.hpp"
#include "commands/twitch/account_records.hpp"
#include "commands/twitch/helix.hpp"
#include "fw/runtime.hpp"
#include "irc_lines.hpp"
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
};

struct SenderState {
  std::mutex mutex;
  std::deque<Outgoing> own;      // the streamer's lines, oldest first: they go first
  std::deque<Outgoing> replies;  // viewer-triggered replies, oldest first
  bool draining = false;         // a task is writing the queues out
  std::shared_ptr<Wake> wake;    // made with the first queued line
  ChatPacer pace;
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
  {
    std::lock_guard lock(s.mutex);
    s.credentials = Credentials{token, chosen, channel};
    s.sending_login = text::to_lower(chosen);
  }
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

// One line with the retries and reconnects; the queue's turn and pace are the
// caller's. Answers true when a write of the line was made.
asio::awaitable<bool> deliver_line(std::string text) {
  auto& s = sender();
  const std::string line_text = chat_line_text(text);
  const ChatTimings timings = chat_timings();
  bool signed_in;
  {
    std::lock_guard lock(s.mutex);
    signed_in = s.credentials.has_value();
  }
  if (!signed_in && !current_channel()) {
    // Nothing to retry: only a sign-in gives the bot an account to write with.
    print("💬 Chat bot: not signed in to Twitch, so this message was not sent (sign in with Twitch to let the bot "
          "write in chat): {}", line_text);
    co_return false;
  }
  bool wrote = false;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto channel = current_channel();
    Connection writer = current_writer();
    if (!writer || !channel) {
      print("⚠️ Chat writer not ready (attempt {}), trying to reconnect...", attempt);
      if (channel && co_await reconnect_chat_sender()) continue;
    } else {
      {
        // Noted before the write: the chat service may show the line to the
        // listener before the write returns here.
        std::lock_guard lock(s.mutex);
        const auto now = Clock::now();
        while (!s.recent.empty() && now - s.recent.front().first > timings.own_line_memory) s.recent.pop_front();
        s.recent.emplace_back(now, std::string(text::trim(line_text)));
      }
      auto write = writer->write_line("PRIVMSG #" + *channel + " :" + line_text + "\r\n", timings.write_timeout);
      auto written = co_await std::move(write);
      // A failed write may still have reached the chat service.
      wrote = true;
      if (written) {
        print("📤 Sent to chat: {}", line_text);
        s.reconnect_count = 0;
        co_return true;
      }
      print("❌ Failed to send chat message (attempt {}): {}", attempt, written.error());
      s.ready = false;
      set_last_error("Send failed: " + written.error());
      {
        std::lock_guard lock(s.mutex);
        if (s.writer == writer) s.writer.reset();
      }
      writer->close();
      if (attempt < 5) {
        print("🔄 Attempting to reconnect chat sender...");
        if (co_await reconnect_chat_sender()) continue;
      }
    }
    co_await sleep_for(timings.send_backoff * (1 << (attempt - 1)));
  }
  print("❌ CRITICAL: Could not send chat message after 5 attempts with reconnection: {}", line_text);
  set_last_error("Failed after 5 attempts: " + line_text);
  co_return wrote;
}

// Twitch's pace for the account's role here.
ChatPacer::Rules pace_rules_locked(const SenderState& s, const ChatTimings& timings) {
  auto it = s.moderates.find(s.sending_login);
  const bool moderates = it != s.moderates.end() && it->second;
  return {timings.pace_window, timings.pace_margin, moderates ? timings.pace_limit_moderator : timings.pace_limit,
          moderates ? timings.pace_reserved_moderator : timings.pace_reserved};
}

std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{:g} s", d.count() / 1000.0); }

// What the drain does next: write `line`, wait until `at` (or a wake), or end.
struct Turn {
  enum { write, wait, end } kind = end;
  Outgoing line;
  Clock::time_point at;
};

// The next line whose turn has come: the streamer's first, else the oldest
// reply that is still timely (the late ones are dropped on the way, into
// `late`), each when the pace has a place for it. The drain ends when none waits.
Turn next_turn(std::vector<std::string>& late) {
  auto& s = sender();
  const ChatTimings timings = chat_timings();
  std::lock_guard lock(s.mutex);
  const auto rules = pace_rules_locked(s, timings);
  const auto now = Clock::now();
  while (!s.replies.empty() && now - s.replies.front().queued > timings.pace_window) {
    late.push_back(std::move(s.replies.front().text));
    s.replies.pop_front();
  }
  auto& queue = !s.own.empty() ? s.own : s.replies;
  if (queue.empty()) {
    s.draining = false;
    return {};
  }
  // A line leaves its queue only when its turn has come: until then a full
  // queue may still drop it, and a streamer's line may still go before it.
  if (const auto busy = s.pace.busy_until(queue.front().road, rules)) return {Turn::wait, {}, *busy};
  Turn turn{Turn::write, std::move(queue.front()), {}};
  queue.pop_front();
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
      asio::steady_timer timer(co_await asio::this_coro::executor, turn.at);
      co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                wake->async_receive(asio::as_tuple(asio::use_awaitable)));
      continue;
    }
    auto line = deliver_line(std::move(turn.line.text));
    const bool wrote = co_await std::move(line);
    if (wrote) {
      std::lock_guard lock(s.mutex);
      s.pace.note_written();
    }
    if (turn.line.done) turn.line.done->try_send(boost::system::error_code{}, std::string());
  }
}

constexpr std::string_view kOwnLineDropped =
    "Chat line not sent: too many of the streamer's chat lines were waiting for Twitch's rate limit";

// Queues a line behind the others of its kind. A full queue drops the oldest
// line of that kind; its waiting caller learns that it was not sent.
void enqueue(Outgoing line) {
  auto& s = sender();
  std::optional<Outgoing> dropped;
  std::size_t limit;
  bool start = false;
  const bool own = line.road == ChatRoad::streamer;
  line.queued = Clock::now();
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(s.mutex);
    if (!s.wake) s.wake = std::make_shared<Wake>(fw::Runtime::global().executor(), 1);
    wake = s.wake;
    const ChatTimings timings = chat_timings();
    auto& queue = own ? s.own : s.replies;
    limit = std::max<std::size_t>(own ? timings.own_queue_limit : timings.reply_queue_limit, 1);
    if (queue.size() >= limit) {
      dropped = std::move(queue.front());
      queue.pop_front();
    }
    queue.push_back(std::move(line));
    start = !std::exchange(s.draining, true);
  }
  if (own) wake->try_send(boost::system::error_code{});
  if (dropped && own) {
    print("⚠️ [Chat] Too many of the streamer's chat lines waiting for Twitch's rate limit ({} waiting): dropped '{}'",
          limit, dropped->text);
    if (dropped->done) dropped->done->try_send(boost::system::error_code{}, std::string(kOwnLineDropped));
  } else if (dropped) {
    print("⚠️ [Chat] Too many chat replies waiting for Twitch's rate limit ({} waiting): dropped the reply '{}'", limit,
          dropped->text);
  }
  if (start) fw::Runtime::global().spawn(drain_outgoing());
}

}  // namespace

Task<void> send_streamer_chat_line(std::string text) {
  auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
  enqueue({std::move(text), ChatRoad::streamer, {}, done});
  auto [ec, dropped] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  if (!dropped.empty()) co_return std::unexpected(std::move(dropped));
  co_return std::expected<void, std::string>{};
}

void queue_viewer_reply(std::string text) { enqueue({std::move(text), ChatRoad::viewer_reply, {}, nullptr}); }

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
  {
    std::lock_guard lock(s.mutex);
    s.credentials.reset();
    s.sending_login.clear();
    s.recent.clear();
    s.moderates.clear();
    s.pace.clear();
    wake = s.wake;
  }
  // A drain waiting for a place of the forgotten pace looks again.
  if (wake) wake->try_send(boost::system::error_code{});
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
