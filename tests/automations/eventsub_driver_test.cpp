// The EventSub road through the headless driver: a redemption of a mapped
// reward runs its automation, an unmapped one the matching redemption hook,
// and a raid of 12 a raid hook with min_viewers 10. Each automation switches
// one light of the fake bridge, so the bridge's log tells which ran.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/driver_session.hpp"
#include "support/program_lines.hpp"
#include "support/subprocess.hpp"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using corvane::testing::DriverSession;
using corvane::testing::Interactive;
using namespace std::chrono_literals;

using corvane::testing::eventually;
using corvane::testing::next_json;
using corvane::testing::requests;

// Builds an automation with a single step that sets one light to a fixed state. Despite the name,
// passing false for the last argument makes it switch the light off.
json light_on(const std::string& id, const std::string& light, bool on) {
  return {{"id", id},
          {"enabled", true},
          {"name", "Light " + light},
          {"steps", {{{"id", "s"}, {"action_type", "toggle_light"}, {"config", {{"light_id", light}, {"enabled", on}}}}}}};
}

// Builds a hook whose action is to run a stored automation. The id serves as the name too, and the
// filter decides which events of the type count.
json run_hook(const std::string& id, const std::string& type, json filter, const std::string& automation) {
  return {{"id", id},         {"enabled", true},         {"name", id},
          {"event_type", type}, {"event_filter", filter}, {"action_type", "run_automation"},
          {"action_config", {{"automation_id", automation}}}};
}

TEST(EventSubAutomations, MappedRewardsRunTheirAutomationOthersAndRaidsTheirHooks) {
  const corvane::testing::TempDir dir;
  const fs::path& root = dir.path;
  // The settings must be on disk before the driver starts, as the sign-in is restored from them.
  // The temporary stream closes at the end of its statement, which flushes the text.
  fs::create_directories(root / "data" / "corvane");
  std::ofstream(root / "data" / "corvane" / "settings.json")
      << R"({"twitch":{"access_token":"tok","user_id":"1","user_name":"Amy"}})";

  corvane::testing::EventSubFakes fakes(FAKE_TWITCH, FAKE_HUE);
  auto& twitch = fakes.twitch;
  auto& hue = fakes.hue;
  const json& bridge = fakes.bridge;
  {
    // The inner scope ends the driver session before the two fakes are told to finish, so it does
    // not lose its servers while still running.
    DriverSession driver(CORVANE_DRIVER, root, fakes.driver_args());
    ASSERT_EQ(driver.call("restore_twitch")["ok"]["user_id"], "1");
    ASSERT_TRUE(driver.call("hue_set_credentials", {{"bridgeIp", bridge["bridge"]}, {"username", "key"}})
                    .contains("ok"));
    // Each automation has a light of its own, so the number in a request's path names the
    // automation: 1 for the mapping, 2 for the redemption hook, 10 for the raid.
    for (const auto& a : {light_on("mapped", "1", true), light_on("by-hook", "2", true), light_on("raid", "10", false)})
      ASSERT_TRUE(driver.call("save_automation", {{"automation", a}}).contains("ok"));
    ASSERT_EQ(driver.call("save_automation_reward_mapping", {{"rewardId", "r1"}, {"automationId", "mapped"}})["ok"],
              nullptr);
    // The first hook has an empty filter and would accept the mapped reward too, so light 1 alone
    // proves that a mapping goes before hooks. The third hook wants 13 viewers and must stay quiet
    // at 12; if it ran, light 2 would be switched again.
    for (const auto& h : {run_hook("redeemed", "redemption", json::object(), "by-hook"),
                          run_hook("raided", "raid", {{"min_viewers", 10}}, "raid"),
                          run_hook("big raid", "raid", {{"min_viewers", 13}}, "by-hook")})
      ASSERT_TRUE(driver.call("save_event_hook", {{"hook", h}}).contains("ok"));

    ASSERT_EQ(driver.call("start_eventsub")["ok"], true);
    // Starting only begins the connection, so the state is polled until it reports connected.
    ASSERT_TRUE(eventually([&] { return driver.call("is_eventsub_connected")["ok"] == true; }));
    // Counts the requests to the subscription path; each comparison adds 1 or 0.
    auto subscriptions = [&] {
      int n = 0;
      for (auto& r : requests(twitch)) n += r["path"] == "/helix/eventsub/subscriptions";
      return n;
    };
    // Both subscriptions must have been asked for before an event is sent, or the first event
    // could come too early to be delivered.
    ASSERT_TRUE(eventually([&] { return subscriptions() == 2; }));

    auto light_puts = [&] {
      std::vector<std::pair<std::string, json>> out;
      // Keeps only the changes to lights, so reads and the pairing traffic do not disturb the
      // counts below.
      for (auto& r : requests(hue)) {
        const std::string path = r["path"];
        if (r["method"] == "PUT" && path.starts_with("/api/key/lights/"))
          out.emplace_back(path, json::parse(r["body"].get<std::string>()));
      }
      return out;
    };
    // One event at a time, each waited for, so the log's order is the events'.
    twitch.write_line("redemption " + json{{"id", "e1"}, {"reward_id", "r1"}, {"reward_title", "Mapped"},
                                           {"user_name", "Viewer"}, {"message_id", "m1"}}.dump());
    // Takes the fake's confirmation off its output before going on, so the next wait does not
    // match an older line.
    next_json(twitch, [](const json& j) { return j.contains("sent"); });
    ASSERT_TRUE(eventually([&] { return light_puts().size() == 1; }));
    // No mapping exists for "r9", so this redemption falls through to the hook and switches light
    // 2.
    twitch.write_line("redemption " + json{{"id", "e2"}, {"reward_id", "r9"}, {"reward_title", "Other"},
                                           {"user_name", "Viewer"}, {"message_id", "m2"}}.dump());
    next_json(twitch, [](const json& j) { return j.contains("sent"); });
    ASSERT_TRUE(eventually([&] { return light_puts().size() == 2; }));
    // Twelve viewers pass the limit of 10 and miss the limit of 13, so exactly one of the two raid
    // hooks applies.
    twitch.write_line("raid " + json{{"from_id", "9"}, {"from_name", "Raider"}, {"viewers", 12}}.dump());
    next_json(twitch, [](const json& j) { return j.contains("sent"); });
    ASSERT_TRUE(eventually([&] { return light_puts().size() == 3; }));

    // Compares the whole list, so an extra run by a hook that should not have matched fails the
    // test as well as a missing or misplaced one.
    EXPECT_EQ(light_puts(), (std::vector<std::pair<std::string, json>>{
                                {"/api/key/lights/1/state", {{"on", true}}},
                                {"/api/key/lights/2/state", {{"on", true}}},
                                {"/api/key/lights/10/state", {{"on", false}}}}));
  }
  twitch.finish();
  hue.finish();
  fs::remove_all(root);
}

}  // namespace
