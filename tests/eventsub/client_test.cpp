// The EventSub client against the fake EventSub server and the fake Helix:
// TLS checks, the welcome, the subscriptions, the ends of a connection and
// the reconnect loop, the server's reconnect, pings during a long handler,
// concurrent starts, sign-out and the two commands.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/eventsub/client.hpp"
#include "commands/twitch/helix.hpp"
#include "fakes/eventsub_server.hpp"
#include "fakes/twitch_helix.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "net/tls.hpp"
#include "net/websocket_client.hpp"
#include "storage/folders.hpp"
#include "eventsub_testing.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace corvane;
using namespace corvane::eventsub;
using namespace std::chrono_literals;
using json = nlohmann::json;
using fakes::EventSubScript;

using corvane::eventsub::testing::eventually;
using corvane::eventsub::testing::run;

// Drives the real EventSub client over TLS against local fakes and watches it from outside:
// through the connections and texts the server saw, the requests Helix got, the progress lines
// printed and the user names handed to the hook. The client, its endpoints, its timings and the
// installed hook are process-wide, so the fixture sets them before each test and undoes the
// client, hook and timings after it. Work runs on the process runtime while the test thread blocks
// on a result or polls for a state. Timings are scaled down, so a protocol second lasts only
// milliseconds.
std::mutex g_hooks_mutex;
std::vector<std::string> g_hook_users;
std::chrono::milliseconds g_hook_delay{0};

