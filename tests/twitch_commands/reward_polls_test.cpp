// The scene-switch and smart-home polls against the fake Helix: selection by
// age and by what was taken up, fulfilment, stale rewards, the bounded sets,
// and the background loop's two kinds.
#include <fstream>
#include <set>

#include "hue/hue.hpp"

#include "redemption_fixture.hpp"

namespace corvane::twitch::testing {
namespace {

// The polls return what they handed to the queue: scene names for scene switches, and Hue scene
// ids for smart home. OBS is not needed for that, so only the tests that look at real switches
// connect it.
class RewardPolls : public RedemptionTest {
 protected:
  // The loop is stopped before the base class resets the clock, queues and registrations that the
  // loop uses.
  void TearDown() override {
    (void)run(stop_background_redemption_polling());
    set_polling_interval(3s);
    RedemptionTest::TearDown();
  }
  std::vector<std::string> poll_scenes() {
    auto got = run(poll_scene_switch_redemptions(*state));
    EXPECT_TRUE(got) << got.error();
    return got.value_or(std::vector<std::string>{});
  }
  std::vector<std::string> poll_homes() {
    auto got = run(poll_smart_home_redemptions(*state));
    EXPECT_TRUE(got) << got.error();
    return got.value_or(std::vector<std::string>{});
  }
  // The reward has no fixed scene, so the text of each redemption names it. That lets a test
  // recognise a redemption in the poll's result by the text it gave.
  std::string free_reward(bool auto_fulfill = true) {
    auto id = helix.add_reward({{"title", "Pick"}, {"cost", 5}, {"is_user_input_required", true}});
    register_scene(id, nullptr, auto_fulfill, nullptr);
    return id;
  }
  // Takes the time as text, so a test can also pass one that is not a date.
  std::string redeem_at(const std::string& reward, std::string input, std::string at,
                        std::string status = "UNFULFILLED") {
    return helix.add_redemption({"", reward, "viewer", std::move(input), std::move(status), std::move(at)});
  }
  std::string ago(std::chrono::nanoseconds d) {
    return fakes::TwitchHelix::helix_time(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(now - d), 3);
  }
};

// At 300 s a redemption is still taken and at 301 s no longer. One dated ahead and one with an
// unreadable date are taken too.
TEST_F(RewardPolls, SelectionByAgeAndNewestFirst) {
  auto reward = free_reward();
  redeem_at(reward, "s301", ago(301s));
  redeem_at(reward, "s300", ago(300s));
  redeem_at(reward, "s299", ago(299s));
  redeem_at(reward, "future", ago(-60s));
  redeem_at(reward, "unreadable", "yesterday-ish");
  // Newest first; the unreadable one sorts as the fake sorts text.
  auto handed = poll_scenes();
  // Compared as a set first, because the place of the unreadable date in the order is not fixed by
  // the poll. The dated ones are then checked in order by themselves.
  std::set<std::string> got(handed.begin(), handed.end());
  EXPECT_EQ(got, (std::set<std::string>{"s300", "s299", "future", "unreadable"}));
  std::vector<std::string> dated;
  for (const auto& s : handed)
    if (s != "unreadable") dated.push_back(s);
  EXPECT_EQ(dated, (std::vector<std::string>{"future", "s299", "s300"}));
  // Each was fulfilled once, though it shows in the fulfilled list next.
  EXPECT_EQ(patches().size(), 4u);
  EXPECT_EQ(json::parse(patches()[0].body), json({{"status", "FULFILLED"}}));
  // The fulfilled ones are still listed by Helix, but their ids have been seen, so a second pass
  // hands over nothing.
  EXPECT_EQ(poll_scenes(), std::vector<std::string>{});
}

// One redemption for each way through: already fulfilled, taken up elsewhere, held for approval,
// and without a scene to switch to. For a different reason in each case, none of them leads to a
// status change.
TEST_F(RewardPolls, WhatIsHandedOverAndFulfilled) {
  auto reward = free_reward();
  auto held = free_reward(false);
  redeem_at(reward, "Already", ago(5s), "FULFILLED");
  auto taken = redeem_at(reward, "EventSub", ago(5s));
  ASSERT_TRUE(redemption_registry().take_up(taken));
  redeem_at(held, "Later", ago(5s));
  auto no_input = helix.add_redemption({"", reward, "viewer", std::nullopt, "UNFULFILLED", ago(4s)});

  EXPECT_EQ(poll_scenes(), (std::vector<std::string>{"Already", "Later"}));
  // Only the unfulfilled switch that fulfils itself is marked; the held one waits for approval.
  EXPECT_TRUE(patches().empty());
  // A reward without auto_fulfill still passes its redemption on, but the switch waits in
  // pending_approval.
  EXPECT_EQ(queue_status()["pending_approval"][0]["target_scene"], "Later");
  EXPECT_EQ(lines.count("[SceneSwitch] FAILED to enqueue scene switch: No target scene specified"), 1);
  // Not retried.
  EXPECT_EQ(poll_scenes(), std::vector<std::string>{});
  // The id counts as seen although the switch failed, so the count stays at one. Otherwise the
  // same failure would be logged in each pass for as long as the redemption is listed.
  EXPECT_EQ(lines.count("[SceneSwitch] FAILED to enqueue scene switch: No target scene specified"), 1);
  (void)no_input;
}

// The reward "deleted" is registered here but was never created on the fake Helix, so asking for
// it gives a 404, just as for one removed on Twitch.
TEST_F(RewardPolls, GoneRewardIsForgottenOtherErrorsLogged) {
  register_scene("deleted", "Scene 2", true, nullptr);
  auto kept = free_reward();
  EXPECT_EQ(poll_scenes(), std::vector<std::string>{});
  int asked = 0;
  for (const auto& r : helix.helix_requests()) asked += r.query.find("reward_id=deleted") != std::string::npos;
  // Both lists are asked for even though the first has already answered 404, which is also why the
  // removal is logged twice.
  EXPECT_EQ(asked, 2);
  auto configs = ok("get_scene_switch_configs");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]["reward_id"], kept);
  EXPECT_EQ(json::parse(slurp(app_data_file("settings.json")))["scene_switch_configs"].size(), 1u);
  // Both lists were asked for, both answered 404.
  EXPECT_EQ(lines.count("[SceneSwitch] Reward deleted not found on Twitch - removing stale config"), 2);

