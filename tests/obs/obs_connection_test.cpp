#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "app/background.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_message.hpp"
#include "commands/obs/obs_meters.hpp"
#include "fakes/obs_server.hpp"
#include "log_lines.hpp"
#include "run_async.hpp"

using namespace corvane::obs;
using corvane::fakes::ObsReply;
using corvane::fakes::ObsServer;
using corvane::fakes::ObsServerOptions;
using corvane::test::run_async;
using namespace std::chrono_literals;

namespace {

// Hang checks only: a request that is failed or answered is ready long before.
constexpr auto kHangCheck = 30s;

std::expected<std::shared_ptr<ObsConnection>, std::string> open(const ObsServer& server,
                                                                std::optional<std::string> password = std::nullopt,
                                                                HandshakeOptions options = {}) {
  return run_async(obs_open_connection("127.0.0.1", server.port(), std::move(password), options));
}

std::string open_error(const ObsServer& server, std::optional<std::string> password = std::nullopt,
                       HandshakeOptions options = {}) {
  auto c = open(server, std::move(password), options);
  return c ? std::string("connected") : c.error();
}

// `n` requests of `type` waiting on the runtime.
std::vector<std::future<RequestResult>> waiting_requests(const char* type, int n) {
  std::vector<std::future<RequestResult>> pending;
  for (int i = 0; i < n; ++i)
    pending.push_back(boost::asio::co_spawn(fw::Runtime::global().executor(), obs_request(type), boost::asio::use_future));
  return pending;
}

// Each failed, once, because its connection ended.
void expect_each_failed_by_the_end(std::vector<std::future<RequestResult>>& pending) {
  for (auto& p : pending) {
    ASSERT_EQ(p.wait_for(kHangCheck), std::future_status::ready);
    auto r = p.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Response channel closed");
  }
}

// A request started where a command bound to the connection thread starts,
// and whether it went on on the thread of the executor it started on.
boost::asio::awaitable<std::pair<RequestResult, bool>> request_where_started(std::string type, json data) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto op = obs_request(type, std::move(data));
  auto r = co_await std::move(op);
  co_return std::pair{std::move(r), ex.target<boost::asio::io_context::executor_type>()->running_in_this_thread()};
}

std::future<std::pair<RequestResult, bool>> from_connection_thread(std::string type, json data) {
  auto done = std::make_shared<std::promise<std::pair<RequestResult, bool>>>();
  auto answer = done->get_future();
  start_on_connection_thread([type, data, done](const boost::asio::any_io_executor& ex) {
    boost::asio::co_spawn(ex, request_where_started(type, data),
                          [done](std::exception_ptr, std::pair<RequestResult, bool> r) { done->set_value(std::move(r)); });
  });
  return answer;
}

// "Echo" answers its "n" after its "delay" in milliseconds.
void serve_delayed_echo(ObsServer& server) {
  server.handler("Echo", [](const json& data) {
    ObsReply r = ObsReply::ok({{"echo", data.value("n", -1)}});
    r.delay = std::chrono::milliseconds(data.value("delay", 0));
    return r;
  });
}

class ObsConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    run_async(obs_close_connection());
    set_obs_request_timeout(5000ms);
  }
  // Connects and installs; `lost` counts the reader's report of a lost connection.
  void install(const ObsServer& server) {
    auto c = open(server);
    ASSERT_TRUE(c) << c.error();
    connection = *c;
    connection->start_reader([this] { ++lost; });
    run_async(obs_install_connection(connection));
  }
  std::shared_ptr<ObsConnection> connection;
  std::atomic<int> lost{0};
};

}  // namespace

TEST_F(ObsConnectionTest, IdentifiesWithoutAuthenticationEvenWithPassword) {
  ObsServer server;
  ASSERT_TRUE(open(server, "ignored"));
  auto ids = server.identifies();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], (json{{"eventSubscriptions", 65600}, {"rpcVersion", 1}}));
}

