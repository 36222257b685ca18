#include "commands/eventsub/client.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/background.hpp"
#include "commands/twitch/helix.hpp"
#include "config/twitch.hpp"
#include "eventsub_io.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "net/websocket_client.hpp"
#include "records/codec.hpp"

namespace corvane::eventsub {
namespace {

namespace asio = boost::asio;
using Millis = std::chrono::milliseconds;
using Socket = std::shared_ptr<websocket::Client>;

// One websocket session. Frames are read as they come and handled in order
// by a second task, so a long handler never stops the reading.
struct Connection {
  Socket ws;
  std::optional<Millis> read_timeout;
  std::atomic<bool> superseded{false};  // replaced after "session_reconnect": its end starts nothing
  std::atomic<bool> dropped{false};     // closed by a sign-out: its end starts nothing

  std::mutex mutex;
  bool moving = false;             // a switch to the reconnect address is under way
  bool ended_while_moving = false;  // and this connection ended meanwhile
  // Frames read and not yet handled, in order; none marks the end.
  using Frames = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>)>;
  std::unique_ptr<Frames> frames;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// One connection attempt; a start while it runs waits for its outcome.
struct Attempt {
  explicit Attempt(asio::any_io_executor executor) : done(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done;  // closed at the end
  std::expected<void, std::string> result;  // under the client's mutex
};
using AttemptPtr = std::shared_ptr<Attempt>;

struct ClientState {
  std::mutex mutex;
  bool connected = false;
  AttemptPtr attempt;  // the attempt under way
  std::optional<Credentials> cached;
  ConnectionPtr live;
  std::uint64_t epoch = 0;  // raised by a sign-out: an attempt from before it does not go live
  std::atomic<bool> reconnecting{false};
  std::atomic<std::uint32_t> reconnect_attempts{0};
};
ClientState& client() {
  static ClientState* c = new ClientState;
  return *c;
}

std::string endpoint_url() { return net::endpoint(kEventSubEndpoint, kEventSubDefault); }

asio::awaitable<void> reconnect_loop();
void start_connection(ConnectionPtr c);

// The welcome's session, or the attempt's failure text.
Task<SessionData> wait_for_welcome(Socket ws) {
  const auto limit = eventsub_timings().welcome_timeout;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string late = "WebSocket error: no welcome message within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                           " seconds";
  for (;;) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left <= Millis::zero()) co_return std::unexpected(late);
    auto read_task = ws->read(left);
    auto read = co_await std::move(read_task);
    if (!read) {
      if (read.error().kind == websocket::ErrorKind::timeout) co_return std::unexpected(late);
      co_return std::unexpected("WebSocket error: " + read.error().text);
    }
    if (!*read) co_return std::unexpected(std::string("WebSocket error: connection closed before welcome"));
    if ((*read)->kind != websocket::Message::Kind::text) continue;
    const std::string& text = (*read)->data;
    eventsub_log()->info("[EventSub] Received: {}", log::outside_text(text));
    auto message = records::read_text<EventSubMessage>(text);
    if (!message || message->metadata.message_type != kSessionWelcome) continue;
    auto welcome = records::read_value<WelcomePayload>(message->payload);
    if (!welcome) continue;
    co_return std::move(welcome->session);
  }
}

std::optional<Millis> read_timeout_for(const SessionData& session) {
  if (!session.keepalive_timeout_seconds) return std::nullopt;
  return eventsub_timings().second * *session.keepalive_timeout_seconds + eventsub_timings().keepalive_grace;
}

// One subscription request; the failure text, or none on success and on a
// refused raid subscription.
Task<void> subscribe(const Credentials& credentials, SubscriptionRequest body, bool raids) {
  eventsub_log()->info(raids ? "[EventSub] Subscribing to incoming raid events..."
                             : "[EventSub] Subscribing to channel point redemptions...");
  http::Request r;
  r.method = http::Method::Post;
  r.url = net::endpoint(twitch::kHelixEndpoint, twitch::kHelixDefault) + "/helix/eventsub/subscriptions";
  r.header("Authorization", "Bearer " + credentials.access_token);
  r.header("Client-Id", credentials.client_id);
  r.header("Content-Type", "application/json");
  r.body = records::write_compact(body);
  r.timeout = twitch::helix_timeout();
  r.keep_unreadable_reply = true;
  auto send = http::send_async(std::move(r));
  auto reply = co_await std::move(send);
  if (!reply) {
    co_return std::unexpected((raids ? "Failed to create raid subscription: " : "Failed to create subscription: ") +
                              reply.error());
  }
  if (reply->ok()) {
    eventsub_log()->info(raids ? "[EventSub] Successfully subscribed to incoming raid events"
                               : "[EventSub] Successfully subscribed to redemption events");
    co_return std::expected<void, std::string>{};
  }
  const std::string status = reply->standard_status_line();
  const std::string body_text = reply->body_readable ? reply->body : "";
  if (raids) {
    eventsub_log()->error("[EventSub] Raid subscription failed: {} - {}", status, log::outside_text(body_text));
    eventsub_log()->warn("[EventSub] Continuing without raid events...");
    co_return std::expected<void, std::string>{};
  }
  eventsub_log()->error("[EventSub] Subscription failed: {} - {}", status, log::outside_text(body_text));
  co_return std::unexpected("Subscription failed: " + status + " - " + body_text);
}

// A failed attempt that had reached the welcome.
void end_live_attempt() {
  auto& c = client();
  std::lock_guard lock(c.mutex);
  c.connected = false;
}

// True when `url` may replace the configured address: wss on the same host.
bool acceptable_reconnect_url(const std::string& url) {
  auto target = websocket::parse_url(url);
  auto configured = websocket::parse_url(endpoint_url());
  return target && configured && target->tls && target->host == configured->host;
}

void lost(const ConnectionPtr& conn);
void switch_failed(const ConnectionPtr& old);

// After "session_reconnect": open the new address, take its welcome, make it
// the live connection and close the old one. No new subscriptions: they
// carry over to the new connection.
asio::awaitable<void> switch_over(ConnectionPtr old, std::string url) {
  std::uint64_t epoch;
  {
    std::lock_guard lock(client().mutex);
    epoch = client().epoch;
  }
  auto open = websocket::Client::connect_url(fw::Runtime::global().executor(), url);
  auto ws = co_await std::move(open);
  if (!ws) {
    eventsub_log()->warn("[EventSub] Could not open the reconnect address: {}", log::outside(ws.error().text));
    switch_failed(old);
    co_return;
  }
  auto welcome_task = wait_for_welcome(*ws);
  auto session = co_await std::move(welcome_task);
  if (!session) {
    eventsub_log()->warn("[EventSub] No welcome on the reconnect address: {}", log::outside(session.error()));
    (*ws)->abort();
    switch_failed(old);
    co_return;
  }
  auto next = std::make_shared<Connection>();
  next->ws = *ws;
  next->read_timeout = read_timeout_for(*session);
  {
    auto& c = client();
    std::lock_guard lock(c.mutex);
    if (c.epoch != epoch) {
      next->ws->abort();
      co_return;
    }
    old->superseded = true;
    {
      std::lock_guard old_lock(old->mutex);
      old->moving = false;
    }
    c.live = next;
    c.connected = true;
  }
  eventsub_log()->info("[EventSub] Switched to the reconnect address, session {}", log::outside_text(session->id));
  start_connection(next);
  auto close = old->ws->close();
  co_await std::move(close);
}

// The live connection is gone: the client is idle and a reconnect loop starts.
// The flag is swapped under the lock that the loop ends under, so an end
// either finds the loop still running (it then sees `connected` false and
// goes on) or finds none and starts one.
void lost(const ConnectionPtr& conn) {
  bool start = false;
  {
    auto& c = client();
    std::lock_guard lock(c.mutex);
    if (c.live == conn) {
      c.live.reset();
      c.connected = false;
    }
    start = !c.reconnecting.exchange(true);
  }
  print("⚠️ [EventSub] Connection ended - triggering auto-reconnect...");
  if (start) fw::Runtime::global().spawn(reconnect_loop());
  else eventsub_log()->info("[EventSub] Reconnection already in progress, skipping");
}

// A switch that did not happen: the old connection carries on, or, when it
// has ended meanwhile, takes the usual road of a lost connection.
void switch_failed(const ConnectionPtr& old) {
  bool ended;
  {
    std::lock_guard lock(old->mutex);
    old->moving = false;
    ended = old->ended_while_moving;
  }
  if (ended && !old->dropped) lost(old);
}

// Waits while the handling is the queue's length behind: reading stops
// (the server's data waits in the socket) rather than a frame being lost.
asio::awaitable<void> push_frame(ConnectionPtr c, std::optional<std::string> text) {
  auto [ec] = co_await c->frames->async_send(boost::system::error_code{}, std::move(text),
                                             asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// Hands the frames to the handling one after another, until the end marker.
asio::awaitable<void> handle_frames(ConnectionPtr c) {
  for (;;) {
    auto [ec, text] = co_await c->frames->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !text) co_return;
    auto t = eventsub_handle_message(std::move(*text));
    auto r = co_await std::move(t);
    if (!r) eventsub_log()->error("[EventSub] Error handling message: {}", log::outside(r.error()));
  }
}

void end_of_connection(const ConnectionPtr& conn) {
  {
    std::lock_guard lock(conn->mutex);
    // The server closes the old connection once the new one has its welcome:
    // the switch decides what this end means.
    if (conn->moving) {
      conn->ended_while_moving = true;
      return;
    }
  }
  if (conn->superseded || conn->dropped) return;
  lost(conn);
}

// eventsub_message_loop: reads frames until the connection ends.
asio::awaitable<void> read_frames(ConnectionPtr conn) {
  eventsub_log()->info("[EventSub] Starting message handler loop");
  for (;;) {
    auto read_task = conn->ws->read(conn->read_timeout);
    auto read = co_await std::move(read_task);
    if (!read) {
      if (read.error().kind == websocket::ErrorKind::timeout)
        eventsub_log()->error("[EventSub] WebSocket error: no message within the keep-alive time");
      else
        eventsub_log()->error("[EventSub] WebSocket error: {}", log::outside(read.error().text));
      break;
    }
    if (!*read) break;
    auto& m = **read;
    if (m.kind == websocket::Message::Kind::close) {
      eventsub_log()->warn("[EventSub] Connection closed by server");
      break;
    }
    if (m.kind != websocket::Message::Kind::text) continue;
    auto message = records::read_text<EventSubMessage>(m.data);
    if (message && message->metadata.message_type == kSessionReconnect && !conn->superseded) {
      auto session = records::read_value<WelcomePayload>(message->payload);
      if (session && session->session.reconnect_url) {
        const std::string& url = *session->session.reconnect_url;
        if (acceptable_reconnect_url(url)) {
          {
            std::lock_guard lock(conn->mutex);
            conn->moving = true;
          }
          fw::Runtime::global().spawn(switch_over(conn, url));
        }
        else
          eventsub_log()->warn("[EventSub] Ignored a reconnect address on another host: {}", log::outside_text(url));
      }
    }
    auto pushed = push_frame(conn, std::move(m.data));
    co_await std::move(pushed);
  }
  end_of_connection(conn);
  auto marked = push_frame(conn, std::nullopt);  // the end marker, after every frame
  co_await std::move(marked);
  auto close = conn->ws->close();
  co_await std::move(close);
}

// Ends the live connection at once (no close handshake) and keeps any attempt
// from before it from going live.
ConnectionPtr drop_live(bool forget_credentials) {
  ConnectionPtr live;
  {
    auto& c = client();
    std::lock_guard lock(c.mutex);
    ++c.epoch;
    if (forget_credentials) c.cached.reset();
    c.connected = false;
    live = std::move(c.live);
  }
  if (live) {
    live->dropped = true;
    live->ws->abort();
  }
  return live;
}

void start_connection(ConnectionPtr c) {
  // The exit drops the connection; its reading and reconnecting tasks end with the runtime's stop.
  background::add("the EventSub connection", [] { (void)drop_live(false); });
  c->frames = std::make_unique<Connection::Frames>(fw::Runtime::global().executor(),
                                                  eventsub_timings().queued_frames);
  fw::Runtime::global().spawn(handle_frames(c));
  fw::Runtime::global().spawn(read_frames(c));
}

// The steps of one attempt, from the websocket to the message loop.
Task<void> attempt_connection(Credentials credentials, std::uint64_t epoch) {
  if (background::exiting()) co_return std::unexpected(std::string(background::kExiting));
  auto& c = client();
  c.reconnect_attempts = 0;
  const std::string url = endpoint_url();
  eventsub_log()->info("[EventSub] Connecting to {}", url);
  auto open = websocket::Client::connect_url(fw::Runtime::global().executor(), url);
  auto ws = co_await std::move(open);
  if (!ws) co_return std::unexpected("Failed to connect to EventSub: " + ws.error().text);
  Socket socket = *ws;
  eventsub_log()->info("[EventSub] Connected, waiting for welcome message...");
  auto welcome_task = wait_for_welcome(socket);
  auto session = co_await std::move(welcome_task);
  if (!session) {
    socket->abort();
    co_return std::unexpected(session.error());
  }
  eventsub_log()->info("[EventSub] Got session ID: {}", log::outside_text(session->id));
  {
    std::lock_guard lock(c.mutex);
    if (c.epoch != epoch) {
      socket->abort();
      co_return std::unexpected(std::string("Signed out while connecting"));
    }
    c.connected = true;
  }
  auto redemptions = subscribe(credentials, redemption_subscription(credentials.user_id, session->id), false);
  auto subscribed = co_await std::move(redemptions);
  if (!subscribed) {
    socket->abort();
    end_live_attempt();
    co_return std::unexpected(subscribed.error());
  }
  auto raids = subscribe(credentials, raid_subscription(credentials.user_id, session->id), true);
  auto raids_subscribed = co_await std::move(raids);
  if (!raids_subscribed) {
    socket->abort();
    end_live_attempt();
    co_return std::unexpected(raids_subscribed.error());
  }
  auto conn = std::make_shared<Connection>();
  conn->ws = socket;
  conn->read_timeout = read_timeout_for(*session);
  {
    std::lock_guard lock(c.mutex);
    if (c.epoch != epoch || !c.connected) {
      c.connected = false;
      socket->abort();
      co_return std::unexpected(std::string("Signed out while connecting"));
    }
    c.live = conn;
  }
  print("✅ [EventSub] Connected and subscribed to channel point redemptions and raids!");
  start_connection(conn);
  co_return std::expected<void, std::string>{};
}

// One attempt at a time: a start while one runs gets that attempt's outcome.
Task<void> connect_once(Credentials credentials) {
  auto& c = client();
  AttemptPtr mine;
  AttemptPtr joined;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(c.mutex);
    if (c.connected) {
      eventsub_log()->info("[EventSub] Already connected, skipping");
      co_return std::expected<void, std::string>{};
    }
    if (c.attempt) {
      eventsub_log()->info("[EventSub] Connection attempt in progress, waiting for it");
      joined = c.attempt;
    } else {
      mine = std::make_shared<Attempt>(fw::Runtime::global().executor());
      c.attempt = mine;
      c.cached = credentials;
      epoch = c.epoch;
    }
  }
  if (joined) {
    auto [ec] = co_await joined->done.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;  // closed: the attempt has ended
    std::lock_guard lock(c.mutex);
    co_return joined->result;
  }
  auto steps = attempt_connection(std::move(credentials), epoch);
  auto result = co_await std::move(steps);
  {
    std::lock_guard lock(c.mutex);
    mine->result = result;
    if (c.attempt == mine) c.attempt.reset();
  }
  mine->done.close();
  co_return result;
}

// Ends only with a live session (its own or one a start made meanwhile),
// after the last attempt, or without credentials. The live check and the
// flag's reset are one step under the client's lock (see lost()).
asio::awaitable<void> reconnect_loop() {
  auto& c = client();
  std::uint32_t n = c.reconnect_attempts.load();
  for (;;) {
    if (n >= MAX_RECONNECT_ATTEMPTS) {
      print("❌ [EventSub] Max reconnect attempts ({}) reached. Manual reconnection required.",
            MAX_RECONNECT_ATTEMPTS);
      break;
    }
    ++n;
    c.reconnect_attempts = n;
    const std::uint32_t delay = std::min<std::uint32_t>(1u << (n - 1), 60u);
    print("🔄 [EventSub] Reconnect attempt {}/{} in {}s...", n, MAX_RECONNECT_ATTEMPTS, delay);
    asio::steady_timer timer(fw::Runtime::global().executor());
    timer.expires_after(eventsub_timings().second * delay);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    std::optional<Credentials> credentials;
    {
      std::lock_guard lock(c.mutex);
      if (c.connected) {
        print("✅ [EventSub] Already reconnected, stopping reconnect loop");
        c.reconnect_attempts = 0;
        c.reconnecting = false;
        co_return;
      }
      credentials = c.cached;
    }
    if (!credentials) {
      print("❌ [EventSub] No cached credentials for reconnect");
      break;
    }
    auto attempt = connect_once(*credentials);
    auto r = co_await std::move(attempt);
    {
      std::lock_guard lock(c.mutex);
      if (r && c.connected) {
        print("✅ [EventSub] Reconnected successfully!");
        c.reconnect_attempts = 0;
        c.reconnecting = false;
        co_return;
      }
    }
    print("❌ [EventSub] Reconnect attempt {} failed: {}", n,
          log::outside(r ? std::string("the connection ended at once") : r.error()));
  }
  std::lock_guard lock(c.mutex);
  c.reconnecting = false;
}

asio::awaitable<void> eventsub_start_task(std::string access_token, std::string user_id) {
  auto t = eventsub_connect(std::move(access_token), std::move(user_id), std::string(config::TWITCH_CLIENT_ID));
  auto r = co_await std::move(t);
  // The failure may carry the service's reply.
  if (!r) eventsub_log()->error("[EventSub] Failed to start: {}", log::outside(r.error()));
}

}  // namespace