  // The scripted answer serves both list requests. The poll still succeeds with an empty result,
  // and the status and body go to the log.
  helix.script("GET", kRedemptions, {500, "oops"});
  EXPECT_EQ(poll_scenes(), std::vector<std::string>{});
  EXPECT_EQ(lines.count("[SceneSwitch] API returned status 500 Internal Server Error for reward " + kept + ": oops"), 2);
}

TEST_F(RewardPolls, SceneSetKeepsTheNewest500) {
  // The 500 old ids fill the set, so taking up the fresh one makes 501 and old0 has to go.
  for (int i = 0; i < 500; ++i) scene_switch_processed_ids().insert("old" + std::to_string(i));
  auto reward = free_reward();
  auto fresh = redeem_at(reward, "Scene 2", ago(1s));
  EXPECT_EQ(poll_scenes(), std::vector<std::string>{"Scene 2"});
  EXPECT_EQ(scene_switch_processed_ids().size(), 500u);
  EXPECT_FALSE(scene_switch_processed_ids().contains("old0"));
  EXPECT_TRUE(scene_switch_processed_ids().contains(fresh));
}

// What a run took up is kept in a file: after a restart (memory gone) the
// poll, the command's as the loop's, does not switch it again.
TEST_F(RewardPolls, ASceneSwitchTakenUpBeforeARestartIsNotSwitchedAgainAfterIt) {
  connect_obs();
  auto reward = helix.add_reward({{"title", "Switch"}, {"cost", 5}});
  register_scene(reward, "Scene 2", true, nullptr);
  auto first = redeem_at(reward, "", ago(60s));
  EXPECT_EQ(poll_scenes(), std::vector<std::string>{"Scene 2"});
  ASSERT_TRUE(eventually([&] { return obs_switches().size() == 1; }));
  // The id is on disk after the first pass, so a later run can know it even if this one ends
  // without a proper shutdown.
  EXPECT_EQ(json::parse(slurp(app_data_file("processed_scene_switch_redemptions.json"))), json::array({first}));

  // Waits for the queue to run dry before clearing, as a switch still under way would write into
  // the emptied state. The file of taken-up ids stays, and it is all that the next pass can know
  // of the earlier ones.
  auto restart = [&] {
    EXPECT_TRUE(eventually([] { return !scene_queue_processor_running(); }));
    scene_switch_processed_ids().clear();
    redemption_registry().clear();
    reset_scene_switch_state();
  };
  restart();
  auto second = redeem_at(reward, "", ago(2s));
  // The first redemption is 60 s old and within the age limit, so nothing but the file keeps it
  // from being switched again.
  EXPECT_EQ(poll_scenes(), std::vector<std::string>{"Scene 2"});
  EXPECT_EQ(lines.count("[SceneSwitch] Loaded 1 processed redemption IDs from disk"), 1);
  ASSERT_TRUE(eventually([&] { return obs_switches().size() == 2; }));

  // The loop's road: only the one redeemed since is switched.
  restart();
  auto third = redeem_at(reward, "", ago(1s));
  set_polling_interval(20ms);
  ASSERT_TRUE(run(start_background_redemption_polling(*state)));
  // Waits for the status change as well as the switch, since the two do not arrive at the same
  // moment.
  ASSERT_TRUE(eventually([&] { return obs_switches().size() == 3 && patches().size() == 3; }));
  (void)run(stop_background_redemption_polling());
  EXPECT_TRUE(eventually([] { return !background_polling_active() && !scene_queue_processor_running(); }));
  // Checked again after the loop and the queue have stopped, when no late switch can follow.
  EXPECT_EQ(obs_switches().size(), 3u) << "a redemption taken up before a restart was switched again";
  std::vector<std::string> fulfilled;
  // Collects the id behind each PATCH of the whole test. Three ids in order, none twice, shows
  // that no restart led to a second fulfilment.
  for (const auto& p : patches())
    for (const auto& id : {first, second, third})
      if (p.query.find(id) != std::string::npos) fulfilled.push_back(id);
  EXPECT_EQ(fulfilled, (std::vector<std::string>{first, second, third}));
}