// Stands in for the event hooks. The name is added after the delay, so the list shows finished
// handlers, not started ones. The delay is a timer wait that suspends the coroutine without
// blocking a runtime thread, and the lock is taken only after it, so it is never held across a
// suspension.
Task<void> record_hooks(event_hooks::EventType, event_hooks::HookEventData data) {
  if (g_hook_delay > 0ms) {
    boost::asio::steady_timer t(fw::Runtime::global().executor());
    t.expires_after(g_hook_delay);
    co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  std::lock_guard g(g_hooks_mutex);
  g_hook_users.push_back(data.user_name);
  co_return std::expected<void, std::string>{};
}

// Returns a copy made under the lock, so that a test can poll and compare while handlers on the
// runtime still append.
std::vector<std::string> hook_users() {
  std::lock_guard g(g_hooks_mutex);
  return g_hook_users;
}

// The two fakes are joined by callbacks: Helix asks the socket server whether a session is live
// and tells it when that session has been subscribed.
class Client : public corvane::testing::TempHome {
 protected:
  fakes::EventSubServer server;
  fakes::TwitchHelix helix;
  std::unique_ptr<corvane::eventsub::testing::PrintedLines> lines;

  void SetUp() override {
    TempHome::SetUp();
    lines = std::make_unique<corvane::eventsub::testing::PrintedLines>();
    net::set_endpoint(kEventSubEndpoint, server.url());
    net::set_endpoint(twitch::kHelixEndpoint, helix.helix_url());
    // The fake's certificate is signed by its own authority, so a connection succeeds only with
    // this CA file in place.
    net::set_default_ca_file(server.ca_file());
    helix.set_eventsub_sessions([this](const std::string& s) { return server.session_live(s); },
                                [this](const std::string& s) { server.subscribed(s); });
    EventSubScript script;
    // The keep-alive window is this number of scaled seconds plus the grace: 1000 × 20 ms + 100 ms
    // = 20.1 s, long enough that a quiet connection is not ended in the middle of a test.
    script.keepalive_timeout_seconds = 1000;
    server.set_script(script);
    EventSubTimings t;
    // One second of the client's waits lasts 20 ms here, while the printed lines still name whole
    // seconds.
    t.second = 20ms;
    t.welcome_timeout = 2s;
    t.keepalive_grace = 100ms;
    set_eventsub_timings(t);
    {
      std::lock_guard g(g_hooks_mutex);
      g_hook_users.clear();
      g_hook_delay = 0ms;
    }
    hooks().trigger_event_hooks.install(record_hooks);
    reset_eventsub_handling();
  }

  // The client is reset first and its reconnect loop awaited before the hook, CA file and timings
  // go back, so that no loop from this test runs on under the next one's settings.
  void TearDown() override {
    reset_eventsub_client();
    EXPECT_TRUE(eventually([] { return !eventsub_reconnecting(); }));
    hooks().trigger_event_hooks.reset();
    net::set_default_ca_file("");
    set_eventsub_timings({});
    lines.reset();
    TempHome::TearDown();
  }

  // Blocks the test thread until the attempt has ended; a failure comes back as the error string.
  std::expected<void, std::string> connect() { return run(eventsub_connect("tok", "1", helix.client_id())); }

  std::string printed() { return lines->all(); }
  std::size_t printed_count(const std::string& line) { return lines->count(line); }

  // Picks requests by path alone, so the posts of every session in the test add up. An unchanged
  // count of two therefore proves that a later connection did not subscribe again.
  std::vector<fakes::HelixRecord> subscription_posts() {
    std::vector<fakes::HelixRecord> out;
    for (auto& r : helix.helix_requests())
      if (r.path == "/helix/eventsub/subscriptions") out.push_back(r);
    return out;
  }

  // The sender's id and the viewer count are fixed; the name is what record_hooks stores and so
  // what tells raids apart.
  void raid(std::size_t connection, const std::string& name) {
    server.send_notification(connection, "channel.raid", fakes::EventSubServer::raid_event("9", name, 3));
  }
};

TEST_F(Client, ConnectsSubscribesAndHandsOverNotifications) {
  EventSubScript script;
  script.keepalive_timeout_seconds = 1000;
  // Neither text may count as the welcome: the first is not JSON and the second has no session in
  // its payload. The client must pass over both and wait on, or the session id in the posts below
  // would not match.
  script.before_welcome = {"hello", R"({"metadata":{"message_type":"session_welcome"},"payload":{}})"};
  server.script_next(script);
  EXPECT_FALSE(eventsub_connected());
  ASSERT_TRUE(connect());
  EXPECT_TRUE(eventsub_connected());
  const std::string session = server.session_id(0);
  auto posts = subscription_posts();
  // Redemptions are subscribed first, then raids, each tied to the session id from the welcome.
  // The raid condition names the broadcaster as the receiver.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"type":"channel.channel_points_custom_reward_redemption.add","version":"1",)"
                           R"("condition":{"broadcaster_user_id":"1"},"transport":{"method":"websocket","session_id":")" +
                               session + R"("}})");
  EXPECT_EQ(posts[1].body, R"({"type":"channel.raid","version":"1","condition":{"to_broadcaster_user_id":"1"},)"
                           R"("transport":{"method":"websocket","session_id":")" +
                               session + R"("}})");
  std::vector<std::string> names;
  for (auto& [k, v] : posts[0].headers)
    if (k == "Authorization" || k == "Client-Id" || k == "Content-Type") names.push_back(k + ": " + v);
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization: Bearer tok", "Client-Id: " + helix.client_id(),
                                             "Content-Type: application/json"}));
  EXPECT_EQ(printed_count("✅ [EventSub] Connected and subscribed to channel point redemptions and raids!"), 1u);

  raid(0, "Raider");
  EXPECT_TRUE(eventually([] { return hook_users() == std::vector<std::string>{"Raider"}; }));
  EXPECT_TRUE(server.client_texts(0).empty());  // the client sends nothing of its own

  ASSERT_TRUE(connect());  // already connected: nothing opened
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(Client, RefusedServersFailTheAttempt) {
  struct Case {
    std::string name;
    bool wrong_host;
    std::string ca;  // "" keeps the fake's CA
  };
  // The first case keeps the right authority and fails on the host name; the second keeps the
  // right host and fails because the system's authorities did not sign the fake's certificate.
  const std::vector<Case> cases = {{"certificate for another host", true, ""},
                                   {"unknown authority", false, "/etc/ssl/certs/ca-certificates.crt"}};
  for (const auto& c : cases) {
    EventSubScript script;
    script.wrong_host_certificate = c.wrong_host;
    server.script_next(script);
    // The CA file is process-wide, so each case sets it again and does not inherit the one before.
    net::set_default_ca_file(c.ca.empty() ? server.ca_file() : c.ca);
    auto r = connect();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with("Failed to connect to EventSub: ")) << c.name << ": " << r.error();
    EXPECT_FALSE(eventsub_connected());
  }
  // Subscriptions need a session, so a refused handshake posts none. A failed first start also
  // leaves no reconnect loop behind: only a connection that was live earns one.
  EXPECT_TRUE(subscription_posts().empty());
  EXPECT_FALSE(eventsub_reconnecting());
}

