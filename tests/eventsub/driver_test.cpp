// A live redemption and a raid through the headless driver: the fake Twitch
// program (Helix and EventSub in one process) and the fake Hue bridge.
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

// Follows redemptions and a raid from the fake Twitch program through the driver to the fake
// bridge, Helix and the raid history file. The settings are written first, then the sign-in is
// restored, the bridge credentials set and EventSub started; events are sent only once both
// subscriptions are in. Each check reads what a fake recorded or what is on disk, polling where
// the work goes on in the background. The repeated redemption must leave no trace of its second
// delivery in the light changes or the fulfilments.
TEST(DriverEventSub, ARedemptionDeliveredTwiceChangesTheLightsOnceAndARaidIsRecorded) {
  const corvane::testing::TempDir dir;
  const fs::path& root = dir.path;
  fs::create_directories(root / "data" / "corvane");
  // Scenes abc123 and def456 are the fake bridge's own.
  std::ofstream(root / "data" / "corvane" / "settings.json") << R"({
    "twitch":{"access_token":"tok","user_id":"1","user_name":"Amy"},
    "smart_home_configs":[{"reward_id":"r1","reward_title":"Lights","hue_scene_id":"abc123","hue_group_id":"1",
                           "auto_fulfill":true,"duration_seconds":1,"return_scene_id":"def456"},
                          {"reward_id":"r2","reward_title":"Lights back","hue_scene_id":"def456","hue_group_id":"1",
                           "auto_fulfill":true,"duration_seconds":1,"return_scene_id":"abc123"}]})";

  corvane::testing::EventSubFakes fakes(FAKE_TWITCH, FAKE_HUE);
  auto& twitch = fakes.twitch;
  auto& hue = fakes.hue;
  const json& bridge = fakes.bridge;
  {
    // The driver lives in this block, so it is gone before the fakes are finished and its folder
    // is removed.
    DriverSession driver(CORVANE_DRIVER, root, fakes.driver_args());
    ASSERT_EQ(driver.call("restore_twitch")["ok"]["user_id"], "1");
    ASSERT_TRUE(driver.call("hue_set_credentials", {{"bridgeIp", bridge["bridge"]}, {"username", "key"}})
                    .contains("ok"));
    auto started = driver.call("start_eventsub");
    // The answer's id is compared with itself, so what this fixes is ok being true and no other
    // member being present.
    EXPECT_EQ(started, (json{{"id", started["id"]}, {"ok", true}}));
    ASSERT_TRUE(eventually([&] { return driver.call("is_eventsub_connected")["ok"] == true; }));
    // Asks the fake for its requests anew on each call, which lets eventually() poll it.
    auto subscription_posts = [&] {
      json out = json::array();
      for (auto& r : requests(twitch))
        if (r["path"] == "/helix/eventsub/subscriptions") out.push_back(r);
      return out;
    };
    ASSERT_TRUE(eventually([&] { return subscription_posts().size() == 2; }));

    const json redemption{{"id", "e1"}, {"reward_id", "r1"}, {"reward_title", "Lights"}, {"user_name", "Viewer"},
                          {"message_id", "m1"}};
    // The same line goes out twice with the same message_id, m1, and redemption id, e1. Each pass
    // waits for the fake to report the sending.
    for (int i = 0; i < 2; ++i) {
      twitch.write_line("redemption " + redemption.dump());
      next_json(twitch, [](const json& j) { return j.contains("sent"); });
    }
    twitch.write_line("raid " + json{{"from_id", "9"}, {"from_name", "Raider"}, {"viewers", 42}}.dump());
    next_json(twitch, [](const json& j) { return j.contains("sent"); });

    // Keeps the scene changes of group 1 in order. The "key" in the path is the username given to
    // hue_set_credentials.
    auto scene_puts = [&] {
      json out = json::array();
      for (auto& r : requests(hue))
        if (r["method"] == "PUT" && r["path"] == "/api/key/groups/1/action") out.push_back(json::parse(r["body"].get<std::string>()));
      return out;
    };
    // The first redemption gives two changes: abc123 at once and def456 when its duration of one
    // second is over.
    ASSERT_TRUE(eventually([&] { return scene_puts().size() == 2; }));
    // The marker: a redemption of a reward that changes the lights the other
    // way round, once the first has returned. A second change or return of
    // the first comes before the marker's own return, and unlike it.
    twitch.write_line("redemption " + json{{"id", "e2"}, {"reward_id", "r2"}, {"reward_title", "Lights back"},
                                           {"user_name", "Viewer"}, {"message_id", "m2"}}.dump());
    next_json(twitch, [](const json& j) { return j.contains("sent"); });
    // Waits for at least four, so an extra change fails the exact comparison instead of going
    // unseen. A second run of the first redemption would put another abc123 or def456 before the
    // final abc123.
    ASSERT_TRUE(eventually([&] { return scene_puts().size() >= 4; }));
    EXPECT_EQ(scene_puts(), json::array({{{"scene", "abc123"}}, {{"scene", "def456"}}, {{"scene", "def456"}},
                                         {{"scene", "abc123"}}}));

    const auto helix = requests(twitch);
    std::vector<std::string> types, patches;
    for (auto& r : helix) {
      if (r["path"] == "/helix/eventsub/subscriptions") types.push_back(json::parse(r["body"].get<std::string>())["type"]);
      // Query and body are joined into one string, so the redemption's id and the new status can
      // be checked together.
      if (r["method"] == "PATCH") patches.push_back(r["query"].get<std::string>() + " " + r["body"].get<std::string>());
    }
    EXPECT_EQ(types, (std::vector<std::string>{"channel.channel_points_custom_reward_redemption.add", "channel.raid"}));
    // One fulfilment for each redemption, e1 then e2; three would mean the repeated delivery was
    // fulfilled again.
    ASSERT_EQ(patches.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_NE(patches[i].find(i == 0 ? "id=e1" : "id=e2"), std::string::npos) << patches[i];
      EXPECT_TRUE(patches[i].ends_with(R"( {"status":"FULFILLED"})")) << patches[i];
    }

    json history;
    // The file may be absent or half written when read. Parsing without exceptions then gives a
    // discarded value, which is not an object, so the poll goes on; a missing "incoming" reads as
    // null, which counts as empty.
    ASSERT_TRUE(eventually([&] {
      std::ifstream in(root / "data" / "corvane" / "raid_history.json");
      history = json::parse(in, nullptr, false);
      return history.is_object() && !history["incoming"].empty();
    }));
    EXPECT_EQ(history["incoming"][0]["viewerCount"], 42);
    EXPECT_EQ(history["incoming"][0]["displayName"], "Raider");
  }
  twitch.finish();
  hue.finish();
  fs::remove_all(root);
}

}  // namespace
