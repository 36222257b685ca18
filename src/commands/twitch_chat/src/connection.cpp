// connect_twitch_chat and the reading connection's loop.
#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "chat_state.hpp"
#include "commands/twitch_chat/hooks.hpp"
#include "fw/runtime.hpp"
#include "irc_lines.hpp"
#include "net/irc_message.hpp"
#include "records/rfc3339.hpp"
#include "records/uuid.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {
namespace {

namespace asio = boost::asio;
using Connection = std::shared_ptr<net::IrcConnection>;

// Lets one call serve coroutines with different result types, since std::unexpected converts to
// whichever std::expected is being returned.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Sets `connecting` back to false however the connect ends.
struct ConnectingGuard {
  // Takes the state mutex, so it must not run while the coroutine holds it. The guard is created
  // after the already-connecting check, so a skipped call leaves the other call's flag alone.
  ~ConnectingGuard() {
    auto& c = chat_connection();
    std::lock_guard lock(c.mutex);
    c.connecting = false;
  }
};

// A PING from the service: the fixed PONG; false when it could not be written.
asio::awaitable<bool> answer_ping(const Connection& conn) {
  print("🏓 Received PING, sending PONG");
  auto write = conn->write_line("PONG :" + pong_host() + "\r\n", chat_timings().write_timeout);
  auto written = co_await std::move(write);
  if (!written) {
    print("❌ Failed to send PONG: {}", written.error());
    co_return false;
  }
  co_return true;
}

// After JOIN: the lines up to the welcome (001), or the login notice.
asio::awaitable<std::expected<void, std::string>> await_welcome(Connection conn) {
  auto executor = co_await asio::this_coro::executor;
  // The reads below get no deadline of their own. The timer closes the connection when the wait
  // runs out, and a read that then fails or ends returns the no-welcome error.
  auto timer = std::make_shared<asio::steady_timer>(executor, chat_timings().welcome_wait);
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  // The handler holds its own timer, so the timer outlives this coroutine and still fires after a
  // welcome. Each return below therefore sets `done` first; without it the late handler would
  // close a connection the reader loop is using by then.
  timer->async_wait([conn, done, timed_out, timer](boost::system::error_code) {
    if (done->load()) return;
    timed_out->store(true);
    conn->close();
  });
  const auto no_welcome = "Twitch chat sign-in failed: no welcome from the chat service";
  for (;;) {
    auto line = co_await conn->read_line();
    if (!line || !*line) {
      done->store(true);
      co_return fail(no_welcome);
    }
    const std::string text = text::valid_utf8(**line);
    if (auto trimmed = text::trim(text); !trimmed.empty()) print("📨 IRC: {}", trimmed);
    if (text.starts_with("PING")) {
      auto answer = answer_ping(conn);
      if (!co_await std::move(answer)) {
        done->store(true);
        co_return fail(no_welcome);
      }
      continue;
    }
    const auto parsed = net::parse_irc_message(text);
    if (!parsed) continue;
    if (parsed->command == "001") {
      done->store(true);
      // The timer may already have closed the connection by the time this line is handled, so a
      // welcome that comes with `timed_out` set counts as none.
      if (timed_out->load()) co_return fail(no_welcome);
      co_return std::expected<void, std::string>{};
    }
    // A NOTICE addressed to "*" comes before the service has accepted a name, so it is taken as
    // the refusal. With the parameters "*" and "Login authentication failed", the second becomes
    // the end of the error text.
    if (parsed->command == "NOTICE" && parsed->params.size() >= 2 && parsed->params.front() == "*") {
      done->store(true);
      co_return fail("Twitch chat sign-in failed: " + parsed->params.back());
    }
  }
}

records::ChatMessage unified(const IrcChatMessage& m) {
  // The id and time are made here, on receipt, so each call yields a different record for the same
  // line. A viewer without a colour gets the fixed one.
  return {records::new_uuid_v4(), records::kTwitchPlatform, m.username, m.message, m.color.value_or("#9146FF"),
          records::rfc3339_now(), {}};
}

// Runs until a read fails, the stream ends, a PONG cannot be written or a newer generation is
// seen. `generation` is the number the state held when this connection was stored, and it decides
// whether the loop may still touch the shared state.
asio::awaitable<void> chat_reader_loop(Connection conn, std::string channel, std::uint64_t generation) {
  print("📡 Starting chat reader loop...");
  auto& state = chat_connection();
  for (;;) {
    auto line = co_await conn->read_line();
    if (!line) {
      print("❌ Error reading from IRC: {}", line.error());
      break;
    }
    if (!*line) {
      print("❌ Twitch IRC connection closed");
      break;
    }
    const std::string text = text::valid_utf8(**line);
    if (auto trimmed = text::trim(text); !trimmed.empty()) print("📨 IRC: {}", trimmed);
    if (text.starts_with("PING")) {
      auto answer = answer_ping(conn);
      if (!co_await std::move(answer)) break;
      continue;
    }
    auto message = parse_privmsg_line(text);
    if (!message) {
      // The reading account's own state in the channel, sent after JOIN and on changes.
      if (const auto parsed = net::parse_irc_message(text); parsed && parsed->command == "USERSTATE" && !parsed->tags.empty()) {
        const std::string* badges = parsed->tag("badges");
        const std::string* mod = parsed->tag("mod");
        // The account signs in under the channel's own name, so a USERSTATE describes the login
        // `channel`. Either a moderating badge or mod=1 is enough.
        note_chat_role(channel, (badges && badges_may_moderate(*badges)) || (mod && *mod == "1"));
      }
      continue;
    }
    note_chat_role(message->login, may_moderate(*message));
    print("💬 Chat: {} said: {}", message->username, message->message);
    fw::AppHandle app;
    std::optional<ChatBroadcast::Sender> broadcast;
    {
      std::lock_guard lock(state.mutex);
      // Leaving the loop from here also releases the lock, which the cleanup below takes again;
      // the mutex is not recursive.
      if (state.reader_generation != generation) break;  // a newer connection took over
      broadcast = state.broadcast;
      app = state.app;
    }
    if (broadcast) broadcast->send(*message);
    // The copy is dropped before the delivery, because a sender held here would keep the channel
    // open after disconnect_chat has let go of its own.
    broadcast.reset();
    // Stored without an announcement once the application is gone.
    auto chat_line = unified(*message);
    if (!app.with([&](fw::App& a) { hooks().deliver_chat_message(&a, chat_line); }))
      hooks().deliver_chat_message(nullptr, std::move(chat_line));
  }
  {
    std::lock_guard lock(state.mutex);
    // After a disconnect or a newer connect the number differs, and `connected` and `reader`
    // belong to someone else. The broadcast and channel name stay as they are.
    if (state.reader_generation == generation) {
      state.connected = false;
      state.reader.reset();
    }
  }
  print("🔌 Twitch chat disconnected from #{}", channel);
  conn->close();
}

}  // namespace

