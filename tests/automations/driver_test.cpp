// An automation and an event hook through the headless driver (the real back
// end) against the fake OBS and the fake Hue bridge, in temporary folders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fakes/hue_bridge.hpp"
#include "fakes/obs_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Root = corvane::testing::TempDir;

// Speaks the driver's line protocol: one JSON command per line with a rising id, and an answer
// carrying the same id. Calls run one at a time, so last_id_ needs no lock.
class Driver {
 public:
  explicit Driver(const std::filesystem::path& root)
      : child_(CORVANE_DRIVER, {}, corvane::testing::home_env(root), {"DISPLAY"}) {}
  json call(const std::string& cmd, json args = json::object()) {
    const int id = ++last_id_;
    child_.write_line(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    auto line = child_.wait_line([&](const std::string& l) {
      // Parses without exceptions: a line that is not JSON gives a value that is no object and is
      // skipped, as is any JSON line with another id or none.
      auto j = json::parse(l, nullptr, false);
      return j.is_object() && j.value("id", -1) == id;
    });
    // When no matching line comes, the result is a null value rather than an exception, so the
    // check at the call site reports it.
    return line ? json::parse(*line) : json(nullptr);
  }
  std::string finish() { return child_.finish().err; }

 private:
  Interactive child_;
  int last_id_ = 0;
};

TEST(AutomationsDriver, RunsAnAutomationWithATimedSwitchAndTestsAHook) {
  Root root;
  fakes::ObsServer obs;
  std::mutex mutex;
  std::condition_variable switched;
  std::string program = "Main";
  std::vector<std::pair<std::string, Clock::time_point>> switches;
  obs.handler("GetCurrentProgramScene", [&](const json&) {
    std::lock_guard lock(mutex);
    return fakes::ObsReply::ok({{"currentProgramSceneName", program}});
  });
  // Stores the scene and the time of each switch under one lock, then wakes the test. The times
  // later show how long the scene stayed.
  obs.handler("SetCurrentProgramScene", [&](const json& d) {
    std::lock_guard lock(mutex);
    program = d.value("sceneName", "");
    switches.emplace_back(program, Clock::now());
    switched.notify_all();
    return fakes::ObsReply::ok();
  });
  obs.reply("GetSceneList", fakes::ObsReply::ok({{"currentProgramSceneName", "Main"},
                                                 {"scenes", {{{"sceneName", "BRB"}}, {{"sceneName", "Main"}}}}}));
  // Makes every media action fail with a known code and text, which the hook test near the end
  // expects to get back.
  obs.reply("TriggerMediaInputAction", fakes::ObsReply::fail(600, "No source was found"));
  fakes::HueBridge bridge;
  bridge.add_user("u1");

  Driver driver(root.path);
  ASSERT_EQ(driver.call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", obs.port()}, {"password", nullptr}}}})["ok"],
            true);
  ASSERT_EQ(driver.call("hue_set_credentials", {{"bridgeIp", bridge.address()}, {"username", "u1"}})["ok"], nullptr);
  // Drops the requests made while pairing, so the count of one further down covers the automation
  // alone.
  bridge.clear_requests();
  // The switch lasts one second, but the steps after it need only about 100 ms of waiting. The run
  // can therefore finish while the return to "Main" is still to come.
  const json automation = {
      {"id", "a1"},
      {"enabled", true},
      {"name", "BRB"},
      {"steps",
       {{{"id", "s1"}, {"action_type", "switch_scene"}, {"config", {{"scene_name", "BRB"}, {"duration_seconds", 1}}}},
        {{"id", "s2"}, {"action_type", "set_light_brightness"}, {"config", {{"light_id", "1"}, {"brightness", 100}}}},
        {{"id", "s3"}, {"action_type", "wait"}, {"config", {{"wait_ms", 100}}}}}}};
  ASSERT_EQ(driver.call("save_automation", {{"automation", automation}})["ok"]["automations"][0]["id"], "a1");
  // Connecting sends requests of its own, so the comparison starts from this count.
  const auto before = obs.requests().size();

  // The id is 4 because three calls came before it: connect, credentials and save. Another call
  // added above changes this number.
  EXPECT_EQ(driver.call("run_automation", {{"automationId", "a1"}}), (json{{"id", 4}, {"ok", nullptr}}));
  {
    // The fake logs a request before its handler runs, so the handler's record is what ends the wait.
    std::unique_lock lock(mutex);
    // The predicate looks at the record itself, so a return that happened before the wait began is
    // not missed. Five seconds is only the upper limit.
    ASSERT_TRUE(switched.wait_for(lock, 5000ms, [&] { return switches.size() >= 2; }));
  }
  std::vector<json> sent;
  auto all = obs.requests();
  // Copies the type and the data alone and leaves out any other fields of the request. A request
  // without data becomes null, which is how the scene read is expected below.
  for (auto i = before; i < all.size(); ++i)
    sent.push_back({{"requestType", all[i]["requestType"]}, {"requestData", all[i].value("requestData", json())}});
  // The current scene is read before the first switch, because that answer, "Main", is where the
  // timed switch has to return.
  EXPECT_EQ(sent, (std::vector<json>{{{"requestType", "GetCurrentProgramScene"}, {"requestData", nullptr}},
                                     {{"requestType", "SetCurrentProgramScene"}, {"requestData", {{"sceneName", "BRB"}}}},
                                     {{"requestType", "SetCurrentProgramScene"}, {"requestData", {{"sceneName", "Main"}}}}}));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(switches.size(), 2u);
    // Allows 50 ms less than the full second, since the times are taken when the requests arrive
    // and not when the driver sent them.
    EXPECT_GE(switches[1].second - switches[0].second, 950ms);  // the return waits its second
  }
  auto requests = bridge.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/api/u1/lights/1/state");
  // A brightness of 100 is a percentage and becomes 254, the top of the bridge's scale. The same
  // request also turns the light on.
  EXPECT_EQ(json::parse(requests[0].body), (json{{"bri", 254}, {"on", true}}));

  EXPECT_EQ(driver.call("run_automation", {{"automationId", "nope"}})["err"], "Automation 'nope' not found or disabled");

  const json hook = {{"id", "h1"},           {"enabled", true},          {"name", "Horn"},
                     {"event_type", "raid"}, {"action_type", "play_sound"}, {"action_config", {{"source_name", "Horn"}}}};
  ASSERT_TRUE(driver.call("save_event_hook", {{"hook", hook}})["ok"].contains("hooks"));
  EXPECT_EQ(driver.call("test_event_hook", {{"hookId", "h1"}})["err"], "OBS error (600): No source was found");

  // Ends the child before looking at its error stream, so the text is complete. The step count of
  // 3 includes the wait.
  const auto err = driver.finish();
  EXPECT_NE(err.find("🤖 [Automations] Running automation 'BRB' (3 steps)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("✅ [Automations] Automation 'BRB' completed\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace corvane::testing
