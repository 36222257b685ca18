// The overlay server over raw sockets: routes, headers, the safe forms, the
// pool, start-up and restarts.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "commands/overlay_server/sources.hpp"
#include "commands/overlay_server/subtitles.hpp"
#include "fw/platform/cursor.hpp"
#include "fw/platform/fake_ports.hpp"
#include "http_client.hpp"
#include "net/local_server.hpp"
#include "overlay_test_support.hpp"
#include "support/held_port.hpp"

namespace corvane::testing {
namespace {

namespace o = overlay_server;

// Starts the real server for each test with its sources and subtitle state reset. Sources
// installed later in a test still take effect, since they are asked when a request comes in.
class OverlayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    o::reset_sources();
    o::reset_subtitle_state();
    port = start_on_free_port();
    ASSERT_NE(port, 0);
  }
  // Waits for the server to be gone, because a start while it still counts as running would be
  // turned away and the next test would get no server of its own.
  void TearDown() override { stop_and_wait(); }
  std::string origin(const std::string& host = "localhost") const { return "http://" + host + ":" + std::to_string(port); }
  std::uint16_t port = 0;
};

TEST_F(OverlayServer, EveryListedPathAnswersWithItsTypeAndOurOrigin) {
  struct Row {
    const char* target;
    const char* type;
    const char* title;  // page title, or the start of the JSON body
  };
  const Row rows[] = {
      {"/overlay", "text/html; charset=utf-8", "<title>Ruru Vudo Overlay</title>"},
      {"/overlay/", "text/html; charset=utf-8", "<title>Ruru Vudo Overlay</title>"},
      {"/overlay?x=1", "text/html; charset=utf-8", "<title>Ruru Vudo Overlay</title>"},
      {"/chess", "text/html; charset=utf-8", "<title>Chess Overlay</title>"},
      {"/chat/", "text/html; charset=utf-8", "<title>Stream Chat</title>"},
      {"/notifications", "text/html; charset=utf-8", "<title>Chat Notifications</title>"},
      {"/music", "text/html; charset=utf-8", "<title>Music Player Overlay</title>"},
      {"/tts", "text/html; charset=utf-8", "<title>TTS Overlay</title>"},
      {"/timers", "text/html; charset=utf-8", "<title>Timers Overlay</title>"},
      {"/timeline", "text/html; charset=utf-8", "<title>Stream Timeline Overlay</title>"},
      {"/subtitles", "text/html; charset=utf-8", "<title>Subtitles Overlay</title>"},
      {"/dictation/", "text/html; charset=utf-8", "<title>Dictation</title>"},
      {"/tasks", "text/html; charset=utf-8", "<title>Task List Overlay</title>"},
      {"/api/state", "application/json", R"({"gameState":null,"leaderboard":[],"loserBoard":[]})"},
      {"/chess/state", "application/json", R"({"gameState":null,"settings":null})"},
      {"/chat/state", "application/json", "{}"},
      {"/notifications/state", "application/json", R"({"messages":[],"settings":{"duration_secs":8.0,"max_visible":3,"max_lines":2}})"},
      {"/notifications/cursor", "application/json", R"({"x":0,"y":0,"winX":0,"winY":0})"},
      {"/notifications/dismissed", "application/json", R"({"ok":true})"},
      {"/music/state", "application/json", "{}"},
      {"/music/skip", "application/json", R"({"ok":true})"},
      {"/tts/state", "application/json", "{}"},
      {"/timeline/state", "application/json", "null"},
      {"/tasks/state", "application/json", "{}"},
      {"/subtitles/state?x=1", "application/json", R"({"text":"","style":"default")"},
  };
  // A fake pointer at its starting position makes the cursor row predictable, wherever the real
  // mouse is.
  o::set_cursor(std::make_shared<fw::platform::FakeCursor>());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    auto r = fetch(port, row.target, "GET", {{"Origin", origin()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers["content-type"], row.type);
    EXPECT_EQ(r->headers["access-control-allow-origin"], origin());
    // JSON bodies are compared from their first character, so a row may give just the beginning,
    // as for the subtitle state. A page title may stand anywhere in the HTML.
    if (std::string(row.type) == "application/json" && std::string(row.title).back() != ')')
      EXPECT_EQ(r->body.substr(0, std::string(row.title).size()), row.title);
    else
      EXPECT_NE(r->body.find(row.title), std::string::npos);
  }
}

TEST_F(OverlayServer, UnknownPathsGetPlainNotFoundWithoutOrigin) {
  // Pages accept a trailing slash but data routes do not. Case counts, and paths are not
  // percent-decoded: /%6Fverlay would be /overlay if they were.
  for (const char* target : {"/chat/state/", "/Chat", "/", "/overlay.html", "/api/state/", "/%6Fverlay"}) {
    SCOPED_TRACE(target);
    auto r = fetch(port, target, "GET", {{"Origin", origin()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "Not Found");
    EXPECT_EQ(r->headers["content-type"], "text/plain; charset=UTF-8");
    EXPECT_FALSE(r->has("access-control-allow-origin"));
  }
}

TEST_F(OverlayServer, EveryMethodGetsTheSameAnswer) {
  // A state with content, so that equal bodies mean the source was asked and not that every method
  // got the same fallback.
  o::sources().tts.install([] {
    tts::TtsOverlayState s;
    s.queue.push_back({});
    s.queue.back().id = "r1";
    return s;
  });
  auto get = fetch(port, "/tts/state");
  ASSERT_TRUE(get);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    auto r = fetch(port, "/tts/state", method);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, get->body);
  }
  int skips = 0;
  // The action runs on a plain GET too. The reply is the same {"ok":true} as with no source
  // installed, so the counter is what shows that the source was called.
  o::sources().skip_song.install([&] { ++skips; });
  auto r = fetch(port, "/music/skip", "GET");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(skips, 1);
}

// The style goes from the query into a script literal. It is not percent-decoded, and it ends at
// the next & or at a second "style=": from a%20bstyle=c the page gets a%20b. An empty value stays
// empty; the default applies only when the parameter is missing.
TEST_F(OverlayServer, SubtitlesPageTakesItsStyleFromTheAddress) {
  struct Row {
    const char* target;
    const char* literal;  // as it stands in the page's script
  };
  const Row rows[] = {
      {"/subtitles?style=pink", R"("pink")"},
      {"/subtitles/?a=1&style=bold&b=2", R"("bold")"},
      {"/subtitles", R"("default")"},
      {"/subtitles?style=", R"("")"},
      {"/subtitles?style=&x=1", R"("")"},
      {"/subtitles?style=a%20bstyle=c", R"("a%20b")"},
      {"/subtitles?style=\"</script><script>alert(1)</script>", R"("\"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"/subtitles?style=x\\'y", R"("x\\\'y")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    auto r = fetch(port, row.target);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find(std::string("const INITIAL_STYLE = ") + row.literal + ";"), std::string::npos) << r->body.substr(0, 400);
    EXPECT_EQ(r->body.find("</script><script>alert"), std::string::npos);
  }
}

// The port setting is 0 in these tests, so the real number exists only after binding. A page
// filled in from the setting would not contain it.
TEST_F(OverlayServer, TemplatesCarryThePortTheServerListensOn) {
  for (const char* target : {"/overlay", "/chat", "/tts", "/timers", "/timeline", "/subtitles", "/tasks"}) {
    SCOPED_TRACE(target);
    auto r = fetch(port, target);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find(std::to_string(port)), std::string::npos);
    EXPECT_EQ(r->body.find("{{PORT}}"), std::string::npos);
  }
}

TEST_F(OverlayServer, CursorRouteWritesWholeNumbersWithoutFraction) {
  auto cursor = std::make_shared<fw::platform::FakeCursor>();
  // Whole values are written without ".0" even when the field holds a fraction elsewhere: -20
  // stays -20 beside 1500.5. Until a window origin is installed, both of its numbers are 0.
  cursor->at = {1620, 5};
  o::set_cursor(cursor);
  auto r = fetch(port, "/notifications/cursor");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"x":1620,"y":5,"winX":0,"winY":0})");
  o::sources().notification_window_origin.install([] { return o::WindowOrigin{1500.5, -20}; });
  r = fetch(port, "/notifications/cursor");
  EXPECT_EQ(r->body, R"({"x":1620,"y":5,"winX":1500.5,"winY":-20})");
}