Task<ChatStatus> connect_twitch_chat(fw::App& app, AppState& app_state) { return open_twitch_chat(&app, app_state); }

// Signs in, waits for the welcome, publishes the new connection in the shared state, then starts
// the listener and the reader loop. The app handle is replaced even when the call is skipped, and
// a null `app` clears it.
Task<ChatStatus> open_twitch_chat(fw::App* app, AppState& app_state) {
  auto& state = chat_connection();
  {
    std::lock_guard lock(state.mutex);
    if (app) state.app = fw::handle_of(*app);
    else state.app = {};
    if (state.connected) {
      print("ℹ️ Twitch chat already connected, skipping");
      co_return ChatStatus{true, state.channel};
    }
    if (state.connecting) {
      print("ℹ️ Twitch chat already connecting, skipping");
      co_return ChatStatus{false, std::nullopt};
    }
    // Set under the same lock as the checks above, so two calls at once cannot both start
    // connecting.
    state.connecting = true;
  }
  ConnectingGuard guard;

  auto copied = copy_chat_account(app_state);
  if (!copied) co_return fail(copied.error());
  if (!copied->token) co_return fail("Not authenticated with Twitch");
  if (!copied->user_name) co_return fail("No username");
  const std::string token = *copied->token;
  const std::string user_name = *copied->user_name;
  // The login is the chat name; a localized display name lower-cased is not.
  const std::string channel = copied->login && !copied->login->empty() ? text::to_lower(*copied->login) : text::to_lower(user_name);
  // Both values are pasted into lines that end in CR LF; a break inside one would end its command
  // early and begin another.
  if (!fits_irc_word(token) || !fits_irc_word(channel))
    co_return fail("Twitch chat sign-in failed: the token or login holds a blank or a line break");

  print("🔌 Connecting to Twitch IRC as {}...", user_name);
  auto address = irc_address();
  if (!address) co_return fail("Failed to connect to Twitch IRC: " + address.error());
  const ChatTimings timings = chat_timings();
  auto executor = co_await asio::this_coro::executor;
  auto connecting = net::IrcConnection::connect(executor, *address, timings.connect_timeout);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return fail("Failed to connect to Twitch IRC: " + connected.error());
  Connection conn = *connected;

  // The tags are requested first, since roles and colours are read from them. PASS has to precede
  // NICK. A failed write has already closed the connection, whereas a failed welcome is closed
  // below.
  auto sign_in = write_sign_in(conn, {{"CAP REQ", "CAP REQ :twitch.tv/tags twitch.tv/commands\r\n"},
                                       {"PASS", "PASS oauth:" + token + "\r\n"},
                                       {"NICK", "NICK " + channel + "\r\n"},
                                       {"JOIN", "JOIN #" + channel + "\r\n"}});
  if (auto signed_in = co_await std::move(sign_in); !signed_in) co_return fail(signed_in.error());
  auto welcome = await_welcome(conn);
  auto welcomed = co_await std::move(welcome);
  if (!welcomed) {
    conn->close();
    co_return fail(welcomed.error());
  }
  print("📺 Joined #{}", channel);

  auto broadcast = ChatBroadcast::open(kBroadcastCapacity);
  std::uint64_t generation = 0;
  Connection old_reader;
  {
    std::lock_guard lock(state.mutex);
    // A reader loop that ended by itself leaves its sender stored. Replacing it here lets the
    // listener on the older channel finish.
    state.broadcast = broadcast;
    state.connected = true;
    state.channel = channel;
    old_reader = std::exchange(state.reader, conn);
    // The new number tells an older reader loop to stop and to leave this connection's state
    // alone.
    generation = ++state.reader_generation;
  }
  if (old_reader) old_reader->close();  // an older reader left open ends here
  print("✅ Connected to Twitch IRC successfully!");

  auto choose = validate_bot_token(token, channel, channel);
  co_await std::move(choose);

  asio::steady_timer pause(executor, timings.listener_start);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  std::optional<ChatBroadcast::Receiver> receiver;
  {
    std::lock_guard lock(state.mutex);
    // A disconnect during the pause has taken the sender away, and then no listener is started.
    // The reader loop still starts, but its number is out of date, so it leaves the shared state
    // untouched.
    if (state.broadcast) receiver.emplace(state.broadcast->subscribe(fw::Runtime::global().executor()));
  }
  if (receiver) fw::Runtime::global().spawn(chat_command_listener(std::move(*receiver)));
  // Started after the subscription, so the first chat line read already has a receiver.
  fw::Runtime::global().spawn(chat_reader_loop(conn, channel, generation));
  co_return ChatStatus{true, channel};
}

}  // namespace corvane::twitch_chat