std::optional<Credentials> eventsub_cached_credentials() {
  std::lock_guard lock(client().mutex);
  return client().cached;
}

void cache_eventsub_credentials(std::optional<Credentials> credentials) {
  std::lock_guard lock(client().mutex);
  client().cached = std::move(credentials);
}

Task<void> eventsub_connect(std::string access_token, std::string user_id, std::string client_id) {
  auto t = connect_once(Credentials{std::move(access_token), std::move(user_id), std::move(client_id)});
  co_return co_await std::move(t);
}

bool eventsub_connected() {
  std::lock_guard lock(client().mutex);
  return client().connected;
}

bool eventsub_reconnecting() { return client().reconnecting.load(); }

void eventsub_sign_out() {
  if (drop_live(true)) eventsub_log()->info("[EventSub] Signed out: connection closed");
}

Task<bool> start_eventsub(AppState& state) {
  auto s = state.twitch_state.copy();
  if (!s) co_return std::unexpected(s.error());
  if (!s->access_token) co_return std::unexpected(std::string("Not authenticated"));
  if (!s->user_id) co_return std::unexpected(std::string("No user ID"));
  log::module("twitch")->info("[EventSub] Starting EventSub connection for user: {}", *s->user_id);
  fw::Runtime::global().spawn(eventsub_start_task(*s->access_token, *s->user_id));
  co_return true;
}

Task<bool> is_eventsub_connected() { co_return eventsub_connected(); }

void plan_eventsub_exit() {
  background::at_exit(background::ExitPhase::close_intake, "closing EventSub", [] { (void)drop_live(false); });
}

void reset_eventsub_client() {
  eventsub_sign_out();
  auto& c = client();
  std::lock_guard lock(c.mutex);
  c.attempt.reset();
  c.reconnect_attempts = 0;
}

}  // namespace corvane::eventsub
