// The scene-switch queue and its commands: target resolution, approval,
// the return scene, interruption by skip and chaos mode, the history file,
// and the one-off switch of a handed-over redemption.
#include <fstream>
#include <set>

#include "commands/settings/settings.hpp"
#include "redemption_fixture.hpp"

namespace corvane::twitch::testing {
namespace {

// Fixture for tests that hand redemptions straight to the queue and read the outcome from the
// queue status, the fake OBS or the history file. In the calls below, the third argument of
// register_scene decides whether a switch runs unasked (true) or is held for approval (false). The
// fourth is the duration: null stays on the target, 0 returns at once, and kForever waits until
// something interrupts it.
class SceneSwitch : public RedemptionTest {
 protected:
  // Gives the resolved target scene or the reason for a refusal. It comes back once the switch is
  // queued or held, not once it has been shown, so tests poll the status afterwards. Tests that
  // hand over several switches pass their own id to tell the entries apart.
  std::expected<std::string, std::string> hand(const std::string& reward, std::optional<std::string> input = {},
                                               std::string id = "red1") {
    return run(process_scene_switch_internal(id, reward, "viewer", std::move(input)));
  }
  json history_file() { return json::parse(slurp(app_data_file("redemption_history.json"))); }
  // Null while no switch is being shown, an object otherwise. Each call fetches a fresh status, so
  // it can be used inside a polling wait.
  json active() { return queue_status()["active_switch"]; }
};

TEST_F(SceneSwitch, TargetComesFromConfigOrTrimmedInput) {
  register_scene("fixed", "Scene 2", false, nullptr);
  register_scene("free", nullptr, false, nullptr);
  struct Case {
    const char* reward;
    std::optional<std::string> input;
    std::expected<std::string, std::string> want;
  };
  // A configured target wins over the viewer's input. Without one the input is trimmed, the
  // non-breaking space U+00A0 included, so the second row gives "Gaming". Input of blanks is still
  // held, while no input at all is an error.
  const Case cases[] = {
      {"fixed", "ignored", "Scene 2"},
      {"free", "\u00a0 Gaming \t", "Gaming"},
      {"free", "   ", ""},
      {"free", std::nullopt, std::unexpected<std::string>("No target scene specified")},
      {"unknown", "Gaming", std::unexpected<std::string>("No scene switch config found for this reward")},
  };
  int held = 0;
  for (const auto& c : cases) {
    // held counts the accepted switches, so the first three rows get r0, r1 and r2. The two
    // refused rows both use r3, since neither adds an entry under it.
    auto got = hand(c.reward, c.input, "r" + std::to_string(held));
    EXPECT_EQ(got, c.want) << c.reward;
    if (got) {
      auto pending = queue_status()["pending_approval"];
      // The increment is part of the check: gtest evaluates the argument once, so after the first
      // row held is 1 and one entry must be pending.
      ASSERT_EQ(pending.size(), static_cast<std::size_t>(++held));
      EXPECT_EQ(pending.back()["target_scene"], *got);
      EXPECT_EQ(pending.back()["status"], "pending");
      const std::string id = pending.back()["id"];
      // held has already moved on, hence the minus one: the first row's queue id is "r0_" followed
      // by the unix time in seconds.
      EXPECT_EQ(id, "r" + std::to_string(held - 1) + "_" + std::to_string(unix_seconds_now()));
    }
  }
  // Held switches start no processor and touch nothing else.
  EXPECT_FALSE(scene_queue_processor_running());
  auto status = queue_status();
  EXPECT_EQ(status["queue"], json::array());
  EXPECT_EQ(status["active_switch"], nullptr);
}

TEST_F(SceneSwitch, ChaosLeavesHeldSwitchesAlone) {
  connect_obs();
  ASSERT_TRUE(settings::set_scene_switch_chaos_mode_setting(true).wait());
  register_scene("long", "Scene 2", true, kForever);
  register_scene("held", "Scene 3", false, nullptr);
  ASSERT_TRUE(hand("long", {}, "a"));
  // The processor picks the switch up in its own time. Without this wait "a" might not be active
  // yet when the check after handing over "b" reads it.
  ASSERT_TRUE(eventually([&] { return active().is_object(); }));
  ASSERT_TRUE(hand("held", {}, "b"));
  EXPECT_EQ(active()["redemption_id"], "a");
  EXPECT_EQ(queue_status()["pending_approval"].size(), 1u);
  // Ends the endless wait of "a", so the processor is not left sitting in it when the test
  // finishes.
  ok("skip_scene_switch");
}

TEST_F(SceneSwitch, ReturnScene) {
  struct Case {
    const char* what;
    std::optional<std::string> master;  // set before the switch
    std::string on_air;
    std::string target;
    // Kept as json so that a number of seconds and null, for a switch that does not come back, fit
    // one field.
    json duration;
    std::vector<std::string> switches;
    json master_after;
  };
  // Row one returns to the master although "Scene" was on air. Row two has no master, so "Scene"
  // is adopted and returned to. In row three the target itself is on air, so nothing can be
  // adopted, no return is made and the master stays null. Row four never returns, yet the scene it
  // replaced still becomes the master.
  const Case cases[] = {
      {"to the master", "Main", "Scene", "Scene 2", 0, {"Scene 2", "Main"}, "Main"},
      {"on air becomes master", std::nullopt, "Scene", "Scene 2", 0, {"Scene 2", "Scene"}, "Scene"},
      {"target already on air", std::nullopt, "Scene 2", "Scene 2", 0, {"Scene 2"}, nullptr},
      {"permanent is not master", std::nullopt, "Scene", "Scene 2", nullptr, {"Scene 2"}, "Scene"},
  };
  connect_obs();
  int n = 0;
  for (const auto& c : cases) {
    // Drops what the previous row left behind. Otherwise "Main" from row one would also be the
    // return scene of row two.
    reset_scene_switch_state();
    {
      // The fake OBS shares these two fields, so they change under its mutex. Emptying the list
      // leaves this row's switches alone in it.
      std::lock_guard lock(obs_mutex);
      program = c.on_air;
      switches.clear();
    }
    if (c.master) ok("set_master_obs_scene", {{"sceneName", *c.master}});
    // One name serves as reward and redemption id, w0 to w3, so the wait below recognises this
    // row's entry and is not satisfied by an older one.
    const std::string reward = "w" + std::to_string(n++);
    register_scene(reward, c.target, true, c.duration);
    ASSERT_TRUE(hand(reward, {}, reward));
    ASSERT_TRUE(eventually([&] {
      auto h = queue_status()["history"];
      return !h.empty() && h[0]["redemption_id"] == reward;
    })) << c.what;
    auto status = queue_status();
    EXPECT_EQ(status["history"][0]["status"], "completed") << c.what;
    EXPECT_EQ(obs_switches(), c.switches) << c.what;
    EXPECT_EQ(status["master_scene"], c.master_after) << c.what;
  }
  // Both counts span all four rows. Row three alone should log these lines, so a second hit would
  // mean another row failed to find its return scene.
  EXPECT_EQ(lines.count("[QueueProcessor] WARNING: Current scene IS the target scene!"), 1);
  EXPECT_EQ(lines.count("[QueueProcessor] Cannot auto-detect master. Please set master scene in dashboard."), 1);
}

TEST_F(SceneSwitch, ObsDownStillCompletes) {
  // Duration 0 asks for a return, but without OBS there is no scene on air to adopt and no master.
  // The switch and the return both end as log lines, not as a failed entry.
  register_scene("w", "Scene 2", true, 0);
  ASSERT_TRUE(hand("w"));
  ASSERT_TRUE(eventually([&] { return !queue_status()["history"].empty(); }));
  auto status = queue_status();
  EXPECT_EQ(status["history"][0]["status"], "completed");
  EXPECT_EQ(status["current_scene"], nullptr);
  EXPECT_EQ(lines.count("[QueueProcessor] Failed to switch to Scene 2: OBS is not connected"), 1);
  EXPECT_EQ(lines.count("[QueueProcessor] No return scene available!"), 1);
  // Read without a wait: the entry is expected on disk by the time the status shows it.
  EXPECT_EQ(history_file()[0]["status"], "completed");
}

TEST_F(SceneSwitch, SkipEndsTheWaitAndTheNextStartsAtOnce) {
  connect_obs();
  ok("set_master_obs_scene", {{"sceneName", "Main"}});
  register_scene("long", "Scene 2", true, kForever);
  register_scene("next", "Scene 3", true, nullptr);
  ASSERT_TRUE(hand("long", {}, "a"));
  // The skip has to hit the waiting phase. A skip during the switch itself takes another path,
  // tested separately below.
  ASSERT_TRUE(eventually([&] { return on_air() == "Scene 2"; }));
  ASSERT_TRUE(hand("next", {}, "b"));
  ok("skip_scene_switch");
  ASSERT_TRUE(eventually([&] { return queue_status()["history"].size() == 2; }));
  auto status = queue_status();
  EXPECT_EQ(status["history"][0]["redemption_id"], "b");
  EXPECT_EQ(status["history"][1]["redemption_id"], "a");
  EXPECT_EQ(status["history"][1]["status"], "skipped");
  // The skip returns to "Main" before "b" starts. "b" has a null duration, so nothing follows
  // "Scene 3".
  EXPECT_EQ(obs_switches(), (std::vector<std::string>{"Scene 2", "Main", "Scene 3"}));
  EXPECT_EQ(history_file().size(), 2u);
}

TEST_F(SceneSwitch, ASkipWhileTheSwitchIsUnderWayStillEndsOnTheMaster) {
  struct Case {
    const char* window;
    const char* held;  // the OBS answer that keeps the processor waiting
    std::optional<std::string> master;
    std::string ends_on;
  };
  const Case cases[] = {
      // No master yet: the skip has nothing to return to and is over before OBS answers.
      {"asking for the return scene", "GetCurrentProgramScene", std::nullopt, "Scene"},
      // The skip's own return waits behind the held answer too.
      {"waiting for the switch's answer", "SetCurrentProgramScene", "Main", "Main"},
  };
  connect_obs();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    reset_scene_switch_state();
    {
      std::lock_guard lock(obs_mutex);
      program = "Scene";
      switches.clear();
    }
    if (c.master) ok("set_master_obs_scene", {{"sceneName", *c.master}});
    const std::string reward = "s" + std::to_string(n++);
    register_scene(reward, "Scene 2", true, kForever);
    auto asked = [&] {
      auto types = obs.request_types();
      return std::count(types.begin(), types.end(), std::string(c.held));
    };
    // The loop does not empty the fake's request list, so the wait below compares with a baseline
    // and not with zero.
    const auto before = asked();
    // Set before the switch is handed over, or the answer could be back before the skip is sent.
    obs.hold_answers(c.held);
    ASSERT_TRUE(hand(reward, {}, reward));
    ASSERT_TRUE(eventually([&] { return asked() > before; }));
    // Started without waiting for the reply: with a master set, the skip cannot finish until the
    // answers are released further down, so waiting here would block.
    auto skip = corvane::testing::start(*dispatcher, "skip_scene_switch", json::object());
    std::optional<corvane::testing::Reply> skipped;
    if (c.master) { ASSERT_TRUE(eventually([&] { return on_air() == *c.master; })); }  // the skip's return reached OBS
    else { skipped = skip->wait(); }
    // The processor now gets its answer after the skip has acted. It must notice the skip and not
    // leave "Scene 2" on air for its endless wait.
    obs.release_answers(c.held);
    if (!skipped) skipped = skip->wait();
    ASSERT_TRUE(skipped && skipped->ok);
    // The scene on air is final once the processor has stopped; an earlier look could catch "Scene
    // 2" in passing.
    ASSERT_TRUE(eventually([] { return !scene_queue_processor_running(); }));
    EXPECT_EQ(on_air(), c.ends_on);
    auto status = queue_status();
    // In the first row the late answer still makes "Scene" the master, although the switch it was
    // asked for was skipped.
    EXPECT_EQ(status["master_scene"], c.ends_on);
    EXPECT_EQ(status["history"][0]["redemption_id"], reward);
    EXPECT_EQ(status["history"][0]["status"], "skipped");
  }
}

TEST_F(SceneSwitch, ChaosInterruptsAndClearsTheQueue) {
  connect_obs();
  ok("set_master_obs_scene", {{"sceneName", "Main"}});
  register_scene("long", "Scene 2", true, kForever);
  register_scene("wild", "Scene 4", true, nullptr);
  ASSERT_TRUE(hand("long", {}, "a"));
  ASSERT_TRUE(hand("long", {}, "queued"));
  ASSERT_TRUE(eventually([&] { return active()["redemption_id"] == "a"; }));
  // Turned on after both switches are in. With chaos mode on earlier, "queued" would itself have
  // interrupted "a".
  ASSERT_TRUE(settings::set_scene_switch_chaos_mode_setting(true).wait());
  ASSERT_TRUE(hand("wild", {}, "c"));
  ASSERT_TRUE(eventually([&] { return !queue_status()["history"].empty(); }));
  auto status = queue_status();
  // Neither the interrupted "a" nor the dropped "queued" leaves an entry, unlike a skip, which
  // records its switch as "skipped".
  ASSERT_EQ(status["history"].size(), 1u);
  EXPECT_EQ(status["history"][0]["redemption_id"], "c");
  EXPECT_EQ(status["queue"], json::array());
  // Chaos goes from one target straight to the next: "Main" does not appear in between although it
  // is the master.
  EXPECT_EQ(obs_switches(), (std::vector<std::string>{"Scene 2", "Scene 4"}));
}

TEST_F(SceneSwitch, HistoryKeepsFiftyNewestFirst) {
  json stored = json::array();
  // The list is newest first, so old0 is the newest entry and old49 the oldest.
  for (int i = 0; i < 50; ++i)
    stored.push_back({{"id", "old" + std::to_string(i) + "_1"}, {"redemption_id", "old" + std::to_string(i)},
                      {"reward_id", "w"}, {"reward_title", "T"}, {"user_name", "u"}, {"target_scene", "S"},
                      {"duration_seconds", nullptr}, {"queued_at", 1}, {"status", "completed"}});
  std::filesystem::create_directories(app_data_file("x").parent_path());
  // The temporary stream closes at the end of the statement, so the seed is complete on disk
  // before the switch is handed over.
  std::ofstream(app_data_file("redemption_history.json")) << stored.dump(2);
  register_scene("w", "Scene 2", true, nullptr);
  ASSERT_TRUE(hand("w", {}, "new"));
  ASSERT_TRUE(eventually([&] { return history_file()[0]["redemption_id"] == "new"; }));
  auto file = history_file();
  ASSERT_EQ(file.size(), 50u);
  // 50 stored entries and one new one make 51. The last, old49, is cut and old48 moves to index
  // 49. The log line gives the total before the cut.
  EXPECT_EQ(file[49]["redemption_id"], "old48");
  EXPECT_EQ(lines.count("(total: 51)"), 1);
}

TEST_F(SceneSwitch, EveryAppendedSwitchIsShownByOneProcessor) {
  connect_obs();
  register_scene("w", "Scene 2", true, nullptr);
  // Three threads with 15 switches each make 45, below the 50 the history keeps, so no id is lost
  // to that limit.
  constexpr int kEach = 15;
  std::vector<std::thread> feeders;
  for (int t = 0; t < 3; ++t)
    feeders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(hand("w", {}, fmt::format("t{}i{}", t, i)));
    });
  for (auto& f : feeders) f.join();
  // The equality catches both errors: a switch stranded as the processor stops keeps the count
  // below 45, and one shown twice takes it past. A repeated target still sends its request, so
  // "Scene 2" is counted each time.
  ASSERT_TRUE(eventually([&] { return obs_switches().size() == 3 * kEach && !scene_queue_processor_running(); }));
  auto status = queue_status();
  EXPECT_EQ(status["queue"], json::array());
  std::set<std::string> shown;
  for (const auto& h : status["history"]) shown.insert(h["redemption_id"].get<std::string>());
  EXPECT_EQ(shown.size(), 3u * kEach);
}

