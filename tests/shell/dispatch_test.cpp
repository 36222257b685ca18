// The dispatcher's decoding, matching, injection and replies.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "invoke_helpers.hpp"
#include "records/declare.hpp"
#include "state/app_state.hpp"
#include "storage/writer.hpp"
#include "support/eventually.hpp"

namespace corvane::testing {
namespace {

// The zero defaults do not stand in for absent keys: an object with only x is rejected with
// "missing field `y`".
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
// The name given here shows up in rejections as "expected struct Point". The order of the fields
// matters too, because an array is decoded by position: [3,4] gives x = 3 and y = 4.
inline auto json_mapping(records::tag<Point>) {
  using namespace records::declare;
  return record<Point>("Point", key_style::snake_case, field("x", &Point::x), field("y", &Point::y));
}

using dispatch::arg;
using dispatch::state;
namespace asio = boost::asio;

// Handing the argument back unchanged lets one reply check both directions, the decoding of the
// argument and the encoding of the result.
template <class T>
T echo(T v) {
  return v;
}

// Each test builds its own table. The commands that check decoding all take their argument under
// the key v, which rejected() relies on for its text.
std::shared_ptr<dispatch::Bindings> table() {
  auto b = std::make_shared<dispatch::Bindings>();
  b->set_module("test");
  b->sync("text", echo<std::string>, arg<std::string>("v"));
  b->sync("flag", echo<bool>, arg<bool>("v"));
  b->sync("u8", echo<std::uint8_t>, arg<std::uint8_t>("v"));
  b->sync("u16", echo<std::uint16_t>, arg<std::uint16_t>("v"));
  b->sync("u32", echo<std::uint32_t>, arg<std::uint32_t>("v"));
  b->sync("u64", echo<std::uint64_t>, arg<std::uint64_t>("v"));
  b->sync("i32", echo<std::int32_t>, arg<std::int32_t>("v"));
  b->sync("i64", echo<std::int64_t>, arg<std::int64_t>("v"));
  b->sync("f32", echo<float>, arg<float>("v"));
  b->sync("f64", echo<double>, arg<double>("v"));
  b->sync("opt", echo<std::optional<std::string>>, arg<std::optional<std::string>>("v"));
  b->sync("texts", echo<std::vector<std::string>>, arg<std::vector<std::string>>("v"));
  b->sync("values", echo<std::vector<nlohmann::json>>, arg<std::vector<nlohmann::json>>("v"));
  b->sync("any", echo<nlohmann::json>, arg<nlohmann::json>("v"));
  // Folds both fields into one number so that swapped fields would show: x = 1, y = 2 gives 12,
  // not 21.
  b->sync("point", [](Point p) { return p.x * 10 + p.y; }, arg<Point>("v"));
  b->sync("two", [](std::string, std::string) { return true; }, arg<std::string>("first"), arg<std::string>("second"));
  b->sync("nothing", [] {});
  b->sync("no", [] { return false; });
  // The thrown text comes back behind a prefix, "command boom failed: boom", whereas the error
  // returned by the next command is passed on as it is.
  b->sync("boom", []() -> bool { throw std::runtime_error("boom"); });
  b->sync("fails", []() -> std::expected<void, std::string> { return std::unexpected("Not authenticated"); });
  // Sends the address as an integer, so the test can tell through JSON whether the command got the
  // very object that was registered.
  b->sync("same_state", [](std::shared_ptr<AppState> s) { return reinterpret_cast<std::uintptr_t>(s.get()); },
          state<AppState>);
  b->sync("obs_host", [](AppState& s) { return s.obs_state.copy()->host; }, state<AppState>);
  b->async("wait_ms", [](std::uint32_t ms, std::string tag) -> asio::awaitable<std::string> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await t.async_wait(asio::use_awaitable);
    co_return tag;
  }, arg<std::uint32_t>("ms"), arg<std::string>("tag"));
  // The co_return after the throw is never reached but makes the lambda a coroutine. Without it
  // the exception would leave the call itself instead of the awaited task.
  b->async("async_boom", []() -> asio::awaitable<void> {
    throw std::runtime_error("gone");
    co_return;
  });
  // An async binding also takes a plain function that returns its value directly, with nothing to
  // await.
  b->async("async_plain", [](bool v) { return !v; }, arg<bool>("v"));
  // Ends at once or after a hop through the runtime, with its tag or by throwing.
  b->async("async_echo", [](std::string tag, bool hop) -> asio::awaitable<std::string> {
    // The post suspends the coroutine and resumes it from the executor's queue, so what follows
    // runs as a separate piece of work. Without the hop it goes on without suspending.
    if (hop) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (tag == "throw") throw std::runtime_error(hop ? "thrown after a hop" : "thrown at once");
    co_return tag;
  }, arg<std::string>("tag"), arg<bool>("hop"));
  return b;
}

// How reply is read depends on the test. The decoding test parses it only for successes and wraps
// a failure's bare detail with rejected(); the async test parses it always, so its rejections are
// written as quoted JSON strings.
struct Case {
  const char* command;
  const char* args;  // the JSON object sent
  bool ok;
  const char* reply;  // JSON of the value, or the rejection text
};

// For "u8" and a detail D this gives: invalid args `v` for command `u8`: D. The key is fixed, so
// it does not fit commands whose arguments have other names.
std::string rejected(const char* cmd, const char* detail) {
  return std::string("invalid args `v` for command `") + cmd + "`: " + detail;
}

TEST(Dispatch, DecodesEachTypeFromEachJsonKind) {
  // Integer cases sit on both sides of a limit, such as 255 and 256 for u8. A number written with
  // a decimal point is refused for an integer even when whole (5.0), while a float takes an
  // integer. An absent key and null both give an empty optional, but null is refused for a plain
  // string.
  const Case cases[] = {
      {"text", R"({"v":"abc"})", true, R"("abc")"},
      {"text", R"({"v":5})", false, "invalid type: integer `5`, expected a string"},
      {"text", R"({"v":null})", false, "invalid type: null, expected a string"},
      {"flag", R"({"v":true})", true, "true"},
      {"flag", R"({"v":"true"})", false, "invalid type: string \"true\", expected a boolean"},
      {"u8", R"({"v":255})", true, "255"},
      {"u8", R"({"v":256})", false, "invalid value: integer `256`, expected u8"},
      {"u8", R"({"v":5.0})", false, "invalid type: floating point `5.0`, expected u8"},
      {"u8", R"({"v":-1})", false, "invalid value: integer `-1`, expected u8"},
      {"u16", R"({"v":65536})", false, "invalid value: integer `65536`, expected u16"},
      {"u32", R"({"v":4294967295})", true, "4294967295"},
      {"u32", R"({"v":3.0})", false, "invalid type: floating point `3.0`, expected u32"},
      {"u64", R"({"v":18446744073709551615})", true, "18446744073709551615"},
      {"u64", R"({"v":-1})", false, "invalid value: integer `-1`, expected u64"},
      {"i32", R"({"v":-2147483648})", true, "-2147483648"},
      {"i32", R"({"v":2147483648})", false, "invalid value: integer `2147483648`, expected i32"},
      {"i64", R"({"v":-9223372036854775808})", true, "-9223372036854775808"},
      {"i64", R"({"v":9223372036854775808})", false, "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", R"({"v":"1"})", false, "invalid type: string \"1\", expected i64"},
      {"f32", R"({"v":3})", true, "3.0"},
      {"f64", R"({"v":3})", true, "3.0"},
      {"f64", R"({"v":"3"})", false, "invalid type: string \"3\", expected f64"},
      {"opt", R"({})", true, "null"},
      {"opt", R"({"v":null})", true, "null"},
      {"opt", R"({"v":"x"})", true, R"("x")"},
      {"opt", R"({"v":5})", false, "invalid type: integer `5`, expected a string"},
      {"texts", R"({"v":["a","b"]})", true, R"(["a","b"])"},
      {"texts", R"({"v":["a",1]})", false, "invalid type: integer `1`, expected a string"},
      {"texts", R"({"v":"a"})", false, "invalid type: string \"a\", expected a sequence"},
      {"values", R"({"v":[1,"x",null]})", true, R"([1,"x",null])"},
      {"any", R"({"v":null})", true, "null"},
      {"any", R"({"v":{"k":[1]}})", true, R"({"k":[1]})"},
      {"point", R"({"v":{"x":1,"y":2,"extra":0}})", true, "12"},
      {"point", R"({"v":[3,4]})", true, "34"},
      {"point", R"({"v":{"x":1}})", false, "missing field `y`"},
      {"point", R"({"v":"p"})", false, "invalid type: string \"p\", expected struct Point"},
  };
  auto d = make_dispatcher(table());
  for (const auto& c : cases) {
    // Names the case in any failure below; the checks do not stop the loop, so one run reports all
    // wrong cases.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = call(d, c.command, nlohmann::json::parse(c.args));
    EXPECT_EQ(r.ok, c.ok);
    if (c.ok) { EXPECT_EQ(r.value, nlohmann::json::parse(c.reply)); }
    else { EXPECT_EQ(r.value, rejected(c.command, c.reply)); }
  }
}

TEST(Dispatch, MissingAndBytesPayloadsNameCommandAndKey) {
  auto d = make_dispatcher(table());
  EXPECT_EQ(call(d, "text").value, rejected("text", "command text missing required key v"));
  // An array has no keys, so it is reported like an absent key and not as a wrong type. A bytes
  // payload gets a text of its own.
  EXPECT_EQ(call(d, "text", nlohmann::json::array()).value, rejected("text", "command text missing required key v"));
  auto p = start(d, "text", std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(p->wait()->value,
            rejected("text", "command text expected a value for key v but the IPC call used a bytes payload"));
  // Only the first of two missing arguments is named.
  EXPECT_EQ(call(d, "two").value, "invalid args `first` for command `two`: command two missing required key first");
  // With first present, decoding gets as far as second and names that one.
  EXPECT_EQ(call(d, "two", {{"first", "a"}}).value,
            "invalid args `second` for command `two`: command two missing required key second");
}

TEST(Dispatch, MatchesNamesExactly) {
  auto d = make_dispatcher(table());
  // Covers case, spaces on either side, a shortened name, a lengthened one and the empty name.
  // Only handled is checked, with no wait for a reply.
  for (const char* name : {"Text", "TEXT", " text", "text ", "tex", "texts2", ""}) {
    auto p = start(d, name, nlohmann::json::object());
    EXPECT_FALSE(p->handled) << name;
  }
}

TEST(Dispatch, RepliesFollowTheResultType) {
  auto d = make_dispatcher(table());
  // A key the command does not declare is ignored, and a command without a result replies null.
  auto r = call(d, "nothing", {{"unrelated", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  r = call(d, "no");
  EXPECT_TRUE(r.ok);
  // A result of false is still a success: ok tells whether the command ran through, value what it
  // returned.
  EXPECT_EQ(r.value, false);
  r = call(d, "fails");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Not authenticated");
  r = call(d, "boom");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "command boom failed: boom");
}

TEST(Dispatch, InjectsTheOneManagedStateAndIgnoresItsKey) {
  auto states = std::make_shared<fw::StateRegistry>();
  auto app_state = AppState::create();
  states->manage<AppState>(app_state);
  auto d = make_dispatcher(table(), states);
  // The arguments carry keys that look like the state. They must neither replace the injected
  // object nor cause a rejection.
  auto r = call(d, "same_state", {{"state", 1}, {"appState", "x"}});
  EXPECT_EQ(r.value, reinterpret_cast<std::uintptr_t>(app_state.get()));
  EXPECT_EQ(call(d, "obs_host").value, "localhost");
}

TEST(Dispatch, AsyncCommandsDecodeInTheirTaskAndReplyInAnyOrder) {
  auto d = make_dispatcher(table());
  // The name matches, so the call counts as handled although ms is absent; the decoding error
  // arrives later through the reply.
  auto missing = start(d, "wait_ms", nlohmann::json{{"tag", "x"}});
  EXPECT_TRUE(missing->handled);
  auto slow = start(d, "wait_ms", nlohmann::json{{"ms", 300}, {"tag", "slow"}});
  auto fast = start(d, "wait_ms", nlohmann::json{{"ms", 1}, {"tag", "fast"}});
  EXPECT_EQ(missing->wait()->value, "invalid args `ms` for command `wait_ms`: command wait_ms missing required key ms");
  // The 250 ms bound is shorter than the slow command's 300 ms, so the later call has to be
  // answered without queueing behind the earlier one.
  ASSERT_EQ(fast->wait(std::chrono::milliseconds(250)).value().value, "fast");
  // A wait of zero only looks: the slow reply must not be there yet.
  EXPECT_EQ(slow->future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(slow->wait()->value, "slow");

  auto r = call(d, "async_boom");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "command async_boom failed: gone");
  EXPECT_EQ(call(d, "async_plain", {{"v", false}}).value, true);
}

// Every reply a call got, the thread of each, and the caller waiting for them.
struct Replies {
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::pair<Reply, std::thread::id>> got;

  // The sink keeps a pointer to this object, so the object must stay alive and in place until the
  // reply has come.
  fw::ReplySink sink() {
    return [this](bool ok, nlohmann::json v) {
      std::lock_guard lock(m);
      got.push_back({{ok, std::move(v)}, std::this_thread::get_id()});
      // Notifying under the lock keeps a waiter from returning, and perhaps destroying this
      // object, while the condition variable is still in use here.
      changed.notify_all();
    };
  }
  // Returns false after 60 s without n replies. More than n also satisfies it, which is why
  // callers then check for exactly one.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; });
  }
};

TEST(Dispatch, AsyncCommandsReplyOnceOffTheCallersThreadHoweverTheyEnd) {
  const Case cases[] = {
      {"async_echo", R"({"tag":"now","hop":false})", true, R"("now")"},
      {"async_echo", R"({"tag":"later","hop":true})", true, R"("later")"},
      {"async_echo", R"({"tag":"throw","hop":false})", false, R"("command async_echo failed: thrown at once")"},
      {"async_echo", R"({"tag":"throw","hop":true})", false, R"("command async_echo failed: thrown after a hop")"},
      {"async_plain", R"({"v":true})", true, "false"},
  };
  auto d = make_dispatcher(table());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Replies replies;
    // The dispatcher's own result says only that it took the call; the outcome comes through the
    // sink.
    ASSERT_TRUE(d(fw::make_invoke(nullptr, {}, c.command, nlohmann::json::parse(c.args), replies.sink())));
    ASSERT_TRUE(replies.wait_for(1));
    // The sink writes from another thread, so got is read under the same lock.
    std::lock_guard lock(replies.m);
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_EQ(replies.got[0].first.ok, c.ok);
    EXPECT_EQ(replies.got[0].first.value, nlohmann::json::parse(c.reply));
    EXPECT_NE(replies.got[0].second, std::this_thread::get_id());  // the caller (a window's loop) never runs the task
  }
}

// `threads` callers at once, `calls` each, call n sending make(n) (command,
// arguments); waits for a reply to every call.
std::vector<std::unique_ptr<Replies>> call_from_threads(
    const dispatch::Dispatcher& d, int threads, int calls,
    const std::function<std::pair<std::string, nlohmann::json>(int)>& make) {
  // The pointers keep each Replies at one address, which the sinks need, and let the vector hold a
  // type that cannot be moved because of its mutex.
  std::vector<std::unique_ptr<Replies>> replies;
  // All slots exist before the first thread starts, so the threads only read the vector and it
  // needs no lock.
  for (int i = 0; i < threads * calls; ++i) replies.push_back(std::make_unique<Replies>());
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) {
        // Gives every call its own number and slot: with 250 calls per thread, call 3 of thread 2
        // is 503.
        const int n = t * calls + i;
        auto [command, args] = make(n);
        d(fw::make_invoke(nullptr, {}, command, std::move(args), replies[n]->sink()));
      }
    });
  for (auto& c : callers) c.join();
  for (std::size_t n = 0; n < replies.size(); ++n) EXPECT_TRUE(replies[n]->wait_for(1)) << n;
  return replies;
}

