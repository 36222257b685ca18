// The dispatcher's decoding, matching, injection and replies.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "invoke_helpers.hpp"
#include "records/declare.hpp"
#include "state/app_state.hpp"

namespace corvane::testing {
namespace {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
inline auto json_mapping(records::tag<Point>) {
  using namespace records::declare;
  return record<Point>("Point", key_style::snake_case, field("x", &Point::x), field("y", &Point::y));
}

using dispatch::arg;
using dispatch::state;
namespace asio = boost::asio;

template <class T>
T echo(T v) {
  return v;
}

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
  b->sync("point", [](Point p) { return p.x * 10 + p.y; }, arg<Point>("v"));
  b->sync("two", [](std::string, std::string) { return true; }, arg<std::string>("first"), arg<std::string>("second"));
  b->sync("nothing", [] {});
  b->sync("no", [] { return false; });
  b->sync("boom", []() -> bool { throw std::runtime_error("boom"); });
  b->sync("fails", []() -> std::expected<void, std::string> { return std::unexpected("Not authenticated"); });
  b->sync("same_state", [](std::shared_ptr<AppState> s) { return reinterpret_cast<std::uintptr_t>(s.get()); },
          state<AppState>);
  b->sync("obs_host", [](AppState& s) { return s.obs_state.copy()->host; }, state<AppState>);
  b->async("wait_ms", [](std::uint32_t ms, std::string tag) -> asio::awaitable<std::string> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await t.async_wait(asio::use_awaitable);
    co_return tag;
  }, arg<std::uint32_t>("ms"), arg<std::string>("tag"));
  b->async("async_boom", []() -> asio::awaitable<void> {
    throw std::runtime_error("gone");
    co_return;
  });
  b->async("async_plain", [](bool v) { return !v; }, arg<bool>("v"));
  return b;
}

struct Case {
  const char* command;
  const char* args;  // the JSON object sent
  bool ok;
  const char* reply;  // JSON of the value, or the rejection text
};

std::string rejected(const char* cmd, const char* detail) {
  return std::string("invalid args `v` for command `") + cmd + "`: " + detail;
}

TEST(Dispatch, DecodesEachTypeFromEachJsonKind) {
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
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = call(d, c.command, nlohmann::json::parse(c.args));
    EXPECT_EQ(r.ok, c.ok);
    if (c.ok) EXPECT_EQ(r.value, nlohmann::json::parse(c.reply));
    else EXPECT_EQ(r.value, rejected(c.command, c.reply));
  }
}

TEST(Dispatch, MissingAndBytesPayloadsNameCommandAndKey) {
  auto d = make_dispatcher(table());
  EXPECT_EQ(call(d, "text").value, rejected("text", "command text missing required key v"));
  EXPECT_EQ(call(d, "text", nlohmann::json::array()).value, rejected("text", "command text missing required key v"));
  auto p = start(d, "text", std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(p->wait()->value,
            rejected("text", "command text expected a value for key v but the IPC call used a bytes payload"));
  // Only the first of two missing arguments is named.
  EXPECT_EQ(call(d, "two").value, "invalid args `first` for command `two`: command two missing required key first");
  EXPECT_EQ(call(d, "two", {{"first", "a"}}).value,
            "invalid args `second` for command `two`: command two missing required key second");
}

TEST(Dispatch, MatchesNamesExactly) {
  auto d = make_dispatcher(table());
  for (const char* name : {"Text", "TEXT", " text", "text ", "tex", "texts2", ""}) {
    auto p = start(d, name, nlohmann::json::object());
    EXPECT_FALSE(p->handled) << name;
  }
}

TEST(Dispatch, RepliesFollowTheResultType) {
  auto d = make_dispatcher(table());
  auto r = call(d, "nothing", {{"unrelated", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  r = call(d, "no");
  EXPECT_TRUE(r.ok);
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
  auto r = call(d, "same_state", {{"state", 1}, {"appState", "x"}});
  EXPECT_EQ(r.value, reinterpret_cast<std::uintptr_t>(app_state.get()));
  EXPECT_EQ(call(d, "obs_host").value, "localhost");
}

TEST(Dispatch, AsyncCommandsDecodeInTheirTaskAndReplyInAnyOrder) {
  auto d = make_dispatcher(table());
  auto missing = start(d, "wait_ms", nlohmann::json{{"tag", "x"}});
  EXPECT_TRUE(missing->handled);
  auto slow = start(d, "wait_ms", nlohmann::json{{"ms", 300}, {"tag", "slow"}});
  auto fast = start(d, "wait_ms", nlohmann::json{{"ms", 1}, {"tag", "fast"}});
  EXPECT_EQ(missing->wait()->value, "invalid args `ms` for command `wait_ms`: command wait_ms missing required key ms");
  ASSERT_EQ(fast->wait(std::chrono::milliseconds(250)).value().value, "fast");
  EXPECT_EQ(slow->future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(slow->wait()->value, "slow");

  auto r = call(d, "async_boom");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "command async_boom failed: gone");
  EXPECT_EQ(call(d, "async_plain", {{"v", false}}).value, true);
}

TEST(Dispatch, BindingANameTwiceIsRefused) {
  dispatch::Bindings b;
  b.sync("x", [] {});
  EXPECT_THROW(b.sync("x", [] {}), std::logic_error);
}

}  // namespace
}  // namespace corvane::testing