// Three checks show here. Host must name this machine with the server's port, or even a read gets
// 403. A foreign Origin may send a read but gets no allow header, so a browser keeps the body from
// that page. Routes that change something, the skip and the taking of notifications, refuse
// foreign and cross-site requests outright.
TEST_F(OverlayServer, RequestsFromElsewhereAreRefused) {
  int skips = 0;
  o::sources().skip_song.install([&] { ++skips; });
  const std::string ours = origin(), ours_ip = origin("127.0.0.1");
  const std::string port_text = std::to_string(port);
  struct Row {
    const char* what;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
    std::string allow_origin;  // empty: no header
    // A running total over the table, not a count for the row, so the order of the rows matters:
    // it stays 0 through the refusals, then goes 1, 2, 3.
    int skipped;
  };
  const Row rows[] = {
      {"other host", "/subtitles/state", {{"Host", "evil.example:" + port_text}}, 403, "", 0},
      {"other port", "/subtitles/state", {{"Host", "localhost:1"}}, 403, "", 0},
      {"localhost host", "/subtitles/state", {{"Host", "localhost:" + port_text}}, 200, "", 0},
      {"foreign origin reads", "/subtitles/state", {{"Origin", "https://evil.example"}}, 200, "", 0},
      {"our origin reads", "/subtitles/state", {{"Origin", ours_ip}}, 200, ours_ip, 0},
      {"foreign origin skips", "/music/skip", {{"Origin", "https://evil.example"}}, 403, "", 0},
      {"cross-site form skips", "/music/skip", {{"Sec-Fetch-Site", "cross-site"}}, 403, "", 0},
      {"same-site page skips", "/music/skip", {{"Sec-Fetch-Site", "same-site"}}, 403, "", 0},
      {"other port origin takes", "/notifications/state", {{"Origin", "http://localhost:1"}}, 403, "", 0},
      {"our page skips", "/music/skip", {{"Origin", ours}, {"Sec-Fetch-Site", "same-origin"}}, 200, ours, 1},
      {"same-origin fetch", "/music/skip", {{"Sec-Fetch-Site", "same-origin"}}, 200, "", 2},
      {"no browser at all", "/music/skip", {}, 200, "", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // POST shows that the method earns no exception. The rows without Origin or Sec-Fetch-Site
    // stand for programs other than browsers, and those are served.
    auto r = fetch(port, row.target, "POST", row.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
    // Asks has() first because operator[] would add an empty entry, hiding the difference between
    // a missing header and an empty one.
    EXPECT_EQ(r->has("access-control-allow-origin") ? r->headers["access-control-allow-origin"] : "", row.allow_origin);
    EXPECT_EQ(skips, row.skipped);
  }
}

TEST_F(OverlayServer, IdleKeepAliveConnectionsBlockNobody) {
  // More idle keep-alive connections than a fixed small pool would have threads.
  std::vector<std::unique_ptr<Connection>> idle;
  // Reading the response makes sure the server has accepted the connection and finished its
  // request, so all 24 are truly idle before the next step.
  for (int i = 0; i < 24; ++i) {
    idle.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(idle.back()->send(request_text("GET", "/subtitles/state", port, {}, true)));
    ASSERT_TRUE(idle.back()->read_response());
  }
  // A slow builder on one connection does not hold up another route either.
  std::latch entered(1), release(1);
  // `entered` tells the test that the builder is running, and `release` holds it there. Together
  // they fix the overlap without any sleeping.
  o::sources().music.install([&]() -> std::expected<music::MusicQueueState, std::string> {
    entered.count_down();
    release.wait();
    return music::MusicQueueState{};
  });
  Connection slow(port);
  ASSERT_TRUE(slow.send(request_text("GET", "/music/state", port)));
  // Without this wait the second request could be served before the slow one had even begun, and
  // the test would pass without showing anything.
  entered.wait();
  auto r = fetch(port, "/subtitles/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Must come before reading the slow response, since the builder cannot finish until it is
  // released.
  release.count_down();
  EXPECT_TRUE(slow.read_response());
  // The idle ones still answer on the same connection.
  ASSERT_TRUE(idle.front()->send(request_text("GET", "/timeline/state", port, {}, true)));
  auto again = idle.front()->read_response();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "null");
}

TEST_F(OverlayServer, RequestsInPiecesPipelinedOrWithABodyAreEachAnswered) {
  // No request before the last asks to close, and HTTP/1.1 keeps connections open by default, so
  // the first three answers come over one socket.
  Connection c(port);
  const auto host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Headers arriving in pieces.
  ASSERT_TRUE(c.send("GET /timeline/st"));
  // The cuts fall inside the path and inside a header name, so the server has to join pieces
  // before it can read either.
  ASSERT_TRUE(c.send("ate HTTP/1.1\r\nHo"));
  ASSERT_TRUE(c.send("st: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  auto first = c.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "null");
  // A request with a body and one behind it, in one write: two answers, in order.
  ASSERT_TRUE(c.send("POST /tts/state HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" +
                     "GET /nothing HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"));
  // The five bytes of "hello" have to be consumed with the first request. Left in the stream they
  // would run into the next one, which would then begin "helloGET" instead of giving the expected
  // 404.
  auto second = c.read_response();
  auto third = c.read_response();
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->body, "{}");
  EXPECT_EQ(third->status, 404);
  EXPECT_TRUE(c.closed_by_server(std::chrono::seconds(5)));
  // A client that waits for "100 Continue" before its body gets it.
  Connection waits(port);
  ASSERT_TRUE(waits.send("POST /tts/state HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  // The interim reply has no body, so the client returns it as a response of its own; the final
  // 200 comes after the two body bytes have been sent.
  auto go_on = waits.read_response();
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100);
  ASSERT_TRUE(waits.send("{}"));
  auto answer = waits.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

// Two ways for an idle connection to end, told apart by the keep-alive time: with 1 second it must
// run out by itself, with 60 seconds only stop() can close it within the 10 seconds allowed.
TEST(LocalServerConnections, AnIdleConnectionEndsAfterTheKeepAliveTimeOrWhenTheServerStops) {
  for (const bool stop : {false, true}) {
    net::LocalServer server({.routes = {{"/x", "text/plain", [](const net::LocalRequest&) { return std::string("x"); }}},
                             .keep_alive = std::chrono::seconds(stop ? 60 : 1)});
    auto port = server.bind();
    ASSERT_TRUE(port);
    // serve() occupies its thread until the server is stopped, so it gets a thread of its own. The
    // port is already bound by then, and the client can connect at once.
    std::thread loop([&] { server.serve(); });
    Connection c(*port);
    ASSERT_TRUE(c.send(request_text("GET", "/x", *port, {}, true)));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "x");
    if (stop) server.stop();
    // Well inside the 60 s keep-alive: stopping does not wait for idle connections.
    EXPECT_TRUE(c.closed_by_server(std::chrono::seconds(10))) << (stop ? "stopped" : "idle");
    // In the stop case this is a second call, which must do no harm. The join must follow before
    // `server` goes out of scope, as the loop still uses it.
    server.stop();
    loop.join();
  }
}

TEST(OverlayServerStart, LogsTheEightLinesAndStartsOneThreadForConcurrentCalls) {
  OverlayLog log;
  net::set_local_port(o::kPortSetting, 0);
  std::vector<std::thread> callers;
  // Holds the eight threads back until all have been created, so that their calls really compete.
  std::latch go(1);
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] {
    go.wait();
    o::start_overlay_server();
  });
  go.count_down();
  for (auto& t : callers) t.join();
  ASSERT_TRUE(eventually([] { return o::running_port() != 0; }));
  const auto port = std::to_string(o::running_port());
  // One caller wins and the other seven are told so. Their calls have returned by the join above,
  // so the count is final.
  EXPECT_EQ(log.count("Overlay server already running in this process"), 7);
  const std::vector<std::string> expected = {
      "🌐 Overlay server started at http://localhost:" + port + "/overlay",
      "🔊 TTS overlay available at http://localhost:" + port + "/tts",
      "📋 Task List overlay available at http://localhost:" + port + "/tasks",
      "💬 Chat overlay available at http://localhost:" + port + "/chat",
      "⏱️ Timers overlay available at http://localhost:" + port + "/timers",
      "📊 Timeline overlay available at http://localhost:" + port + "/timeline",
      "♟️ Chess overlay available at http://localhost:" + port + "/chess",
      "🎵 Music overlay available at http://localhost:" + port + "/music",
  };
  std::vector<std::string> started;
  // Picks the lines with an address and leaves out the "already running" ones, then compares text
  // and order exactly.
  for (const auto& l : log.lines())
    if (l.find("http://localhost:") != std::string::npos) started.push_back(l);
  EXPECT_EQ(started, expected);
  stop_and_wait();
}

TEST(OverlayServerStart, AServerWhoseLoopEndedCanBeStartedAgain) {
  OverlayLog log;
  ASSERT_NE(start_on_free_port(), 0);
  ASSERT_TRUE(stop_and_wait());
  // Calling again on every poll does no harm: once a start is under way, further calls only log
  // that the server is running. The count of 2 below confirms that no extra server was started.
  ASSERT_TRUE(eventually([] {
    o::start_overlay_server();
    return o::running_port() != 0;
  }));
  EXPECT_EQ(log.count("🌐 Overlay server started"), 2);
  stop_and_wait();
}

TEST(OverlayServerStart, GivesUpOnAPortHeldByAnotherProgramAndTriesAgainLater) {
  OverlayLog log;
  // A port this test holds, reported as held by some other program.
  HeldPort holder;
  const std::uint16_t port = holder.port();
  ASSERT_NE(port, 0);
  // The port is really held by the test, so binding fails, while the fake names a made-up PID 4242
  // as the holder. No real process is looked up or can be killed.
  auto fake = std::make_shared<fw::platform::FakePorts>();
  fake->listeners.emplace(port, 4242);
  fake->processes[4242] = {"/usr/bin/Other-App", true};
  o::set_ports(fake);
  net::set_local_port(o::kPortSetting, port);

  o::start_overlay_server();
  // The last message of the failed attempt. Waiting for it first makes the counts below complete:
  // one failure, one attempt to free the port, one refusal to kill.
  ASSERT_TRUE(eventually([&] { return log.count("Failed to start overlay server after retry: ") == 1; }));
  EXPECT_EQ(log.count("Failed to start overlay server: "), 1);
  EXPECT_EQ(log.count("Attempting to free port " + std::to_string(port) + "..."), 1);
  EXPECT_EQ(log.count("[Port " + std::to_string(port) + "] Held by 'other-app' (PID 4242)"), 1);
  EXPECT_TRUE(fake->killed.empty());

  // The flag was cleared: a later call makes a fresh attempt, which binds.
  holder.release();
  // Polls because the message can appear before the flag is cleared, and a start in that gap is
  // turned away.
  ASSERT_TRUE(eventually([] {
    o::start_overlay_server();
    return o::running_port() != 0;
  }));
  EXPECT_EQ(o::running_port(), port);
  stop_and_wait();
}

TEST(OverlayServerStart, ATakenPortIsSaidToTheCommandsThatHandOutAddresses) {
  HeldPort holder;
  ASSERT_NE(holder.port(), 0);
  // An empty fake reports no listener, so there is nothing to free and the second bind fails like
  // the first.
  o::set_ports(std::make_shared<fw::platform::FakePorts>());
  net::set_local_port(o::kPortSetting, holder.port());
  // Unlike a plain start, this call waits for the outcome and returns the reason as text for the
  // user, with the system's own error in it.
  auto refused = o::overlay_server_ready();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The overlay server is not running: port " + std::to_string(holder.port()) +
                                 " could not be taken (Address already in use). Another program may be using it; "
                                 "close that program, then try again.");
  EXPECT_EQ(o::running_port(), 0);

  // Once the port is free the next call starts the server and waits for it.
  holder.release();
  // The failed attempt must not stick: the same port setting is used again, and success means the
  // server is already listening when the call returns.
  ASSERT_TRUE(o::overlay_server_ready());
  EXPECT_NE(o::running_port(), 0);
  EXPECT_TRUE(o::overlay_server_ready());  // running: answered at once
  stop_and_wait();
}

}  // namespace
}  // namespace corvane::testing