TEST_F(Client, AWelcomeThatDoesNotComeFailsTheAttempt) {
  auto t = eventsub_timings();
  // Shortened from 2 s, since the first half of the test must sit out the whole time-out.
  t.welcome_timeout = 300ms;
  set_eventsub_timings(t);
  EventSubScript silent;
  silent.send_welcome = false;
  server.script_next(silent);
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("WebSocket error: no welcome message")) << r.error();

  EventSubScript closing;
  closing.send_welcome = false;
  // The close comes at 10 ms, far inside the 300 ms time-out, so the error must name the close and
  // not a missing welcome.
  closing.subscription_deadline = 10ms;  // closes with 4003 before any welcome
  server.script_next(closing);
  r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "WebSocket error: connection closed before welcome");
  EXPECT_FALSE(eventsub_connected());
  EXPECT_FALSE(eventsub_reconnecting());
}

TEST_F(Client, ARefusedSubscription) {
  // Raids are optional: with this one refused the start still succeeds. A refused redemption
  // subscription, below, fails it.
  helix.script_subscription("channel.raid", {403, R"({"error":"Forbidden","status":403,"message":"no"})"});
  ASSERT_TRUE(connect());  // redemptions only
  EXPECT_TRUE(eventsub_connected());
  reset_eventsub_client();
  // Waits until the first socket has closed, so the next attempt starts from a disconnected client
  // and gets index 1.
  ASSERT_TRUE(server.wait_until([&] { return !server.is_open(0); }));

  helix.script_subscription(std::string(kRedemptionSubscriptionType),
                            {403, R"({"error":"Forbidden","status":403,"message":"missing scope"})"});
  auto r = connect();
  ASSERT_FALSE(r);
  // The error carries the status and Helix's body word for word.
  EXPECT_EQ(r.error(), R"(Subscription failed: 403 Forbidden - {"error":"Forbidden","status":403,"message":"missing scope"})");
  EXPECT_FALSE(eventsub_connected());
  // The socket was already open and welcomed when the subscription was refused, so the failed
  // start has to close it itself, and without setting off a reconnect.
  EXPECT_TRUE(server.wait_until([&] { return !server.is_open(1); }));
  EXPECT_FALSE(eventsub_reconnecting());
  EXPECT_EQ(printed_count("🔄"), 0u);
}