TEST_F(ObsConnectionTest, IdentifiesWithAuthentication) {
  ObsServer server({.password = "supersecretpassword"});
  ASSERT_TRUE(open(server, "supersecretpassword"));
  ASSERT_EQ(server.identifies().size(), 1u);
  EXPECT_EQ(server.identifies()[0]["authentication"], "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST_F(ObsConnectionTest, HandshakeFailures) {
  struct Case {
    ObsServerOptions options;
    std::optional<std::string> password;
    std::string expected_prefix;
  };
  std::vector<Case> cases;
  cases.push_back({{.password = "pw"}, std::nullopt, "OBS requires authentication but no password provided"});
  cases.push_back({{.password = "pw"},
                   "wrong",
                   "No identified message received: OBS refused the password (4009: Authentication failed.)"});
  cases.push_back({{.hello_text = "not json"}, std::nullopt, "Failed to parse hello: "});
  cases.push_back({{.identified_text = R"({"op":3,"d":{}})"}, std::nullopt, "Expected Identified (op:2), got op:3"});
  cases.push_back({{.identified_text = R"({"op":2})"}, std::nullopt, "Failed to parse identified: missing field `d`"});
  cases.push_back({{.send_hello = false}, std::nullopt, "WebSocket error: IO error: timed out"});
  cases.push_back({{.send_hello = false, .close_after_messages = 0, .close_with_frame = false},
                   std::nullopt,
                   "No hello message received"});
  cases.push_back({{.close_after_messages = 1, .close_with_frame = false}, std::nullopt, "No identified message received"});
  // A close frame is the connection ending too, with OBS's code.
  cases.push_back({{.send_hello = false, .close_after_messages = 0},
                   std::nullopt,
                   "No hello message received: OBS closed the connection (1001)"});
  cases.push_back({{.close_after_messages = 1}, std::nullopt, "No identified message received: OBS closed the connection (1001)"});
  for (auto& c : cases) {
    ObsServer server(c.options);
    // The limit also bounds the WebSocket handshake, which must end first even on a loaded machine.
    auto error = open_error(server, c.password, {.message_timeout = 3s});
    EXPECT_EQ(error.rfind(c.expected_prefix, 0), 0u) << error << " (expected " << c.expected_prefix << ")";
  }
}

TEST_F(ObsConnectionTest, AcceptsHelloWithOtherOpAndMissingSaltAndChallenge) {
  ObsServer server({.hello_text = R"({"op":9,"d":{"authentication":null}})"});
  // The fake checks nothing here: it has no password; the client must still authenticate.
  ASSERT_TRUE(open(server, ""));
  EXPECT_EQ(server.identifies()[0]["authentication"], obs_auth_string("", "", ""));
}

TEST_F(ObsConnectionTest, IdentifiedSilenceIsBounded) {
  ObsServer server({.answer_identify = false});
  // The read's own time-out, after a handshake that the same limit bounds.
  EXPECT_EQ(open_error(server, std::nullopt, {.message_timeout = 3s}), "WebSocket error: IO error: timed out");
}

TEST_F(ObsConnectionTest, RefusedAndUnresolvable) {
  std::uint16_t port;
  {
    ObsServer server;
    port = server.port();
  }
  auto refused = run_async(obs_open_connection("127.0.0.1", port, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), unreachable_obs_message("127.0.0.1", port));
  EXPECT_NE(refused.error().find("Couldn't reach OBS at 127.0.0.1:" + std::to_string(port) + ". "), std::string::npos);
  auto bad = run_async(obs_open_connection("no such host.invalid", 4455, std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Failed to connect to OBS: ", 0), 0u) << bad.error();
}

// The OBS view asks every input's volume on each load: a colour source's
// refusal is a fact about that input, warned about once per connection.
TEST_F(ObsConnectionTest, AVideoOnlyInputsRefusalIsWarnedAboutOncePerConnection) {
  corvane::testing::LogLines log{"corvane_pro_lib::commands::obs"};
  ObsServer server;
  const auto per_input = [](const json& data) {
    if (data.value("inputName", "") == "Colour") return ObsReply::fail(604, "The specified input does not support audio.");
    if (data.value("inputName", "") == "Gone") return ObsReply::fail(600, "No source was found by the name of `Gone`.");
    return ObsReply::ok({{"inputVolumeDb", -6.0}, {"inputMuted", false}});
  };
  server.handler("GetInputVolume", per_input);
  server.handler("GetInputMute", per_input);
  install(server);
  const auto ask = [](const char* type, const char* input) {
    auto r = run_async(obs_request(type, json{{"inputName", input}}));
    return r ? std::string("answered") : r.error();
  };
  const std::string no_audio = "OBS error (604): The specified input does not support audio.";
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(ask("GetInputVolume", "Colour"), no_audio);  // the caller still hears every refusal
    EXPECT_EQ(ask("GetInputMute", "Colour"), no_audio);
    EXPECT_EQ(ask("GetInputVolume", "Mic"), "answered");
    ask("GetInputVolume", "Gone");
  }
  EXPECT_EQ(log.count_at(spdlog::level::warn, "OBS refused GetInputVolume: " + no_audio), 1);
  EXPECT_EQ(log.count_at(spdlog::level::warn, "OBS refused GetInputMute: " + no_audio), 1);
  EXPECT_EQ(log.count_at(spdlog::level::debug, "OBS refused GetInputVolume: " + no_audio), 2);
  // A missing input is no lasting fact about one: each refusal is warned about.
  EXPECT_EQ(log.count_at(spdlog::level::warn, "OBS refused GetInputVolume: OBS error (600)"), 3);
  // A new connection may meet another OBS: its first refusal is warned about again.
  install(server);
  EXPECT_EQ(ask("GetInputVolume", "Colour"), no_audio);
  EXPECT_EQ(log.count_at(spdlog::level::warn, "OBS refused GetInputVolume: " + no_audio), 2);
}

TEST_F(ObsConnectionTest, NotConnectedBeforeAnyConnection) {
  obs_clear_request_log();
  auto r = run_async(obs_request("GetVersion"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OBS is not connected");
  auto s = run_async(obs_send_request("GetVersion"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "OBS is not connected");
  EXPECT_EQ(obs_diagnostics().total_requests, 0u);
}

TEST_F(ObsConnectionTest, ARefusalFailsWithObsOwnWordsAndIsLogged) {
  corvane::testing::LogLines log{"corvane_pro_lib::commands::obs"};
  ObsServer server;
  install(server);
  server.reply("GetSceneItemId", ObsReply::fail(600, "No scene items were found in scene `Main` with the name `Cam`."));
  auto r = run_async(obs_request("GetSceneItemId", json{{"sceneName", "Main"}, {"sourceName", "Cam"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OBS error (600): No scene items were found in scene `Main` with the name `Cam`.");
  EXPECT_EQ(log.count("OBS refused GetSceneItemId: OBS error (600): No scene items were found"), 1);
  EXPECT_EQ(obs_diagnostics().total_requests, 1u);  // answered, so timed like any other
  // OBS's words are outside text: the caller (the window shows it as text) and
  // the log line both have them as escapes, once.
  server.reply("ToggleRecord", ObsReply::fail(500, "Bad path\r\n[error] forged line \u202e\x1b[31m"));
  auto hostile = run_async(obs_request("ToggleRecord"));
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), "OBS error (500): Bad path\\r\\n[error] forged line \\u202e\\x1b[31m");
  EXPECT_EQ(log.count("OBS refused ToggleRecord: OBS error (500): Bad path\\r\\n[error] forged line \\u202e\\x1b[31m"), 1);
  EXPECT_EQ(log.count("forged line \u202e"), 0);
  // Without requestStatus, or with result true, the answer is the data.
  for (auto reply : {ObsReply{.with_status = false, .data = json{{"sceneItemId", 3}}}, ObsReply::ok({{"sceneItemId", 3}})}) {
    server.reply("GetSceneItemId", reply);
    auto d = run_async(obs_request("GetSceneItemId"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ((*d)["responseData"]["sceneItemId"], 3);
  }
}

TEST_F(ObsConnectionTest, AFailedSendIsNotLogged) {
  ObsServer server;
  auto c = open(server);
  ASSERT_TRUE(c) << c.error();
  connection = *c;
  run_async(obs_install_connection(connection));
  run_async(connection->shutdown());  // still in the slot, but its socket is gone
  obs_clear_request_log();
  auto r = run_async(obs_request("GetVersion"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to send request: ")) << r.error();
  EXPECT_EQ(obs_diagnostics().total_requests, 0u);
}

TEST_F(ObsConnectionTest, MatchesResponsesByIdOutOfOrder) {
  ObsServer server;
  server.handler("Echo", [](const json& data) {
    ObsReply r = ObsReply::ok({{"echo", data.value("n", 0)}});
    r.delay = std::chrono::milliseconds(data.value("delay", 0));
    return r;
  });
  install(server);
  obs_clear_request_log();
  using namespace boost::asio::experimental::awaitable_operators;
  json slow = {{"n", 1}, {"delay", 300}};
  json fast = {{"n", 2}, {"delay", 0}};
  auto both = run_async([](json a, json b) -> boost::asio::awaitable<std::tuple<RequestResult, RequestResult>> {
    co_return co_await (obs_request("Echo", a) && obs_request("Echo", b));
  }(slow, fast));
  auto& [first, second] = both;
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["responseData"]["echo"], 1);
  EXPECT_EQ((*second)["responseData"]["echo"], 2);
  EXPECT_EQ((*first)["requestStatus"]["result"], true);
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0]["requestId"], sent[1]["requestId"]);
  EXPECT_EQ(obs_diagnostics().total_requests, 2u);
}

// Requests from many threads at once, answered out of order: each caller
// gets its own answer, the one resolved on the reader's thread.
TEST_F(ObsConnectionTest, ManyConcurrentRequestsEachGetTheirOwnAnswer) {
  ObsServer server;
  serve_delayed_echo(server);
  install(server);
  constexpr int kCallers = 8, kEach = 25;
  std::vector<std::vector<int>> answers(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      std::vector<std::future<RequestResult>> pending;
      for (int i = 0; i < kEach; ++i) {
        const int n = c * kEach + i;
        json data = {{"n", n}, {"delay", (n * 7) % 30}};
        pending.push_back(boost::asio::co_spawn(fw::Runtime::global().executor(), obs_request("Echo", data),
                                                boost::asio::use_future));
      }
      for (auto& p : pending) {
        auto r = p.get();
        answers[c].push_back(r ? (*r)["responseData"].value("echo", -1) : -2);
      }
    });
  }
  for (auto& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(answers[c][i], c * kEach + i) << "caller " << c << ", request " << i;
}

// Requests started on the connection thread from many threads at once send
// there in place and go on there, each with its own answer; once the
// connection is closed they fail at once.
TEST_F(ObsConnectionTest, RequestsStartedOnTheConnectionThreadEachGetTheirOwnAnswerThere) {
  ObsServer server;
  serve_delayed_echo(server);
  install(server);
  constexpr int kCallers = 4, kEach = 25;
  std::vector<std::vector<std::future<std::pair<RequestResult, bool>>>> pending(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const int n = c * kEach + i;
        pending[c].push_back(from_connection_thread("Echo", {{"n", n}, {"delay", (n * 7) % 20}}));
      }
    });
  for (auto& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c)
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(pending[c][i].wait_for(kHangCheck), std::future_status::ready);
      auto [r, there] = pending[c][i].get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["responseData"].value("echo", -1), c * kEach + i);
      EXPECT_TRUE(there);
    }
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kCallers * kEach));

  EXPECT_TRUE(run_async(obs_close_connection()));
  auto late = from_connection_thread("Echo", json::object());
  ASSERT_EQ(late.wait_for(kHangCheck), std::future_status::ready);
  EXPECT_EQ(late.get().first.error(), "OBS is not connected");
}

// A caller whose executor orders its tasks (a strand) goes on inside it,
// never beside the strand's other work on the thread that read the answer.
boost::asio::awaitable<int> requests_on_strand(boost::asio::strand<boost::asio::any_io_executor> strand, int* shared,
                                               int count) {
  int outside = 0;
  for (int i = 0; i < count; ++i) {
    json data = {{"n", i}};
    auto op = obs_request("Echo", std::move(data));
    auto r = co_await std::move(op);
    if (!r || !strand.running_in_this_thread()) ++outside;
    ++*shared;  // unguarded: only the strand orders it
  }
  co_return outside;
}

TEST_F(ObsConnectionTest, CallersOnAStrandAreResumedInsideIt) {
  ObsServer server;
  server.handler("Echo", [](const json& data) { return ObsReply::ok({{"echo", data.value("n", -1)}}); });
  install(server);
  auto strand = boost::asio::make_strand(fw::Runtime::global().executor());
  int shared = 0;
  constexpr int kTasks = 4, kEach = 50;
  std::vector<std::future<int>> tasks;
  for (int t = 0; t < kTasks; ++t)
    tasks.push_back(boost::asio::co_spawn(strand, requests_on_strand(strand, &shared, kEach), boost::asio::use_future));
  for (auto& t : tasks) {
    ASSERT_EQ(t.wait_for(kHangCheck), std::future_status::ready);
    EXPECT_EQ(t.get(), 0);
  }
  EXPECT_EQ(shared, kTasks * kEach);
}

// The exit road stops the connection thread: what waits is failed, the thread
// is joined, and a request or a connect after it fails at once instead of
// waiting on a thread that is gone.
TEST_F(ObsConnectionTest, TheExitStopsTheConnectionThreadAndLaterCallsFailAtOnce) {
  ObsServer server;
  server.reply("Silent", [] { ObsReply r; r.answer = false; return r; }());
  auto spare = open(server);  // a connection of the stopped thread, installed after the stop
  ASSERT_TRUE(spare) << spare.error();
  install(server);
  constexpr int kRequests = 10;
  auto pending = waiting_requests("Silent", kRequests);
  ASSERT_TRUE(server.wait_for_requests(kRequests, kHangCheck));

  EXPECT_EQ(corvane::background::stop_all(kHangCheck), std::vector<std::string>{});
  expect_each_failed_by_the_end(pending);
  EXPECT_EQ(obs_current_connection(), nullptr);
  EXPECT_TRUE(server.wait_for_open_connections(1, kHangCheck));  // only the spare is left

  run_async(obs_install_connection(*spare));
  EXPECT_EQ(run_async(obs_request("GetVersion")).error(), "OBS is not connected");
  EXPECT_EQ(run_async(obs_send_request("GetVersion")).error(), "OBS is not connected");
  auto late = from_connection_thread("GetVersion", json::object());  // started on the runtime instead
  ASSERT_EQ(late.wait_for(kHangCheck), std::future_status::ready);
  EXPECT_EQ(late.get().first.error(), "OBS is not connected");
  EXPECT_EQ(open_error(server), "Failed to connect to OBS: the application is exiting");
  EXPECT_TRUE(run_async(obs_close_connection()));

  // A later start (only tests restart after an exit) runs a fresh thread.
  corvane::background::reset();
  run_async(obs_install_connection(*spare));
  EXPECT_TRUE(run_async(obs_close_connection()));
  install(server);
  EXPECT_TRUE(run_async(obs_request("GetVersion")));
}

namespace {
// Asks once more as soon as the first request fails.
boost::asio::awaitable<RequestResult> ask_again_once_failed(const char* first, const char* then) {
  auto failed = co_await obs_request(first);
  if (failed) co_return std::unexpected(std::string("answered"));
  co_return co_await obs_request(then);
}
// Opens and installs a connection to `port` as a connect does: it resumes on
// the connection thread after the open, and replaces the old one from there.
boost::asio::awaitable<bool> replace_from_the_connection_thread(std::uint16_t port) {
  auto next = co_await obs_open_connection("127.0.0.1", port, std::nullopt);
  if (!next) co_return false;
  (*next)->start_reader(nullptr);
  co_await obs_install_connection(*next);
  co_return true;
}
}  // namespace

// A request that a replacement fails may ask again at once, from where it
// resumed: the new connection answers it, and the thread is not left
// waiting on itself.
TEST_F(ObsConnectionTest, ARequestFailedByAReplacementAsksTheNewConnection) {
  ObsServer server;
  server.reply("Silent", [] { ObsReply r; r.answer = false; return r; }());
  install(server);
  auto again = boost::asio::co_spawn(fw::Runtime::global().executor(), ask_again_once_failed("Silent", "GetVersion"),
                                     boost::asio::use_future);
  ASSERT_TRUE(server.wait_for_requests(1, kHangCheck));
  auto replaced = boost::asio::co_spawn(fw::Runtime::global().executor(),
                                        replace_from_the_connection_thread(server.port()), boost::asio::use_future);
  ASSERT_EQ(replaced.wait_for(kHangCheck), std::future_status::ready);
  EXPECT_TRUE(replaced.get());
  ASSERT_EQ(again.wait_for(kHangCheck), std::future_status::ready);
  auto answered = again.get();
  EXPECT_TRUE(answered) << answered.error();
}

// A connection that ends fails every request still waiting, each once:
// dropped from a thread of its own (not the reader), or lost when OBS goes
// away (failed from the thread that read the end).
TEST_F(ObsConnectionTest, AnEndedConnectionFailsEveryPendingRequest) {
  const std::vector<std::pair<const char*, std::function<void(ObsServer&)>>> ends = {
      {"dropped", [](ObsServer&) { std::thread([] { EXPECT_TRUE(obs_drop_connection()); }).join(); }},
      {"lost", [](ObsServer& server) { server.close_clients(); }},
  };
  for (const auto& [how, end] : ends) {
    SCOPED_TRACE(how);
    ObsServer server;
    server.reply("Silent", [] { ObsReply r; r.answer = false; return r; }());
    install(server);
    constexpr int kRequests = 20;
    auto pending = waiting_requests("Silent", kRequests);
    ASSERT_TRUE(server.wait_for_requests(kRequests, kHangCheck));
    end(server);
    expect_each_failed_by_the_end(pending);
  }
}

TEST_F(ObsConnectionTest, TimeOutBoundaryAndLateOrDuplicateAnswers) {
  ObsServer server;
  server.reply("Twice", [] { ObsReply r; r.copies = 2; return r; }());
  server.reply("Silent", [] { ObsReply r; r.answer = false; return r; }());
  server.reply("NumericId", [] {
    ObsReply r;
    r.raw = json{{"requestId", 42}, {"requestStatus", {{"result", true}}}};
    r.raw_keeps_id = true;
    return r;
  }());
  install(server);
  obs_clear_request_log();

  // The limit is a hang check while the answer comes in time.
  set_obs_request_timeout(30s);
  EXPECT_TRUE(run_async(obs_request("Twice")));  // in time, and its duplicate is dropped
  set_obs_request_timeout(300ms);
  server.hold_answers("Twice");  // answered only after the limit
  auto late = run_async(obs_request("Twice"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Request timed out");
  auto silent = run_async(obs_request("Silent"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Request timed out");
  auto numeric = run_async(obs_request("NumericId"));
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error(), "Request timed out");
  // The late answers go out before the next one and find nobody.
  server.release_answers("Twice");
  set_obs_request_timeout(30s);
  EXPECT_TRUE(run_async(obs_request("Twice")));
  auto d = obs_diagnostics();
  EXPECT_EQ(d.total_requests, 5u);
  EXPECT_GE(d.recent_activity[1].elapsed_ms, 300u);
}

TEST_F(ObsConnectionTest, ServerCloseFailsPendingAtOnceAndClearsTheSlot) {
  ObsServer server;
  server.reply("Silent", [] { ObsReply r; r.answer = false; return r; }());
  install(server);
  std::thread closer([&] {
    server.wait_for_requests(1);
    server.close_clients();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = run_async(obs_request("Silent"));
  closer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Response channel closed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (int i = 0; i < 100 && lost == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(obs_current_connection(), nullptr);
  EXPECT_EQ(run_async(obs_request("GetVersion")).error(), "OBS is not connected");
}

TEST_F(ObsConnectionTest, CloseAfterMessagesEndsTheReader) {
  ObsServer server({.close_after_messages = 2});  // Identify, then one request
  install(server);
  auto r = run_async(obs_request("GetVersion"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Response channel closed");
  for (int i = 0; i < 100 && lost == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lost, 1);
}

TEST_F(ObsConnectionTest, ReplacingClosesTheOldSocket) {
  ObsServer server;
  install(server);
  auto first = connection;
  ASSERT_TRUE(server.wait_for_open_connections(1));
  install(server);
  EXPECT_TRUE(server.wait_for_open_connections(1));
  EXPECT_EQ(server.connections_accepted(), 2);
  EXPECT_TRUE(first->ended());
  EXPECT_EQ(obs_current_connection(), connection);
  EXPECT_EQ(lost, 0);  // the replaced reader does not report a loss
  EXPECT_TRUE(run_async(obs_request("GetVersion")));
  run_async(obs_close_connection());
  EXPECT_TRUE(server.wait_for_open_connections(0));
}

TEST_F(ObsConnectionTest, ClosingSendsACloseFrameDroppingSendsNone) {
  ObsServer server;
  install(server);
  EXPECT_TRUE(run_async(obs_close_connection()));
  ASSERT_TRUE(server.wait_for_open_connections(0));
  EXPECT_EQ(server.close_frames_received(), 1);

  install(server);
  ASSERT_TRUE(server.wait_for_open_connections(1));
  EXPECT_TRUE(obs_drop_connection());
  EXPECT_TRUE(connection->ended());
  EXPECT_EQ(obs_current_connection(), nullptr);
  EXPECT_TRUE(server.wait_for_open_connections(0));
  EXPECT_EQ(server.close_frames_received(), 1);
  EXPECT_FALSE(obs_drop_connection());  // nothing held any more
}

TEST_F(ObsConnectionTest, EventsFeedTheMeters) {
  ObsServer server;
  install(server);
  obs_clear_audio_levels();
  server.send_event({{"eventType", "InputVolumeMeters"},
                     {"eventIntent", 65600},
                     {"eventData", {{"inputs", {{{"inputName", "Mic"}, {"inputLevelsMul", {{0.1, 0.2, 0.3}}}}}}}}});
  for (int i = 0; i < 100 && obs_audio_levels().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(obs_audio_levels().count("Mic"), 1u);
  EXPECT_DOUBLE_EQ(obs_audio_levels().at("Mic"), 0.2);
  run_async(obs_close_connection());
  EXPECT_TRUE(obs_audio_levels().empty());
}