TEST_F(SceneSwitch, StatusCommands) {
  // OBS down: no current scene; the history comes from the file on a fresh start.
  std::filesystem::create_directories(app_data_file("x").parent_path());
  // The entry lacks duration_seconds and carries an unknown field. Neither may keep it from
  // loading, and the missing duration reads as null.
  std::ofstream(app_data_file("redemption_history.json"))
      << R"([{"id":"h_1","redemption_id":"h","reward_id":"w","reward_title":"T","user_name":"u",)"
         R"("target_scene":"S","queued_at":1,"status":"completed","extra":true}])";
  auto status = queue_status();
  EXPECT_EQ(status["current_scene"], nullptr);
  ASSERT_EQ(status["history"].size(), 1u);
  EXPECT_EQ(status["history"][0]["duration_seconds"], nullptr);

  ok("set_master_obs_scene", {{"sceneName", ""}});
  EXPECT_EQ(queue_status()["master_scene"], "");
  EXPECT_EQ(ok("clear_scene_switch_queue"), nullptr);
  EXPECT_EQ(lines.count("[SceneSwitch] Cleared 0 items from queue"), 1);

  // Skip with nothing active puts the master back on air.
  connect_obs("Scene 2");
  ok("set_master_obs_scene", {{"sceneName", "Main"}});
  EXPECT_EQ(ok("skip_scene_switch"), nullptr);
  EXPECT_EQ(on_air(), "Main");
  EXPECT_EQ(queue_status()["current_scene"], "Main");
}