TEST_F(Client, EveryEndOfALiveConnectionStartsOneReconnectLoop) {
  struct Case {
    std::string name;
    std::function<void(fakes::EventSubServer&, std::size_t)> end;
    // For silence the server does nothing at all; the client's own keep-alive time-out must end
    // the connection.
    bool silent = false;
  };
  const std::vector<Case> cases = {
      {"close", [](fakes::EventSubServer& s, std::size_t i) { s.close(i, 4000, "internal server error"); }},
      {"end of stream", [](fakes::EventSubServer& s, std::size_t i) { s.end(i); }},
      {"reset", [](fakes::EventSubServer& s, std::size_t i) { s.reset(i); }},
      {"keep-alive silence", nullptr, true},
  };
  std::size_t loops = 0;
  for (const auto& c : cases) {
    // Connections are numbered from zero in order of opening, so the current count is the index of
    // the next one.
    const std::size_t at = server.connection_count();
    EventSubScript script;
    // With 1 the window is 20 ms + 100 ms = 120 ms. The script covers only the next connection;
    // the reconnect gets the fixture's long window and stays up.
    script.keepalive_timeout_seconds = c.silent ? 1 : 1000;
    server.script_next(script);
    ASSERT_TRUE(connect()) << c.name;
    if (c.end) c.end(server, at);
    ++loops;
    // Printed lines pile up over the cases, so the expected count is the number of loops so far:
    // after the third case it must be 3.
    ASSERT_TRUE(eventually([&] { return printed_count("✅ [EventSub] Reconnected successfully!") == loops; }))
        << c.name;
    // Exactly two connections per case, the one that ended and its single replacement. A second
    // loop would add another.
    EXPECT_EQ(server.connection_count(), at + 2) << c.name;
    EXPECT_EQ(printed_count("🔄 [EventSub] Reconnect attempt 1/10 in 1s..."), loops) << c.name;
    auto times = server.connection_times();
    EXPECT_GE(times[at + 1] - times[at], 20ms) << c.name;
    EXPECT_TRUE(eventsub_connected());
    // The success line can be printed before the loop has cleared its flag, so the flag is polled.
    ASSERT_TRUE(eventually([] { return !eventsub_reconnecting(); }));
    reset_eventsub_client();
    // The replacement has to be gone before the next case, or its connect() would find a live
    // session and open nothing.
    ASSERT_TRUE(server.wait_until([&] { return !server.is_open(at + 1); }));
  }
  EXPECT_EQ(printed_count("⚠️ [EventSub] Connection ended - triggering auto-reconnect..."), loops);
}

TEST_F(Client, TheReconnectLoopWaitsLongerEachTimeAndGivesUpAfterTen) {
  auto t = eventsub_timings();
  t.second = 2ms;
  set_eventsub_timings(t);
  // Every connection after the first is refused from the start: at 2 ms a
  // second, the first one's keep-alive window is 2.1 s, and a test thread
  // stalled that long after the connect would let its time-out end it and a
  // reconnect find the good certificate.
  EventSubScript first;
  first.keepalive_timeout_seconds = 1000;
  server.script_next(first);
  EventSubScript refused;
  refused.wrong_host_certificate = true;
  server.set_script(refused);
  ASSERT_TRUE(connect());
  server.close(0, 4000);
  // The waits add up to 303 scaled seconds, about 606 ms at 2 ms each, before the time the ten
  // attempts take; hence the longer limit.
  ASSERT_TRUE(eventually([&] { return printed_count("❌ [EventSub] Max reconnect attempts (10) reached. Manual reconnection required.") == 1; }, 10s));
  EXPECT_FALSE(eventsub_connected());
  EXPECT_TRUE(eventually([] { return !eventsub_reconnecting(); }));
  // The first connection and ten refused attempts, which the server counts although TLS fails.
  EXPECT_EQ(server.connection_count(), 11u);
  // The wait doubles from 1 to 32 and is then held at 60, where doubling would give 64.
  const std::vector<int> waits = {1, 2, 4, 8, 16, 32, 60, 60, 60, 60};
  auto times = server.connection_times();
  for (std::size_t n = 1; n <= waits.size(); ++n) {
    EXPECT_EQ(printed_count("🔄 [EventSub] Reconnect attempt " + std::to_string(n) + "/10 in " +
                            std::to_string(waits[n - 1]) + "s..."),
              1u);
    // Index 0 is the first connection, so times[n] belongs to attempt n. For n = 7 the gap must be
    // at least 60 × 2 ms = 120 ms.
    if (n >= 2) { EXPECT_GE(times[n] - times[n - 1], waits[n - 1] * 2ms) << n; }
  }
  EXPECT_EQ(printed_count("❌ [EventSub] Reconnect attempt 10 failed: Failed to connect to EventSub: "), 1u);
}