// Goes from a redemption to the Hue bridge and back to Helix, then looks at the file of processed
// ids: what it blocks, how it grows beyond the set in memory, and what happens when it cannot be
// read.
TEST_F(RewardPolls, SmartHomePoll) {
  fakes::HueBridge bridge;
  bridge.add_user("key");
  ASSERT_TRUE(run(hue::hue_set_credentials(*state, bridge.address(), "key")));
  auto reward = helix.add_reward({{"title", "Lights"}, {"cost", 5}});
  ASSERT_TRUE(call("register_smart_home_reward",
                   {{"config", {{"reward_id", reward}, {"reward_title", "Lights"}, {"hue_scene_id", nullptr},
                                {"hue_group_id", nullptr}, {"auto_fulfill", false}}}})
                  .ok);
  const auto processed_file = app_data_file("processed_smart_home_redemptions.json");
  auto seen = redeem_at(reward, "abc123", ago(3s));
  // Written before the first poll, so this redemption looks like one handled in an earlier run.
  std::ofstream(processed_file) << json::array({seen}).dump();
  auto good = redeem_at(reward, "def456", ago(2s));
  redeem_at(reward, "nope", ago(1s));  // the bridge refuses it inside a 200

  EXPECT_EQ(poll_homes(), std::vector<std::string>{"def456"});
  EXPECT_EQ(lines.count("[SmartHome] Polling with 1 reward IDs: [\"" + reward + "\"]"), 1);
  EXPECT_EQ(lines.count("[SmartHome] Loaded 1 processed redemption IDs from disk"), 1);
  // Fulfilled whatever auto_fulfill says; the refused one is not.
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_NE(patches()[0].query.find(good), std::string::npos);
  EXPECT_EQ(ok("get_smart_home_queue_status")["history"].size(), 1u);
  // The one from the file, the one that worked and the one the bridge refused make three. The
  // refused id is stored as well, so it is not tried again.
  EXPECT_EQ(json::parse(slurp(processed_file)).size(), 3u);

  // Bounded to 500 in memory; the file keeps what it had.
  for (int i = 0; i < 500; ++i) processed_smart_home_redemptions().insert("old" + std::to_string(i));
  redeem_at(reward, "abc123", ago(1s));
  EXPECT_EQ(poll_homes(), std::vector<std::string>{"abc123"});
  // Memory holds 3 ids, then 503 with the old ones and 504 with the new one, and is cut back to
  // 500. The file is not cut and keeps all 504.
  EXPECT_EQ(processed_smart_home_redemptions().size(), 500u);
  EXPECT_EQ(json::parse(slurp(processed_file)).size(), 504u);

  // An unreadable file is logged and counts as empty.
  processed_smart_home_redemptions().clear();
  std::ofstream(processed_file) << "not json";
  (void)poll_homes();
  EXPECT_EQ(lines.count("[SmartHome] Failed to parse processed redemptions JSON"), 1);
}

// The loop must do what the command does: switch the scene, mark the redemption fulfilled, and
// keep the shared set within its limit.
TEST_F(RewardPolls, BackgroundLoopSwitchesScenes) {
  connect_obs();
  set_polling_interval(20ms);
  auto reward = helix.add_reward({{"title", "Switch"}, {"cost", 5}});
  register_scene(reward, "Scene 2", true, nullptr);
  auto id = redeem_at(reward, "", ago(2s));
  for (int i = 0; i < 500; ++i) scene_switch_processed_ids().insert("old" + std::to_string(i));
  ASSERT_TRUE(run(start_background_redemption_polling(*state)));
  // The scene change and the PATCH are made on different roads, so both are awaited together.
  ASSERT_TRUE(eventually([&] { return on_air() == "Scene 2" && patches().size() == 1; }));
  EXPECT_NE(patches()[0].query.find(id), std::string::npos);
  // The loop bounds the set it shares with the command as the command does.
  EXPECT_TRUE(eventually([&] { return scene_switch_processed_ids().size() == 500; }));
  EXPECT_TRUE(scene_switch_processed_ids().contains(id));
  EXPECT_FALSE(scene_switch_processed_ids().contains("old0"));
  (void)run(stop_background_redemption_polling());
  EXPECT_TRUE(eventually([] { return !background_polling_active(); }));
}

// Clearing the access token alone is enough: both polls return the error before they look at a
// reward.
TEST_F(RewardPolls, NotSignedIn) {
  ASSERT_TRUE(state->twitch_state.with([](TwitchState& s) { s.access_token.reset(); }));
  EXPECT_EQ(run(poll_scene_switch_redemptions(*state)), std::unexpected<std::string>("Not authenticated"));
  EXPECT_EQ(run(poll_smart_home_redemptions(*state)), std::unexpected<std::string>("Not authenticated"));
}

}  // namespace
}  // namespace corvane::twitch::testing