TEST_F(SceneSwitch, ApproveFulfilsAndRejectCancels) {
  auto reward = helix.add_reward({{"title", "Switch"}, {"cost", 5}});
  register_scene(reward, "Scene 2", false, nullptr);
  auto first = redeem(reward, "ann", 1s);
  auto second = redeem(reward, "bob", 1s);
  ASSERT_TRUE(hand(reward, {}, first));
  ASSERT_TRUE(hand(reward, {}, second));
  auto pending = queue_status()["pending_approval"];
  ASSERT_EQ(pending.size(), 2u);
  // Pending entries keep their order of arrival, so index 0 is ann's and index 1 is bob's.
  const std::string approve_id = pending[0]["id"], reject_id = pending[1]["id"];

  EXPECT_EQ(ok("approve_scene_switch", {{"queueId", approve_id}}), nullptr);
  // Approval takes the entry out of the pending list, so the same id can be neither approved again
  // nor rejected afterwards.
  EXPECT_EQ(rejected("approve_scene_switch", {{"queueId", approve_id}}), "Redemption not found in pending queue");
  EXPECT_EQ(rejected("reject_scene_switch", {{"queueId", approve_id}}), "Redemption not found in pending queue");
  EXPECT_EQ(ok("reject_scene_switch", {{"queueId", reject_id}}), nullptr);
  auto sent = patches();
  // One request for each accepted command; the two refused calls in between sent nothing to
  // Twitch.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].query.find("id=" + first), std::string::npos);
  EXPECT_EQ(json::parse(sent[0].body), json({{"status", "FULFILLED"}}));
  EXPECT_NE(sent[1].query.find("id=" + second), std::string::npos);
  EXPECT_EQ(json::parse(sent[1].body), json({{"status", "CANCELED"}}));
  // The rejected switch does not enter the history. OBS is not connected here, and the approved
  // one is recorded all the same.
  ASSERT_TRUE(eventually([&] { return queue_status()["history"].size() == 1; }));
  EXPECT_EQ(queue_status()["history"][0]["redemption_id"], first);

  // Twitch unreachable: the local step still stands.
  ASSERT_TRUE(hand(reward, {}, "third"));
  ASSERT_TRUE(hand(reward, {}, "fourth"));
  pending = queue_status()["pending_approval"];
  helix_down();
  EXPECT_EQ(ok("approve_scene_switch", {{"queueId", pending[0]["id"]}}), nullptr);
  EXPECT_EQ(ok("reject_scene_switch", {{"queueId", pending[1]["id"]}}), nullptr);
  EXPECT_EQ(queue_status()["pending_approval"], json::array());
}

