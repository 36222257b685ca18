// The chat sender's writer: its own connection, signed in as the bot account
// when its token is accepted, else as the broadcaster; retries, reconnects,
// one keep-alive task. The connection is read only to answer PINGs and to
// notice its end.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "chat_state.hpp"
#include "commands/settings/settings.hpp"
#include "commands/twitch/account_records.hpp"
#include "commands/twitch/helix.hpp"
#include "fw/runtime.hpp"
#include "irc_lines.hpp"
#include "sender_state.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {

using namespace sending;

namespace {

namespace asio = boost::asio;
using Connection = std::shared_ptr<net::IrcConnection>;

}  // namespace

namespace sending {

Connection current_writer() {
  auto& s = sender();
  // The caller gets its own shared reference, so the connection object outlives a reconnect that
  // replaces the writer while the caller is still writing.
  std::lock_guard lock(s.mutex);
  return s.writer;
}

}  // namespace sending

namespace {

// Stores a new writer, closing the one before.
void store_writer(Connection conn) {
  auto& s = sender();
  Connection old;
  {
    std::lock_guard lock(s.mutex);
    // The swap is made under the lock and the old connection closed after it, so no other task
    // waits on the mutex during the close.
    old = std::exchange(s.writer, conn);
    s.last_error.reset();
  }
  s.ready = true;
  // Storing the same connection again must not close it.
  if (old && old != conn) old->close();
}

// Takes the writer away and marks the sender not ready. Until another is stored, current_writer
// returns null, which deliver_line and the keep-alive take as the sign to reconnect.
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
  // as_tuple turns a cancelled wait into a returned error code, so the sleep ends without
  // throwing.
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Answers PINGs; when the connection ends, a writer still holding it is emptied.
asio::awaitable<void> drain_sender_connection(Connection conn) {
  for (;;) {
    auto line = co_await conn->read_line();
    // A read error and an empty result both end the loop.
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
    // A reconnect may have stored a newer writer by now. Only if this connection is still the
    // current one may the writer be emptied and ready cleared; otherwise the end of an old
    // connection would take down the new one.
    if (s.writer == conn) {
      s.writer.reset();
      was_current = true;
    }
  }
  if (was_current) s.ready = false;
  conn->close();
}

// Opens a connection, signs in and joins the channel, but doesn't make it the writer: the caller
// does that with store_writer. Failures come back as text fit for last_error.
asio::awaitable<std::expected<Connection, std::string>> connect_chat_sender(std::string token, std::string login,
                                                                           std::string channel) {
  const std::string nick = text::to_lower(login);
  // Each of the three becomes part of a line below, so a line break inside one would start a
  // further command.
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
  // PASS has to come before NICK, since the server registers the connection with the password it
  // already holds, and JOIN needs a registered connection.
  auto sign_in = write_sign_in(
      conn, {{"PASS", "PASS oauth:" + token + "\r\n"}, {"NICK", "NICK " + nick + "\r\n"}, {"JOIN", "JOIN #" + channel + "\r\n"}});
  if (auto signed_in = co_await std::move(sign_in); !signed_in) co_return std::unexpected(signed_in.error());
  // The reader starts before the wait, so PINGs are answered during it, and if the service ends
  // the connection the reader closes it, which the closed() check below then sees.
  fw::Runtime::global().spawn(drain_sender_connection(conn));
  co_await sleep_for(timings.after_join);
  if (conn->closed()) co_return std::unexpected(std::string("Failed to connect: the chat service closed the connection"));
  co_return conn;
}

// Sends a PING at each interval so that a dead connection is noticed even when nobody chats. A
// failed write or a missing writer leads to a reconnect; a failed reconnect doesn't end the task,
// which tries again after the next sleep.
asio::awaitable<void> chat_keepalive_task(std::uint64_t generation) {
  print("🔄 Chat bot: Keep-alive task started");
  auto& s = sender();
  auto superseded = [&] {
    std::lock_guard lock(s.mutex);
    return s.keepalive_generation != generation;
  };
  for (;;) {
    co_await sleep_for(chat_timings().keepalive);
    // Checked right after the sleep, so a task replaced while sleeping ends before it writes or
    // reconnects.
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
    // If task 3 is running, this makes the number 4. Task 3 finds 4 instead of its own 3 when it
    // wakes and ends.
    generation = ++s.keepalive_generation;
  }
  fw::Runtime::global().spawn(chat_keepalive_task(generation));
}

// Makes the first connection for newly chosen credentials. After a failure it waits once and goes
// through reconnect_chat_sender, which reads the stored credentials again, so an account chosen in
// the meantime is the one used. The keep-alive starts only when a writer has been stored.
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
  // The login is preferred because a Twitch display name can be in another script, and
  // lower-casing that doesn't give the login.
  if (users && !users->data.empty() && !users->data.front().login.empty()) return users->data.front().login;
  return text::to_lower(user_name);
}

}  // namespace

// Chooses the account that writes: the bot if Helix accepts its stored token, else the login and
// token passed in. It returns once the connecting task is spawned, not once the writer is ready.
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
    // Credentials, sending login and the queue sweep change under one lock, so enqueue sees either
    // the old account or the new one. Lines whose account key still matches are kept, so signing
    // in again to the same account and channel loses none.
    s.credentials = Credentials{token, chosen, channel};
    s.sending_login = text::to_lower(chosen);
    dropped = take_lines_not_for_locked(s, account_key_locked(s));
  }
  say_account_change_drops(dropped);
  // Spawned after the credentials are stored, because its retry reads them from the shared state.
  fw::Runtime::global().spawn(start_chat_sender(channel, token, chosen));
}

asio::awaitable<bool> reconnect_chat_sender() {
  auto& s = sender();
  std::optional<Credentials> creds;
  {
    std::lock_guard lock(s.mutex);
    // Copied out, since the mutex can't be held across the co_await below.
    creds = s.credentials;
  }
  if (!creds) {
    print("❌ Chat bot: No credentials available for reconnection");
    co_return false;
  }
  // Counts attempts without a success between them: 1 to 5 connect, and the sixth is refused
  // before the writer is touched. A new connection or a line written sets the count back to 0.
  const std::uint32_t n = ++s.reconnect_count;
  if (n > 5) {
    chat_log()->error("❌ Chat bot: Maximum reconnection attempts ({}) reached", 5);
    set_last_error("Maximum reconnection attempts reached");
    co_return false;
  }
  chat_log()->info("🔄 Chat bot: Reconnecting sender (attempt {})", n);
  // The old connection is closed before the new one is tried, so a failed attempt leaves no
  // writer.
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

void drop_sender_connection() { empty_writer(); }

Task<ChatBotStatus> get_chat_bot_status() {
  auto& s = sender();
  ChatBotStatus status{s.ready.load(), s.reconnect_count.load(), std::nullopt};
  // Only last_error needs the lock. The other two were loaded just before, so the three values may
  // not belong to one moment.
  std::lock_guard lock(s.mutex);
  status.last_error = s.last_error;
  co_return status;
}

// Chooses the account again, for instance after the bot's settings change. False means that no
// channel is joined or that the sender isn't ready after the wait; an error means that there is no
// usable main account.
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
  // The connection is made in a task of its own, so this gives it time to finish. One that takes
  // longer is reported as not ready, though it may still succeed afterwards.
  co_await sleep_for(chat_timings().reconnect_settle);
  auto& s = sender();
  const bool ready = s.ready.load();
  chat_log()->info("[Chat] Sender reconnected - ready: {}, using_bot: {}", ready, s.using_bot.load());
  co_return ready;
}

}  // namespace corvane::twitch_chat