TEST(Dispatch, ConcurrentAsyncCallsFromSeveralThreadsEachReachTheirOwnCallerOnce) {
  auto d = make_dispatcher(table());
  constexpr int kThreads = 4;
  constexpr int kCalls = 250;
  // Odd calls hop and even ones do not, mixing both ways to finish. The number sent as the tag
  // would expose a reply that reached another caller's slot.
  auto replies = call_from_threads(d, kThreads, kCalls, [](int n) {
    return std::pair{std::string("async_echo"), nlohmann::json{{"tag", std::to_string(n)}, {"hop", n % 2 == 1}}};
  });
  for (int n = 0; n < kThreads * kCalls; ++n) {
    std::lock_guard lock(replies[n]->m);
    ASSERT_EQ(replies[n]->got.size(), 1u) << n;
    EXPECT_TRUE(replies[n]->got[0].first.ok) << n;
    EXPECT_EQ(replies[n]->got[0].first.value, std::to_string(n));
  }
}

// A loop of its own, where an async_on binding starts its command.
struct OwnLoop {
  asio::io_context io{1};
  // Keeps run() from returning while the loop has nothing to do, as it is before the first command
  // is posted.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  // Members are initialised in the order they are declared, so the thread comes last: io and its
  // guard must exist before run() starts.
  std::thread thread{[this] { io.run(); }};
  ~OwnLoop() {
    // Dropping the guard lets run() return once the remaining work is done; joining first would
    // wait forever.
    guard.reset();
    thread.join();
  }
  bool here() { return io.get_executor().running_in_this_thread(); }
};

