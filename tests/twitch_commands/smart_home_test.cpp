// Hue scene changes of redemptions against the Hue fake: the stack and its
// expiry, the bridge's answers, permanent and timed changes, chaos mode, the
// status, and the history and processed-id files.
#include <barrier>
#include <fstream>
#include <thread>

#include "commands/settings/settings.hpp"
#include "hue/hue.hpp"
#include "redemption_fixture.hpp"

namespace corvane::twitch::testing {
namespace {

// Hands reward redemptions to the smart home code, directly or through the
// process_smart_home_redemption command, and checks what comes out in three places: the requests
// the Hue fake recorded, the queue status, and the JSON files in the app data folder. A reward's
// registered duration picks the path: a number gives a timed change that goes on a stack, null a
// permanent one. Expiry runs in the background, so tests that need it poll with eventually. The
// bridge's request list keeps growing until it is cleared, so the recall counts are running
// totals.
constexpr const char* kKey = "SECRETKEY123";

class SmartHome : public RedemptionTest {
 protected:
  // The base set-up goes first because use_bridge dereferences state; the user is added before the
  // credentials that carry its key are stored.
  void SetUp() override {
    RedemptionTest::SetUp();
    bridge.add_user(kKey);
    use_bridge(bridge.address());
  }
  // Clearing the requests last keeps anything sent while saving the credentials out of later
  // counts. A failed ASSERT leaves only this helper; the calling test goes on.
  void use_bridge(const std::string& address) {
    auto set = run(hue::hue_set_credentials(*state, address, kKey));
    ASSERT_TRUE(set) << set.error();
    bridge.clear_requests();
  }
  // The json parameters let null stand for "not configured": a null scene means the viewer's input
  // names it, and a null duration makes the change permanent. A duration of 0 is still a timed
  // change, one that ends at once.
  void register_home(const std::string& id, json scene, json group, json duration, json return_scene = nullptr,
                     bool auto_fulfill = true) {
    json config = {{"reward_id", id},         {"reward_title", "Lights " + id}, {"hue_scene_id", scene},
                   {"hue_group_id", group},   {"auto_fulfill", auto_fulfill},   {"duration_seconds", duration},
                   {"return_scene_id", return_scene}};
    ASSERT_TRUE(call("register_smart_home_reward", {{"config", config}}).ok);
  }
  // Goes round the command, so a test sees the activated scene id or the error text as a plain
  // expected.
  std::expected<std::string, std::string> hand(const std::string& reward, const std::string& id,
                                               std::optional<std::string> input = {}) {
    return run(process_smart_home_redemption_internal(id, reward, "viewer", std::move(input)));
  }
  // The scenes recalled, as "group:scene".
  std::vector<std::string> recalled() {
    std::vector<std::string> out;
    for (const auto& r : bridge.requests()) {
      if (r.method != "PUT") continue;
      auto at = r.path.find("/groups/");
      // For "/api/SECRETKEY123/groups/2/action" the marker is at 17, the group starts 8 later at
      // 25 and the next slash is at 26, so the length is 26 - 17 - 8 = 1 and the group is "2".
      auto group = r.path.substr(at + 8, r.path.find('/', at + 8) - at - 8);
      out.push_back(group + ":" + json::parse(r.body).value("scene", ""));
    }
    return out;
  }
  json home_status() { return ok("get_smart_home_queue_status"); }
  void set_master(const std::string& scene, const std::string& group) {
    ok("set_master_hue_scene", {{"sceneId", scene}, {"groupId", group}});
  }

  fakes::HueBridge bridge;
};

// A takes group 2 and B group 1. B, the newest, expires first and recalls its previous scene; A is
// then alone on the stack and does the same when its time comes.
TEST_F(SmartHome, NewestExpiryRecallsItsPreviousSceneOlderOneLeavesTheLights) {
  set_master("def456", "1");
  register_home("short", "abc123", "1", 0);
  // 150 short seconds (3 s): long enough that the second hand-over always comes
  // while the first change is still on, however loaded the machine.
  register_home("long", "abc123", "2", 150);
  // The older change outlives the newer one.
  ASSERT_TRUE(hand("long", "A"));
  ASSERT_TRUE(hand("short", "B"));
  ASSERT_TRUE(eventually([&] { return recalled().size() == 4; }));
  // Both returns are def456 on group 1, the master's pair, even for A, whose own change went to
  // group 2. Setting the master sends nothing, or it would head this list.
  EXPECT_EQ(recalled(), (std::vector<std::string>{"2:abc123", "1:abc123", "1:def456", "1:def456"}));
  // Read straight after the fourth recall, so it holds reliably only if a change leaves the stack
  // before its return scene is sent.
  EXPECT_EQ(home_status()["active_changes"], json::array());

  // The older change expires first: the newer one keeps the lights.
  bridge.clear_requests();
  register_home("forever", "abc123", "1", kForever);
  register_home("brief", "abc123", "1", 150);
  ASSERT_TRUE(hand("brief", "C"));
  // D lands on top of C while C is still running, so C expires from below the top.
  ASSERT_TRUE(hand("forever", "D"));
  ASSERT_TRUE(eventually([&] { return lines.count("[SmartHome] Newer changes still active, not changing scene") == 1; }));
  // The two recalls are the hand-overs of C and D; C's expiry added none.
  EXPECT_EQ(recalled().size(), 2u);
  auto active = home_status()["active_changes"];
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["redemption_id"], "D");