TEST_F(Client, AStartDuringTheReconnectWaitEndsTheLoop) {
  auto t = eventsub_timings();
  // A full-length second keeps the loop in its first wait long enough for the start below to
  // connect before it wakes.
  t.second = 1000ms;
  set_eventsub_timings(t);
  ASSERT_TRUE(connect());
  server.close(0, 4000);
  ASSERT_TRUE(eventually([&] { return printed_count("🔄 [EventSub] Reconnect attempt 1/10 in 1s...") == 1; }));
  ASSERT_TRUE(connect());
  EXPECT_TRUE(eventually([&] { return printed_count("✅ [EventSub] Already reconnected, stopping reconnect loop") == 1; }, 3s));
  // The first connection and the manual start; the loop woke, found a live session and opened
  // none.
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST_F(Client, TheReconnectLoopEndsOnlyOnALiveSession) {
  auto t = eventsub_timings();
  // The loop wakes after 500 ms, while the silent start holds on until its 3 s time-out. An
  // attempt under way must not pass for a live session.
  t.second = 500ms;
  t.welcome_timeout = 3s;  // the silent start below fails long after the loop's first wait
  set_eventsub_timings(t);
  ASSERT_TRUE(connect());
  server.close(0, 4000);
  ASSERT_TRUE(eventually([&] { return printed_count("🔄 [EventSub] Reconnect attempt 1/10 in 1s...") == 1; }));
  // A start whose welcome never comes is under way when the loop wakes.
  EventSubScript silent;
  silent.send_welcome = false;
  // The loop is still waiting, so the next connection to arrive, and to get this script, is the
  // manual start's.
  server.script_next(silent);
  // Started as a future, so the test thread can watch the server while the attempt hangs.
  auto start = boost::asio::co_spawn(fw::Runtime::global().executor(),
                                     eventsub_connect("tok", "1", helix.client_id()), boost::asio::use_future);
  ASSERT_TRUE(server.wait_until([&] { return server.connection_count() == 2; }));
  EXPECT_FALSE(start.get());
  EXPECT_TRUE(eventually([] { return eventsub_connected(); }));
  EXPECT_TRUE(eventually([] { return !eventsub_reconnecting(); }));
  EXPECT_EQ(printed_count("✅ [EventSub] Reconnected successfully!"), 1u);
  // The closed one, the silent start's and the loop's own, which is the one left live.
  EXPECT_EQ(server.connection_count(), 3u);
  EXPECT_TRUE(eventsub_connected());
}

TEST_F(Client, AFloodWaitsForTheHandlingAndLosesNothing) {
  auto t = eventsub_timings();
  // With room for two frames, twelve raids at 50 ms each overfill the queue, so reading has to
  // wait for the handling.
  t.queued_frames = 2;
  set_eventsub_timings(t);
  ASSERT_TRUE(connect());
  {
    std::lock_guard g(g_hooks_mutex);
    g_hook_delay = 50ms;
  }
  std::vector<std::string> raiders;
  for (int i = 0; i < 12; ++i) {
    raiders.push_back("Raider" + std::to_string(i));
    raid(0, raiders.back());
  }
  server.close(0, 4000);  // its end comes after every frame
  // Waits for at least twelve, so that a raid handled twice shows up in the exact comparison
  // below, which also checks the order.
  EXPECT_TRUE(eventually([&] { return hook_users().size() >= raiders.size(); }));
  EXPECT_EQ(hook_users(), raiders);
  EXPECT_TRUE(eventually([&] { return printed_count("✅ [EventSub] Reconnected successfully!") == 1; }));
}

TEST_F(Client, TheServersReconnectMovesTheSessionWithoutNewSubscriptions) {
  ASSERT_TRUE(connect());
  const std::string session = server.session_id(0);
  server.send_reconnect(0);
  // Both conditions matter: the new connection is open and the old one closed before the raid is
  // sent, so it can arrive only over the new one.
  ASSERT_TRUE(server.wait_until([&] { return server.connection_count() == 2 && !server.is_open(0); }));
  EXPECT_EQ(server.session_id(1), session);
  raid(1, "After");
  EXPECT_TRUE(eventually([] { return hook_users().size() == 1; }));
  EXPECT_EQ(hook_users(), (std::vector<std::string>{"After"}));
  // The two posts of the first start: the session keeps its id and its subscriptions across the
  // move.
  EXPECT_EQ(subscription_posts().size(), 2u);
  EXPECT_TRUE(eventsub_connected());
  EXPECT_EQ(printed_count("Connection ended"), 0u);  // the old connection's end starts nothing
  EXPECT_FALSE(eventsub_reconnecting());
}

TEST_F(Client, PingsAreAnsweredWhileAHandlerRuns) {
  ASSERT_TRUE(connect());
  {
    std::lock_guard g(g_hooks_mutex);
    // Longer than the 1500 ms allowed for the pong, so an answer in time proves that reading goes
    // on beside the handler.
    g_hook_delay = 2s;
  }
  raid(0, "Slow");
  ASSERT_TRUE(server.wait_until([&] { return true; }));
  server.ping(0, "abc");
  EXPECT_TRUE(server.wait_until([&] { return server.pongs(0) == std::vector<std::string>{"abc"}; }, 1500ms));
  EXPECT_TRUE(hook_users().empty());  // the handler is still waiting
  EXPECT_TRUE(eventually([] { return hook_users().size() == 1; }));
}

TEST_F(Client, TwoStartsAtOnceOpenOneConnection) {
  auto a = boost::asio::co_spawn(fw::Runtime::global().executor(), eventsub_connect("tok", "1", helix.client_id()),
                                 boost::asio::use_future);
  auto b = boost::asio::co_spawn(fw::Runtime::global().executor(), eventsub_connect("tok", "1", helix.client_id()),
                                 boost::asio::use_future);
  // Both callers get success, though only one of them opened the connection and posted the
  // subscriptions.
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_TRUE(eventually([] { return eventsub_connected(); }));
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(subscription_posts().size(), 2u);
}

TEST_F(Client, SignOutClosesTheSessionForGood) {
  ASSERT_TRUE(connect());
  eventsub_sign_out();
  EXPECT_FALSE(eventsub_connected());
  ASSERT_TRUE(server.wait_until([&] { return !server.is_open(0); }));
  // The stored credentials go too, so nothing is left for a later reconnect to use.
  EXPECT_FALSE(eventsub_cached_credentials());
  EXPECT_FALSE(eventsub_reconnecting());
  // A closing that was asked for must not be reported as an ended connection, which is what starts
  // the loop.
  EXPECT_EQ(printed_count("Connection ended"), 0u);
}

TEST_F(Client, TheCommands) {
  auto state = AppState::create();
  // The token is checked before the user id: with neither set the error names authentication, and
  // with the token alone it names the user.
  EXPECT_EQ(run(start_eventsub(*state)).error(), "Not authenticated");
  ASSERT_TRUE(state->twitch_state.with([](TwitchState& s) { s.access_token = "tok"; }));
  EXPECT_EQ(run(start_eventsub(*state)).error(), "No user ID");
  EXPECT_EQ(run(is_eventsub_connected()).value(), false);
  ASSERT_TRUE(state->twitch_state.with([](TwitchState& s) { s.user_id = "1"; }));
  EXPECT_EQ(run(start_eventsub(*state)).value(), true);
  // A true result is not taken to mean connected; the state and the success line are polled.
  EXPECT_TRUE(eventually([] { return run(is_eventsub_connected()).value(); }));
  EXPECT_TRUE(eventually([&] { return printed_count("✅ [EventSub] Connected and subscribed") == 1; }));
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