// Started on the loop and still there after a hop through its executor, or not.
TEST(Dispatch, AsyncOnStartsOnTheNamedExecutorAndEachCallerGetsItsOwnReplyOnce) {
  // Declared before the bindings and the dispatcher, so it is destroyed after them; the command
  // holds a reference to it.
  OwnLoop loop;
  auto b = std::make_shared<dispatch::Bindings>();
  auto on_loop = [&loop](auto job) {
    // The job gets the loop's executor as its argument, and this is what brings the coroutine back
    // to the loop after it suspends. The lambda is mutable so that the job it owns can be called
    // as non-const.
    asio::post(loop.io, [job = std::move(job), ex = asio::any_io_executor(loop.io.get_executor())]() mutable { job(ex); });
  };
  b->async_on(on_loop, "where", [&loop](std::string tag) -> asio::awaitable<std::string> {
    // Taken before the first suspension, so it records where the command started and not where it
    // resumed.
    const bool started_there = loop.here();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return tag + (started_there && loop.here() ? " on the loop" : " elsewhere");
  }, arg<std::string>("tag"));
  auto d = make_dispatcher(b);
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  auto replies = call_from_threads(d, kThreads, kCalls, [](int n) {
    return std::pair{std::string("where"), nlohmann::json{{"tag", std::to_string(n)}}};
  });
  for (int n = 0; n < kThreads * kCalls; ++n) {
    std::lock_guard lock(replies[n]->m);
    ASSERT_EQ(replies[n]->got.size(), 1u) << n;
    EXPECT_EQ(replies[n]->got[0].first.value, std::to_string(n) + " on the loop");
    // The reply is delivered on the loop's thread as well.
    EXPECT_EQ(replies[n]->got[0].second, loop.thread.get_id()) << n;
  }
}