  // Cleared before its time: the expiry finds nothing and recalls nothing.
  EXPECT_EQ(ok("clear_smart_home_queue"), nullptr);
  // Clearing the queue does not stop E's timer. It still fires, looks for its id and logs that it
  // is gone.
  ASSERT_TRUE(hand("brief", "E"));
  EXPECT_EQ(ok("clear_smart_home_queue"), nullptr);
  ASSERT_TRUE(eventually([&] { return lines.count("[SmartHome] Could not find expired change with id: E") == 1; }));
  // The two earlier recalls plus E's own hand-over; neither the clearing nor the late expiry sent
  // anything.
  EXPECT_EQ(recalled().size(), 3u);
}

TEST_F(SmartHome, BridgeAnswers) {
  fakes::TwitchHelix not_a_bridge;  // answers 404 under /api
  struct Case {
    const char* what;
    std::string address;
    std::string scene;
    // For a failure this holds the start of the expected text, not the whole, since the end of a
    // connection error depends on the system.
    std::expected<void, std::string> want;
  };
  const Case cases[] = {
      {"accepted", bridge.address(), "abc123", {}},
      {"error inside a 200", bridge.address(), "nope",
       std::unexpected<std::string>(R"(Failed to activate scene: invalid value, "nope", for parameter, scene)")},
      {"closed port", "127.0.0.1:1", "abc123", std::unexpected<std::string>("Failed to activate scene: ")},
  };
  for (const auto& c : cases) {
    use_bridge(c.address);
    auto got = run(activate_hue_scene_for_redemption(c.scene, ""));
    if (c.want) {
      EXPECT_TRUE(got) << c.what << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.what;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(got.error().rfind(c.want.error(), 0), 0u) << c.what << ": " << got.error();
      // The key is part of the request path, so an error that quoted the address would show it.
      EXPECT_EQ(got.error().find(kKey), std::string::npos) << c.what;
    }
  }
  use_bridge(not_a_bridge.helix_url().substr(7));
  auto missing = run(activate_hue_scene_for_redemption("abc123", "1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to activate scene: 404 Not Found - ", 0), 0u) << missing.error();

  // An empty group addresses every light; the key never shows.
  use_bridge(bridge.address());
  ASSERT_TRUE(run(activate_hue_scene_for_redemption("abc123", "")));
  ASSERT_FALSE(bridge.requests().empty());
  EXPECT_EQ(bridge.requests().back().path, std::string("/api/") + kKey + "/groups/0/action");
  EXPECT_EQ(json::parse(bridge.requests().back().body), json({{"scene", "abc123"}}));
  EXPECT_GE(lines.count("/api/********/groups/0/action"), 1);
  EXPECT_EQ(lines.count(kKey), 0);

  hue::delete_hue_config();
  bridge.clear_requests();
  EXPECT_EQ(run(activate_hue_scene_for_redemption("abc123", "1")),
            std::unexpected<std::string>("No Hue credentials saved"));
  // Without credentials the call fails before anything is sent.
  EXPECT_TRUE(bridge.requests().empty());
}

TEST_F(SmartHome, PermanentChangeOnAFailingBridgeChangesNothing) {
  set_master("def456", "1");
  register_home("slow", "abc123", "1", kForever);
  register_home("bad", "nope", "1", nullptr);
  ASSERT_TRUE(hand("slow", "A"));
  EXPECT_FALSE(hand("bad", "B"));
  auto status = home_status();
  EXPECT_EQ(status["master_scene"], "def456");
  EXPECT_EQ(status["active_changes"].size(), 1u);
  // The one entry is A's: a change the bridge refused leaves no history.
  EXPECT_EQ(status["history"].size(), 1u);

  // Through the command too.
  auto r = call("process_smart_home_redemption",
                {{"redemptionId", "C"}, {"rewardId", "bad"}, {"userName", "v"}, {"userInput", nullptr}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(home_status()["master_scene"], "def456");
  EXPECT_EQ(home_status()["active_changes"].size(), 1u);

  // A good permanent change becomes the master and empties the stack.
  register_home("good", "abc123", "2", nullptr);
  EXPECT_EQ(hand("good", "D"), "abc123");
  status = home_status();
  EXPECT_EQ(status["master_scene"], "abc123");
  EXPECT_EQ(status["active_changes"], json::array());
  // With the stack empty, the current scene is the master.
  EXPECT_EQ(status["current_scene"], "abc123");
}

// What a timed change returns to is chosen in order: the master, else the reward's return scene,
// else nothing.
TEST_F(SmartHome, TimedChangeGivesWayTo) {
  struct Case {
    const char* what;
    std::optional<std::string> master;
    json return_scene;
    std::size_t stacked;
    json master_after;
    std::string previous;
  };
  // In the first case "ret" loses to the master def456. In the second there is no master, so the
  // return scene def456 is taken and also becomes the master. In the third there is nothing to go
  // back to: the scene is still activated and put in the history, but not stacked.
  const Case cases[] = {
      {"the master", "def456", "ret", 1, "def456", "def456"},
      {"the return scene", std::nullopt, "def456", 1, "def456", "def456"},
      {"nothing", std::nullopt, nullptr, 0, nullptr, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The state outlives a loop pass; without the reset the first case's master would decide the
    // second.
    reset_smart_home_state();
    if (c.master) set_master(*c.master, "1");
    const std::string reward = "t" + std::to_string(n++);
    register_home(reward, "abc123", "1", kForever, c.return_scene);
    EXPECT_EQ(hand(reward, reward), "abc123") << c.what;
    auto status = home_status();
    ASSERT_EQ(status["active_changes"].size(), c.stacked) << c.what;
    EXPECT_EQ(status["master_scene"], c.master_after) << c.what;
    if (c.stacked) { EXPECT_EQ(status["active_changes"][0]["previous_scene_id"], c.previous) << c.what; }
    EXPECT_EQ(status["history"][0]["redemption_id"], reward) << c.what;
    EXPECT_EQ(status["history"][0]["was_temporary"], true) << c.what;
  }
  EXPECT_EQ(lines.count("[SmartHome] No previous scene and no return scene configured!"), 1);
}

TEST_F(SmartHome, CommandRoadChaosFulfilmentAndTimeLeft) {
  auto t0 = std::chrono::steady_clock::now();
  // Shared because the installed clock function may outlive this test body, and atomic because
  // other threads may read it.
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  set_steady_clock([t0, clock] { return t0 + std::chrono::seconds(clock->load()); });
  auto reward = helix.add_reward({{"title", "Lights"}, {"cost", 5}});
  // With no scene registered, the viewer's text is trimmed and used as the scene.
  register_home(reward, nullptr, "2", kForever, "def456");
  auto process = [&](const std::string& id, json input) {
    return call("process_smart_home_redemption",
                {{"redemptionId", id}, {"rewardId", reward}, {"userName", "ann"}, {"userInput", input}});
  };
  auto first = process(redeem(reward, "ann", 1s), "  abc123  ");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, "abc123");
  ASSERT_TRUE(process(redeem(reward, "bob", 1s), "abc123").ok);
  // A scene named by the viewer goes to group 0, not to the registered group 2.
  EXPECT_EQ(recalled(), (std::vector<std::string>{"0:abc123", "0:abc123"}));
  EXPECT_EQ(patches().size(), 2u);

  auto status = home_status();
  ASSERT_EQ(status["active_changes"].size(), 2u);
  EXPECT_EQ(status["active_changes"][0]["remaining_seconds"], kForever);
  // One second before the end leaves kForever - (kForever - 1) = 1. Past the end the value stops
  // at 0 instead of going negative, and the entry stays, since moving this clock does not fire the
  // expiry.
  clock->store(kForever - 1);
  EXPECT_EQ(home_status()["active_changes"][0]["remaining_seconds"], 1);
  clock->store(kForever + 5);
  EXPECT_EQ(home_status()["active_changes"][0]["remaining_seconds"], 0);

  ASSERT_TRUE(settings::set_smart_home_chaos_mode_setting(true).wait());
  ASSERT_TRUE(process(redeem(reward, "cy", 1s), "abc123").ok);
  EXPECT_EQ(lines.count("[SmartHome] Chaos mode: Interrupting 2 active scene change(s)"), 1);
  // The two earlier changes are dropped before the new one is stacked, which leaves one.
  EXPECT_EQ(home_status()["active_changes"].size(), 1u);

  // A failing status change rejects, after the change was recorded.
  helix.script("PATCH", "/helix/channel_points/custom_rewards/redemptions", {500, R"({"message":"boom"})"});
  auto failed = process(redeem(reward, "dee", 1s), "abc123");
  EXPECT_FALSE(failed.ok);
  status = home_status();
  EXPECT_EQ(status["active_changes"].size(), 1u);  // chaos emptied it, the new one is on top
  // One entry each for ann, bob, cy and dee: chaos mode empties the stack but not the history, and
  // dee's was written before the PATCH failed.
  EXPECT_EQ(status["history"].size(), 4u);

  // Neither the reward nor the input names a scene here.
  EXPECT_EQ(process("x", nullptr).value, "No Hue scene specified");
  EXPECT_EQ(call("process_smart_home_redemption",
                 {{"redemptionId", "x"}, {"rewardId", "other"}, {"userName", "a"}, {"userInput", "s"}})
                .value,
            "No smart home config found for this reward");
  set_master("", "");
  ok("clear_smart_home_queue");
  EXPECT_EQ(home_status()["master_scene"], "");
  EXPECT_EQ(home_status()["current_scene"], "");
}

TEST_F(SmartHome, HistoryAndProcessedFiles) {
  json stored = json::array();
  for (int i = 0; i < 60; ++i)
    stored.push_back({{"id", fmt::format("h{}_1", i)}, {"redemption_id", fmt::format("h{}", i)}, {"user_name", "u"},
                      {"scene_id", "s"}, {"completed_at", 1}, {"was_temporary", false}});
  // An ofstream does not create missing folders, so the data folder must exist before the files
  // are written.
  std::filesystem::create_directories(app_data_file("x").parent_path());
  std::ofstream(app_data_file("smart_home_history.json")) << stored.dump(2);
  register_home("p", "abc123", "1", nullptr);
  ASSERT_TRUE(hand("p", "new"));
  auto file = json::parse(slurp(app_data_file("smart_home_history.json")));
  ASSERT_EQ(file.size(), 50u);
  EXPECT_EQ(file[0]["redemption_id"], "new");
  // The history is newest first and capped at 50: "new" takes place 0, h0 to h48 fill places 1 to
  // 49, and h49 to h59 fall off.
  EXPECT_EQ(file[49]["redemption_id"], "h48");

  std::ofstream(app_data_file("processed_smart_home_redemptions.json")) << R"(["a","b","a"])";
  EXPECT_TRUE(fill_processed_smart_home_redemptions());
  // The repeated "a" is dropped and the first one keeps its place.
  EXPECT_EQ(processed_smart_home_redemptions().ids(), (std::vector<std::string>{"a", "b"}));

  ProcessedIds many;
  for (int i = 0; i < 1200; ++i) many.insert(fmt::format("id{}", i));
  save_processed_smart_home_redemptions(many);
  auto ids = json::parse(slurp(app_data_file("processed_smart_home_redemptions.json")));
  ASSERT_EQ(ids.size(), 1000u);
  // The file keeps the newest 1000 in the order they were added: 1200 - 1000 = 200, so id0 to
  // id199 are gone.
  EXPECT_EQ(ids[0], "id200");
  EXPECT_EQ(ids[999], "id1199");
}

// Ids taken up at once on two roads (the loop's and a command's pass) are each
// written with the set: the later write carries both, never an older copy.
TEST_F(SmartHome, TwoIdsRecordedAtOnceBothReachTheFile) {
  std::filesystem::create_directories(app_data_file("x").parent_path());
  ProcessedIds set;  // as full as a pass leaves it: its copy takes a while
  for (int i = 0; i < 500; ++i) set.insert(fmt::format("old{}", i));
  for (int round = 0; round < 500; ++round) {
    // Releases both threads together so that their inserts and saves overlap; started one after
    // the other they would rarely meet.
    std::barrier start(2);
    auto take = [&](std::string id) {
      start.arrive_and_wait();
      set.insert(id);
      save_processed_smart_home_redemptions(set);
    };
    std::thread other(take, fmt::format("a{}", round));
    take(fmt::format("b{}", round));
    other.join();
    const auto stored = load_processed_smart_home_redemptions();
    // The 500 old ids plus this round's two. A save that wrote an earlier copy last would leave
    // 501.
    ASSERT_EQ(stored.size(), 502u) << "round " << round << ": a write carried an older copy of the set";
    // Drops the two oldest so that the next round starts from 500 again and 502 stays the right
    // count.
    set.keep_newest(500);
  }
}

}  // namespace
}  // namespace corvane::twitch::testing
