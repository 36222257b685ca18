/*
 * Each test starts from cleared reward, queue and registry state, with every command reached
 * through a dispatcher that holds the signed-in app state. Redemptions are dated relative to the
 * member now, which the poll clock also returns, so an age in a test is exact and does not drift
 * while it runs. A scene switch travels from the dispatcher or a poll through the queue to the OBS
 * fake, whose handlers record it in program and switches under obs_mutex. A test calls connect_obs
 * first if it wants switches to arrive there.
 */
#pragma once
// Scene-switch and smart-home redemptions against the fake Helix, the
// in-process OBS fake (which keeps its program scene) and the Hue fake, with
// the commands bound to a dispatcher and durations counted in short seconds.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/obs/obs_commands.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/reward_configs.hpp"
#include "commands/twitch/reward_polls.hpp"
#include "commands/twitch/scene_switch.hpp"
#include "commands/twitch/smart_home.hpp"
#include "fakes/hue_bridge.hpp"
#include "fakes/obs_server.hpp"
#include "hue/config.hpp"
#include "invoke_helpers.hpp"
#include "log_lines.hpp"
#include "twitch_test_support.hpp"

namespace corvane::commands {
void bind_twitch(dispatch::Bindings&);
}

namespace corvane::twitch::testing {

using nlohmann::json;
using namespace std::chrono_literals;

class RedemptionTest : public TwitchTest {
 protected:
  void SetUp() override {
    TwitchTest::SetUp();
    reset_reward_configs();
    reset_scene_switch_state();
    reset_smart_home_state();
    scene_switch_processed_ids().clear();
    redemption_registry().clear();
    // A configured second lasts 20 ms from here on, so a duration of 5 is over after about 100 ms.
    // TearDown puts the real 1000 ms back.
    set_duration_second(kSecond);
    now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // The clock reads now at each call, so a test that changes the member moves the poll's time
    // with it. The lambda holds this, which is why TearDown must remove it before the fixture is
    // destroyed.
    set_poll_clock([this] { return now; });
    obs.handler("GetCurrentProgramScene", [this](const json&) {
      std::lock_guard lock(obs_mutex);
      return fakes::ObsReply::ok({{"currentProgramSceneName", program}});
    });
    // Each request is appended, repeats included, so switches shows the order and number of the
    // switches and not just the last scene.
    obs.handler("SetCurrentProgramScene", [this](const json& d) {
      std::lock_guard lock(obs_mutex);
      program = d.value("sceneName", "");
      switches.push_back(program);
      return fakes::ObsReply::ok();
    });
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_twitch(*b);
    auto states = std::make_shared<fw::StateRegistry>();
    states->manage<AppState>(state);
    dispatcher.emplace(corvane::testing::make_dispatcher(b, states));
    sign_in();
  }
  void TearDown() override {
    // Nothing of this test may still run into the next one.
    EXPECT_TRUE(eventually([] { return !scene_queue_processor_running(); }));
    (void)run(obs::obs_close_connection());
    set_poll_clock(nullptr);
    // SetUp installs no steady clock. This drops one that a test may have set for itself.
    set_steady_clock(nullptr);
    set_duration_second(1000ms);
    reset_scene_switch_state();
    reset_smart_home_state();
    reset_reward_configs();
    TwitchTest::TearDown();
  }

  corvane::testing::Reply call(const std::string& name, json args = json::object()) {
    return corvane::testing::call(*dispatcher, name, std::move(args));
  }
  json ok(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value;
    return r.value;
  }
  // An error that is plain text comes back without JSON quotes, and an error of another shape as
  // its dump, so a test can compare or search a string in both cases.
  std::string rejected(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << ": " << r.value;
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  // A failed assertion in here returns from this helper alone, and the calling test goes on.
  void connect_obs(const std::string& on_air = "Scene") {
    {
      // The inner scope releases the mutex before the connection is made. The OBS handlers lock
      // the same non-recursive mutex, so holding it across run could block them.
      std::lock_guard lock(obs_mutex);
      program = on_air;
    }
    auto r = run(obs::connect_obs({"127.0.0.1", obs.port(), std::nullopt}, state));
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<std::string> obs_switches() {
    std::lock_guard lock(obs_mutex);
    return switches;
  }
  std::string on_air() {
    std::lock_guard lock(obs_mutex);
    return program;
  }

  // A null target leaves the choice of scene to the text the viewer enters.
  json scene_config(const std::string& id, json target, bool auto_fulfill, json duration, json return_scene = nullptr) {
    return {{"reward_id", id},    {"reward_title", "Title " + id},   {"target_scene", target},
            {"auto_fulfill", auto_fulfill}, {"duration_seconds", duration}, {"return_scene", return_scene}};
  }
  void register_scene(const std::string& id, json target, bool auto_fulfill, json duration,
                      json return_scene = nullptr) {
    ASSERT_TRUE(call("register_scene_switch_reward",
                     {{"config", scene_config(id, target, auto_fulfill, duration, return_scene)}})
                    .ok);
  }
  json queue_status() { return ok("get_scene_switch_queue_status"); }

  // A negative ago dates the redemption ahead of the poll clock. The result is the new
  // redemption's id.
  std::string redeem(const std::string& reward_id, const std::string& user, std::chrono::nanoseconds ago,
                     std::optional<std::string> input = std::nullopt, std::string status = "UNFULFILLED") {
    auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now - ago);
    return helix.add_redemption({"", reward_id, user, std::move(input), std::move(status),
                                 fakes::TwitchHelix::helix_time(at, 3)});
  }
  std::vector<fakes::HelixRecord> patches() {
    std::vector<fakes::HelixRecord> out;
    for (const auto& r : helix.helix_requests())
      if (r.method == "PATCH") out.push_back(r);
    return out;
  }
  void helix_down() { net::set_endpoint(kHelixEndpoint, "http://127.0.0.1:1"); }

  // At this length kForever comes to 100000 times 20 ms, which is 2000 seconds.
  static constexpr auto kSecond = 20ms;
  // Longer than any wait of a test: a switch of this length only ends early.
  static constexpr std::uint32_t kForever = 100000;
  fakes::ObsServer obs;
  // Guards program and switches, which the OBS handlers write while the test reads them.
  std::mutex obs_mutex;
  std::string program;
  std::vector<std::string> switches;
  // Empty until SetUp has the bindings and the state registry it is built from.
  std::optional<dispatch::Dispatcher> dispatcher;
  Instant now;
  corvane::testing::LogLines lines{"corvane_pro_lib::commands::twitch"};
};

}  // namespace corvane::twitch::testing