// An awaitable command starts on the commands' thread and after it suspends
// goes on on a worker of the runtime: while it waits, the next command is
// answered.
TEST(Dispatch, AnAwaitableCommandWaitsOnTheRuntimeNotOnTheCommandsThreads) {
  // Hands the timer's address from the command's thread to the test, and being non-null also
  // signals that the command has started.
  std::atomic<asio::steady_timer*> parked{nullptr};
  auto b = std::make_shared<dispatch::Bindings>();
  b->sync("quick", [] { return true; });
  b->async("parked", [&parked]() -> asio::awaitable<std::string> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::minutes(1));
    // The timer lives in the coroutine's frame, so the address holds while the command is
    // suspended.
    parked = &timer;
    // With as_tuple the cancellation comes back as a value instead of an exception, so the command
    // goes on to report where it resumed.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    const bool on_runtime = fw::Runtime::global().io().get_executor().running_in_this_thread();
    co_return std::string(on_runtime ? "resumed on the runtime" : "resumed elsewhere");
  });
  auto d = make_dispatcher(b);
  auto waiting = start(d, "parked", nlohmann::json::object());
  ASSERT_TRUE(eventually([&] { return parked.load() != nullptr; }));
  // The parked command still has up to a minute to wait, so an answer here means it does not block
  // the next one.
  EXPECT_EQ(call(d, "quick").value, true);
  asio::post(fw::Runtime::global().executor(), [&parked] { parked.load()->cancel(); });
  // Thirty seconds is less than the timer's minute, so a reply in time comes from the cancel and
  // not from the timer running out.
  auto r = waiting->wait(std::chrono::seconds(30));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "resumed on the runtime");
}