TEST_F(SceneSwitch, HandedOverRedemption) {
  auto permanent = helix.add_reward({{"title", "Forever"}, {"cost", 5}});
  auto timed = helix.add_reward({{"title", "Brief"}, {"cost", 5}});
  register_scene(permanent, nullptr, true, nullptr);
  // The last argument is a return scene of the reward's own. It wins over the master, which is
  // "Cam" by the time this reward is used.
  register_scene(timed, "Scene 2", true, 0, "Back");
  reset_reward_configs();  // a restart: the command fills the list itself
  auto args = [](const std::string& reward, const std::string& redemption, json input) {
    return json{{"redemptionId", redemption}, {"rewardId", reward}, {"userInput", input}};
  };

  // OBS down: rejected, the master unchanged.
  auto r1 = redeem(permanent, "ann", 1s);
  EXPECT_EQ(rejected("process_scene_switch_redemption", args(permanent, r1, "  Cam  ")), "OBS is not connected");
  EXPECT_EQ(queue_status()["master_scene"], nullptr);

  connect_obs();
  EXPECT_EQ(ok("process_scene_switch_redemption", args(permanent, r1, "  Cam  ")), "Cam");
  // This command makes the target of a permanent switch the master, while the queue adopts the
  // scene that was on air before it.
  EXPECT_EQ(queue_status()["master_scene"], "Cam");
  // The refused call above sent no status change, which leaves r1 open to be handed over again.
  ASSERT_EQ(patches().size(), 1u);

  // A timed change of 0 s comes back at once.
  auto r2 = redeem(timed, "bob", 1s);
  EXPECT_EQ(ok("process_scene_switch_redemption", args(timed, r2, nullptr)), "Scene 2");
  ASSERT_TRUE(eventually([&] { return on_air() == "Back"; }));

  // A failing status change rejects the call, and the return still comes.
  helix.script("PATCH", "/helix/channel_points/custom_rewards/redemptions", {500, R"({"message":"boom"})"});
  auto r3 = redeem(timed, "cy", 1s);
  auto failed = rejected("process_scene_switch_redemption", args(timed, r3, nullptr));
  EXPECT_NE(failed.find("boom"), std::string::npos) << failed;
  // "Back" is already on air from the redemption before, so the count is what proves this return:
  // one switch for "Cam" and two for each timed redemption make five.
  ASSERT_TRUE(eventually([&] { return obs_switches().size() == 5u && on_air() == "Back"; }));
  EXPECT_EQ(obs_switches(), (std::vector<std::string>{"Cam", "Scene 2", "Back", "Scene 2", "Back"}));
}

}  // namespace
}  // namespace corvane::twitch::testing