// A call made on a worker of the runtime (the driver reads its input there)
// is answered like any other, once.
TEST(Dispatch, AsyncCallsMadeOnAWorkerAreAnswered) {
  auto d = make_dispatcher(table());
  constexpr int kCalls = 50;
  std::vector<std::unique_ptr<Replies>> replies;
  for (int i = 0; i < kCalls; ++i) replies.push_back(std::make_unique<Replies>());
  // All 50 calls are made inside one handler, so this worker does not return to the runtime's
  // queue between them.
  asio::post(fw::Runtime::global().executor(), [&] {
    for (int n = 0; n < kCalls; ++n) {
      nlohmann::json args = {{"tag", std::to_string(n)}, {"hop", n % 2 == 1}};
      d(fw::make_invoke(nullptr, {}, "async_echo", std::move(args), replies[n]->sink()));
    }
  });
  for (int n = 0; n < kCalls; ++n) {
    ASSERT_TRUE(replies[n]->wait_for(1)) << n;
    std::lock_guard lock(replies[n]->m);
    ASSERT_EQ(replies[n]->got.size(), 1u) << n;
    EXPECT_EQ(replies[n]->got[0].first.value, std::to_string(n));
  }
}

TEST(Dispatch, BindingANameTwiceIsRefused) {
  dispatch::Bindings b;
  b.sync("x", [] {});
  // The second binding throws while the table is being built, so neither command can silently hide
  // the other.
  EXPECT_THROW(b.sync("x", [] {}), std::logic_error);
}

}  // namespace
}  // namespace corvane::testing
