// The handling of EventSub frames with recording outside calls: the message
// types, the precedence of the redemption road, delivery (repeats, replays,
// the shared registry, fulfilment), the three actions and their returns.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "commands/eventsub/client.hpp"
#include "commands/eventsub/handling.hpp"
#include "commands/raid/raid.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "fw/runtime.hpp"
#include "records/rfc3339.hpp"
#include "storage/folders.hpp"
#include "eventsub_testing.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace corvane;
using namespace corvane::eventsub;
using namespace std::chrono_literals;
using json = nlohmann::json;

using corvane::eventsub::testing::eventually;
using corvane::eventsub::testing::run;

// Every outside call, as text, in order.
struct Recorder {
  // Held by the fakes while they touch the lists or the scene, because a timed return can be
  // recorded while the test thread is reading.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<tts::TTSRedemption> spoken;
  std::vector<event_hooks::HookEventData> hook_data;
  std::string current_scene = "Main";
  // Set to make record_get_scene fail, so that a timed switch finds no previous scene to go back
  // to.
  bool current_fails = false;
  void add(std::string c) {
    std::lock_guard g(mutex);
    calls.push_back(std::move(c));
  }
  // Returns a copy made under the lock, so a test can compare a settled list even if a later timer
  // adds another call.
  std::vector<std::string> snapshot() {
    std::lock_guard g(mutex);
    return calls;
  }
};
// The record_* coroutines are plain functions with no captures, so they reach the fixture's
// recorder through this pointer. SetUp sets it and TearDown clears it; none of them checks it for
// null.
Recorder* g_rec = nullptr;

// Writes the group exactly as it was passed: a change without a group is "hue s1/", one for group
// "0" is "hue s1/0".
Task<void> record_hue(std::string scene, std::string group) {
  g_rec->add("hue " + scene + "/" + group);
  co_return std::expected<void, std::string>{};
}
Task<std::string> record_get_scene() {
  // Neither outcome is added to calls, so the expected lists hold scene switches but no reads of
  // the current scene.
  if (g_rec->current_fails) co_return std::unexpected(std::string("Not connected to OBS"));
  std::lock_guard g(g_rec->mutex);
  co_return g_rec->current_scene;
}
Task<void> record_set_scene(std::string scene) {
  // The call and the scene it makes current, under one hold: a test that sees the call reads its scene.
  std::lock_guard g(g_rec->mutex);
  g_rec->calls.push_back("obs " + scene);
  // An empty name is recorded before it is refused, and current_scene keeps its value. The blank
  // input case in SceneSwitches expects both the "obs " call and this error.
  if (scene.empty()) co_return std::unexpected(std::string("No source was found by the name of ."));
  g_rec->current_scene = scene;
  co_return std::expected<void, std::string>{};
}
boost::asio::awaitable<void> record_fulfil(std::string token, std::string broadcaster, std::string reward,
                                           std::string id) {
  // With the fixture's token, reward "light" and redemption "e1" this gives "fulfil tok 1 light
  // e1".
  g_rec->add("fulfil " + token + " " + broadcaster + " " + reward + " " + id);
  co_return;
}
Task<void> record_automation(std::string id) {
  g_rec->add("automation " + id);
  // Always fails, so a test can show that a failing automation still ends the road and does not
  // fall through to the hooks.
  co_return std::unexpected(std::string("step failed"));
}
Task<void> record_hook_event(event_hooks::EventType type, event_hooks::HookEventData data) {
  // add() takes and releases the mutex itself, so the lock below must come after it: std::mutex is
  // not recursive, and holding it across add() would block this thread on itself.
  g_rec->add(type == event_hooks::EventType::raid ? "hooks raid" : "hooks redemption");
  std::lock_guard g(g_rec->mutex);
  g_rec->hook_data.push_back(std::move(data));
  co_return std::expected<void, std::string>{};
}

// Builds the text of a whole frame. An absent optional leaves its key out instead of writing null,
// which is how tests send a notification without a subscription type, message id or timestamp.
std::string frame(const std::string& type, json payload, std::optional<std::string> sub = std::nullopt,
                  std::optional<std::string> id = std::nullopt, std::optional<std::string> ts = std::nullopt) {
  json meta{{"message_type", type}};
  if (sub) meta["subscription_type"] = *sub;
  if (id) meta["message_id"] = *id;
  if (ts) meta["message_timestamp"] = *ts;
  return json{{"metadata", meta}, {"payload", std::move(payload)}}.dump();
}

// Without an id the redemption registry has nothing to tell two deliveries apart by, so the same
// event can act more than once. RepeatsAndReplaysAreDropped depends on that.
json redemption(const std::string& reward, std::optional<std::string> input = "hi",
                std::optional<std::string> id = std::nullopt, std::string status = "unfulfilled") {
  json e{{"broadcaster_user_id", "1"}, {"user_name", "Viewer"}, {"reward", {{"id", reward}, {"title", "Title"}}},
         {"status", status}};
  // nullopt leaves the key out, which is different from an empty text: the event then carries no
  // user input at all.
  if (input) e["user_input"] = *input;
  if (id) e["id"] = *id;
  return e;
}

// The frame has no message id and no timestamp, so checks for repeated or old messages do not
// decide the outcome; only the redemption's own id and status can.
std::string redeem(const std::string& reward, std::optional<std::string> input = "hi",
                   std::optional<std::string> id = std::nullopt, std::string status = "unfulfilled") {
  return frame("notification", {{"event", redemption(reward, input, id, status)}}, std::string(kRedemptionSubscriptionType));
}

class Handling : public corvane::testing::TempHome {
 protected:
  Recorder rec;
  // The installed loaders copy these lists on each call, so a test may fill or change them at any
  // point before it sends a frame.
  std::vector<twitch::TTSRewardConfig> tts_configs;
  std::vector<settings::SmartHomeConfigPersisted> hue_configs;
  std::vector<settings::SceneSwitchConfigPersisted> scene_configs;
  // While empty, the installed getter returns an error. That is how a test plays unreadable chess
  // settings; wordle_settings works the same way.
  std::optional<chess::ChessSettings> chess_settings;
  std::optional<wordle::WordleSettings> wordle_settings;
  // Reward id to automation id. A reward that is not in the map goes on to the event hooks.
  std::map<std::string, std::string> automations;
  std::unique_ptr<corvane::eventsub::testing::PrintedLines> lines;

  void SetUp() override {
    TempHome::SetUp();
    // Must be set before any frame is handled, since the record functions installed below go
    // through it.
    g_rec = &rec;
    lines = std::make_unique<corvane::eventsub::testing::PrintedLines>();
    EventSubTimings t;
    // One configured second lasts 10 ms here, so a switch with a duration of 5 returns after about
    // 50 ms.
    t.second = 10ms;
    set_eventsub_timings(t);
    // The handling and the registry keep their state outside the fixture. Two tests use redemption
    // "e1"; without clearing, the one that runs second would find it already taken.
    reset_eventsub_handling();
    twitch::redemption_registry().clear();
    // The token comes back in the recorded fulfilment as "tok", which shows that the cached
    // credentials are the ones used.
    cache_eventsub_credentials(Credentials{"tok", "1", "cid"});
    auto& p = outside();
    p.load_tts_reward_configs.install(
        [this]() -> std::expected<std::vector<twitch::TTSRewardConfig>, std::string> { return tts_configs; });
    p.load_smart_home_configs.install([this] { return hue_configs; });
    p.load_scene_switch_configs.install([this] { return scene_configs; });
    p.tts_enqueue_redemption.install([this](tts::TTSRedemption r) -> std::expected<tts::TTSStats, std::string> {
      // Recorded when the text is queued, before the processor is started, so a spoken redemption
      // reads "tts hi", "tts start".
      rec.add("tts " + r.text);
      std::lock_guard g(rec.mutex);
      rec.spoken.push_back(r);
      tts::TTSStats s;
      // Nothing takes entries out of spoken, so the pending count is simply the number queued so
      // far in this test.
      s.pending_count = static_cast<std::uint32_t>(rec.spoken.size());
      return s;
    });
    p.start_tts_queue_processor.install([this] { rec.add("tts start"); });
    p.hue_activate_scene_saved.install(record_hue);
    p.obs_get_current_scene.install(record_get_scene);
    p.obs_set_current_scene.install(record_set_scene);
    p.fulfil_redemption.install(record_fulfil);
    auto& h = hooks();
    // The error for missing settings must not stop a redemption: the road has to treat chess as
    // not configured and go on to the next feature.
    h.get_chess_settings.install([this]() -> std::expected<chess::ChessSettings, std::string> {
      if (!chess_settings) return std::unexpected(std::string("poisoned lock: another task failed inside"));
      return *chess_settings;
    });
    // Records the user name, not the reward, and always fails. The frame must still succeed, and
    // the flip must not be tried in its place.
    h.undo_chess_move.install([this](const std::string& u) -> VoidResult {
      rec.add("undo " + u);
      return std::unexpected(std::string("No moves to undo"));
    });
    h.flip_chess_board.install([this](const std::string& u) -> VoidResult {
      rec.add("flip " + u);
      return {};
    });
    h.get_wordle_settings.install([this]() -> std::expected<wordle::WordleSettings, std::string> {
      if (!wordle_settings) return std::unexpected(std::string("unavailable"));
      return *wordle_settings;
    });
    h.reveal_wordle_letter.install([this](const std::string& u) -> VoidResult {
      rec.add("reveal " + u);
      return {};
    });
    // The map compares ids byte for byte, so "AUTO" does not find "auto". nullopt means that no
    // automation belongs to the reward.
    h.get_automation_for_reward.install([this](const std::string& reward) -> std::optional<std::string> {
      auto it = automations.find(reward);
      if (it == automations.end()) return std::nullopt;
      return it->second;
    });
    h.execute_automation.install(record_automation);
    h.trigger_event_hooks.install(record_hook_event);
  }

  void TearDown() override {
    // Comes first, while the fakes and g_rec are still in place, because a record function called
    // after g_rec is cleared would dereference null.
    reset_eventsub_handling();
    auto& p = outside();
    p.load_tts_reward_configs.reset();
    p.load_smart_home_configs.reset();
    p.load_scene_switch_configs.reset();
    p.tts_enqueue_redemption.reset();
    p.start_tts_queue_processor.reset();
    p.hue_activate_scene_saved.reset();
    p.obs_get_current_scene.reset();
    p.obs_set_current_scene.reset();
    p.fulfil_redemption.reset();
    // SetUp does not install this one, but the raid test puts in a version that fails. Resetting
    // it here keeps that out of the tests that follow.
    p.add_incoming_raid.reset();
    auto& h = hooks();
    h.get_chess_settings.reset();
    h.undo_chess_move.reset();
    h.flip_chess_board.reset();
    h.get_wordle_settings.reset();
    h.reveal_wordle_letter.reset();
    h.get_automation_for_reward.reset();
    h.execute_automation.reset();
    h.trigger_event_hooks.reset();
    cache_eventsub_credentials(std::nullopt);
    // Puts the default timings back, so the 10 ms second does not leak into other tests of the
    // same process.
    set_eventsub_timings({});
    lines.reset();
    // Cleared only after the hooks that lead to the record functions have been reset.
    g_rec = nullptr;
    TempHome::TearDown();
  }

  // Runs the handling to its end before returning, so the immediate calls are already recorded and
  // can be compared at once. Timed returns come later and need eventually().
  std::expected<void, std::string> handle(const std::string& text) { return run(eventsub_handle_message(text)); }

  std::string printed() { return lines->all(); }

  // Without a target the viewer's text names the scene. With a duration but no `back`, the switch
  // returns to the scene that was current before it.
  static settings::SceneSwitchConfigPersisted scene(std::string reward, std::optional<std::string> target,
                                                    std::optional<std::uint32_t> duration = std::nullopt,
                                                    std::optional<std::string> back = std::nullopt,
                                                    bool auto_fulfill = true) {
    return {std::move(reward), "Title", std::move(target), auto_fulfill, duration, std::move(back)};
  }
  // Auto-fulfil is always on here. Unlike a scene switch, a Hue change without `back` is never
  // undone, as there is no previous scene to read.
  static settings::SmartHomeConfigPersisted hue(std::string reward, std::optional<std::string> scene_id,
                                                std::optional<std::string> group,
                                                std::optional<std::uint32_t> duration = std::nullopt,
                                                std::optional<std::string> back = std::nullopt) {
    return {std::move(reward), "Title", std::move(scene_id), std::move(group), true, duration, std::move(back)};
  }
};

TEST_F(Handling, MessageTypes) {
  const std::string redemption_type(kRedemptionSubscriptionType), raid_type(kRaidSubscriptionType);
  struct Case {
    std::string text;
    std::string error;  // "" for success; a prefix otherwise
  };
  const std::vector<Case> cases = {
      {"not json", "Failed to parse message: "},
      {R"({"metadata":{"message_type":"notification"}})", "Failed to parse message: missing field `payload`"},
      {frame("session_keepalive", json::object()), ""},
      {frame("session_reconnect", {{"session", {{"id", "s"}, {"reconnect_url", "wss://x/ws"}}}}), ""},
      {frame("revocation", json::object(), redemption_type), ""},
      {frame("something_new", json::object()), ""},
      {frame("notification", {{"event", redemption("r")}}), ""},  // no subscription type
      {frame("notification", {{"event", redemption("r")}}, std::string("channel.follow")), ""},
      {frame("notification", json::object(), redemption_type), "No event in payload"},
      {frame("notification", json::array(), redemption_type), "No event in payload"},
      {frame("notification", json::object(), raid_type), "No event in raid payload"},
      {frame("notification", {{"event", {{"user_name", "V"}}}}, redemption_type), "Failed to parse redemption: "},
      {frame("notification", {{"event", {{"viewers", -1}}}}, raid_type), "Failed to parse raid event: "},
  };
  for (const auto& c : cases) {
    auto r = handle(c.text);
    if (c.error.empty()) {
      // The text after << is evaluated only when the check fails, so error() is not read from a
      // result that holds a value.
      EXPECT_TRUE(r) << c.text << " -> " << r.error();
    } else {
      // An ASSERT, because the next line reads error(), which is undefined on a successful result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.text << " -> " << r.error();
    }
  }
  EXPECT_TRUE(rec.snapshot().empty());  // none of these reached a feature
  // Failures go back to the caller as the result; the handling prints nothing about them itself.
  EXPECT_EQ(printed(), "");
}

TEST_F(Handling, ARedemptionRunsTheFirstConfiguredFeatureOnly) {
  // "both" is a speech reward and a scene reward, and "chess" below is set for undo and flip
  // alike. Such shared ids are what makes the order of the features visible.
  tts_configs = {{"both", "Both", false, 1, 1, 1, false}};
  scene_configs = {scene("both", "Game"), scene("scene", "Game")};
  hue_configs = {hue("light", "abc", "2")};
  chess::ChessSettings c;
  c.undo_move_enabled = true;
  c.undo_move_reward_id = "chess";
  c.flip_board_enabled = true;
  c.flip_board_reward_id = "chess";
  chess_settings = c;
  automations = {{"auto", "a1"}, {"flip-off", "a2"}};
  wordle::WordleSettings w;
  w.reveal_letter_enabled = true;
  w.reveal_letter_reward_id = "word";
  wordle_settings = w;

  struct Case {
    std::string reward;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"both", {"tts hi", "tts start"}},                 // speech before the scene switch
      {"light", {"hue abc/2"}},
      {"scene", {"obs Game"}},
      {"chess", {"undo Viewer"}},                        // undo wins over flip; its failure is only logged
      {"word", {"reveal Viewer"}},
      {"auto", {"automation a1"}},                       // a failing automation runs no hooks
      {"AUTO", {"hooks redemption"}},                    // ids compare exactly
      {"nobody", {"hooks redemption"}},
  };
  for (const auto& c : cases) {
    // No configuration in this test has a duration, so no late return from one case can land in
    // the list of the next.
    rec.calls.clear();
    EXPECT_TRUE(handle(redeem(c.reward)));
    auto calls = rec.snapshot();
    // Fulfilment has a test of its own. Taking it out here leaves just the feature calls to
    // compare.
    std::erase_if(calls, [](const std::string& s) { return s.starts_with("fulfil"); });
    EXPECT_EQ(calls, c.calls) << c.reward;
  }
  // An ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(rec.hook_data.empty());
  // "nobody" is the last case, so the last entry is its data: user, reward id and input are set,
  // and the viewer count, which belongs to raids, is empty.
  EXPECT_EQ(rec.hook_data.back(), (event_hooks::HookEventData{"Viewer", "nobody", "hi", std::nullopt, std::nullopt}));

  // With undo switched off the same reward goes on to the flip test; with both
  // off (and the settings unreadable) it reaches the word game, the automation, the hooks.
  chess_settings->undo_move_enabled = false;
  rec.calls.clear();
  EXPECT_TRUE(handle(redeem("chess")));
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"flip Viewer"}));
  chess_settings.reset();
  rec.calls.clear();
  // Sent without input, so that the check below can tell an absent text from an empty one in the
  // hook data.
  EXPECT_TRUE(handle(redeem("chess", std::nullopt)));
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"hooks redemption"}));
  EXPECT_FALSE(rec.hook_data.back().user_input);
}

TEST_F(Handling, RepeatsAndReplaysAreDropped) {
  scene_configs = {scene("scene", "Game")};
  // One reading of the clock serves every stamp. The cases lie a minute to either side of a ten
  // minute limit, so a slow run does not push one across it.
  const auto now = std::chrono::system_clock::now();
  auto at = [](std::chrono::system_clock::time_point t) { return records::rfc3339_utc(t); };
  const std::string sub(kRedemptionSubscriptionType);
  // The event has no redemption id, so a dropped frame can only be due to its message id or
  // timestamp and not to the registry.
  const json event{{"event", redemption("scene")}};
  EXPECT_TRUE(handle(frame("notification", event, sub, "m1", at(now))));
  EXPECT_TRUE(handle(frame("notification", event, sub, "m1", at(now))));                 // same id
  EXPECT_TRUE(handle(frame("notification", event, sub, "m2", at(now - 11min))));         // too old
  EXPECT_TRUE(handle(frame("notification", event, sub, "m3", at(now - 9min))));          // late, still handled
  EXPECT_TRUE(handle(frame("notification", event, sub, "m4", at(now + 11min))));         // too far ahead
  EXPECT_TRUE(handle(frame("notification", event, sub, "m5", at(now + 365 * 24h))));     // a year ahead
  EXPECT_TRUE(handle(frame("notification", event, sub, "m6", at(now + 9min))));          // a clock ahead, handled
  // Each frame gets a message id of its own, so it is the timestamp that drops it: a word, an
  // empty text, a month 13 and a time without an offset. Dropped frames still count as success.
  for (const char* unreadable : {"yesterday", "", "2026-13-01T00:00:00Z", "2026-12-18T10:00:00"})
    EXPECT_TRUE(handle(frame("notification", event, sub, std::string("u") + unreadable, unreadable))) << unreadable;
  // Three switches out of eleven frames: m1 once, m3 and m6.
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"obs Game", "obs Game", "obs Game"}));
}

TEST_F(Handling, OneRedemptionIsActedOnOnceAndFulfilledOnce) {
  hue_configs = {hue("light", "abc", "1")};
  tts_configs = {{"speak", "Speak", false, 1, 1, 1, false}};  // no auto-fulfil
  EXPECT_TRUE(handle(redeem("light", "x", "e1")));
  EXPECT_TRUE(handle(redeem("light", "x", "e1")));  // delivered again under another message id
  ASSERT_TRUE(twitch::redemption_registry().take_up("e2") == true);  // the poll took this one first
  EXPECT_TRUE(handle(redeem("light", "x", "e2")));
  EXPECT_FALSE(twitch::redemption_registry().take_up("e1"));  // the poll will leave it alone
  EXPECT_TRUE(handle(redeem("light", "x", "e3", "fulfilled")));  // already fulfilled: acted on, not patched
  EXPECT_TRUE(handle(redeem("speak", "words", "e4")));           // speech without auto-fulfil: not patched
  // The first e1 runs and is fulfilled; its repeat and e2 leave nothing. e3 runs without a
  // fulfilment, and e4 is queued and starts the processor, again without one.
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"hue abc/1", "fulfil tok 1 light e1", "hue abc/1", "tts words",
                                                      "tts start"}));
}

TEST_F(Handling, ASceneSwitchNeedingApprovalIsLeftForTheApprovalRoad) {
  // The last argument turns auto-fulfil off, which for a scene switch means that it waits for
  // approval.
  scene_configs = {scene("scene", "Game", std::nullopt, std::nullopt, false)};
  // The frame succeeds although nothing is done. The need for approval must be seen before the id
  // is taken up, or the poll would skip this redemption and nobody would act on it.
  EXPECT_TRUE(handle(redeem("scene", "x", "e1")));
  EXPECT_TRUE(rec.snapshot().empty());
  EXPECT_TRUE(twitch::redemption_registry().take_up("e1"));  // still free for the poll
}

TEST_F(Handling, SceneSwitches) {
  struct Case {
    std::string name;
    settings::SceneSwitchConfigPersisted config;
    std::optional<std::string> input;
    // Makes reading the current scene fail during the case's own switch, not during the marker
    // that follows.
    bool previous_fails;
    std::string error;
    std::vector<std::string> calls;  // once every timer has run
  };
  // A configured target wins over the input. Blank input is trimmed to "" and still sent, so the
  // error is the one OBS gives, while absent input fails before any call. An unreadable previous
  // scene does not stop the switch, it only leaves no return. A duration of 0 is still timed and
  // does return.
  const std::vector<Case> cases = {
      {"typed scene, trimmed", scene("r", std::nullopt), "  Game  ", false, "", {"obs Game"}},
      {"blank input", scene("r", std::nullopt), "   ", false, "No source was found by the name of .", {"obs "}},
      {"nothing to switch to", scene("r", std::nullopt), std::nullopt, false, "No target scene specified", {}},
      {"returns to the previous", scene("r", "Game", 1), "", false, "", {"obs Game", "obs Main"}},
      {"returns to the configured", scene("r", "Game", 1, "Base"), "", false, "", {"obs Game", "obs Base"}},
      {"previous unreadable", scene("r", "Game", 1), "", true, "", {"obs Game"}},
      {"duration 0", scene("r", "Game", 0), "", false, "", {"obs Game", "obs Main"}},
  };
  for (const auto& c : cases) {
    rec.calls.clear();
    // Each case starts from "Main", which makes the scene it returns to predictable.
    rec.current_scene = "Main";
    rec.current_fails = c.previous_fails;
    RedemptionEvent e{"1", "Viewer", {"r", "T"}, c.input};
    auto r = run(eventsub_switch_scene(c.config, e));
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
    // Waits for at least the expected number of calls; a call too many is caught by the exact
    // comparison at the end of the loop.
    EXPECT_TRUE(eventually([&] { return rec.snapshot().size() >= c.calls.size(); })) << c.name;
    // A timed switch of its own after each case: a return the case left
    // waiting would take the marker's place (the oldest return is kept) or
    // come before it, so once the marker's return is in, nothing is owed.
    rec.current_fails = false;
    std::string before;
    {
      // Read once the case's calls are in: "Game" after the typed scene, so that case ends "obs
      // Game", "obs Marker", "obs Game"; "Main" after the blank input, whose switch was refused.
      std::lock_guard g(rec.mutex);
      before = rec.current_scene;
    }
    ASSERT_TRUE(run(eventsub_switch_scene(scene("r", "Marker", 1), e))) << c.name;
    auto calls = c.calls;
    calls.insert(calls.end(), {"obs Marker", "obs " + before});
    EXPECT_TRUE(eventually([&] { return rec.snapshot().size() >= calls.size(); })) << c.name;
    EXPECT_EQ(rec.snapshot(), calls) << c.name;
  }
}

TEST_F(Handling, OverlappingTimedChangesEndWhereTheFirstBegan) {
  // The first change of each kind is timed in hours, so the next replaces its
  // timer however long the test thread is held up between the two; the rest
  // run at the fixture's pace.
  EventSubTimings hours, quick;
  hours.second = 1h;
  quick.second = 10ms;
  RedemptionEvent e{"1", "Viewer", {"r", "T"}, std::nullopt};
  set_eventsub_timings(hours);
  // Due back in three hours, with "Main" noted as the scene to return to.
  ASSERT_TRUE(run(eventsub_switch_scene(scene("r", "A", 3), e)));
  set_eventsub_timings(quick);
  // Takes over the waiting timer with its own of 10 ms but keeps "Main" as the return. Going back
  // to A would leave the stream on a scene that was itself only temporary.
  ASSERT_TRUE(run(eventsub_switch_scene(scene("r", "B", 1), e)));  // its own previous is A
  ASSERT_TRUE(eventually([&] { return rec.snapshot().size() == 3; }));
  // A timed marker after: a return still owed would take its place or come before it.
  ASSERT_TRUE(run(eventsub_switch_scene(scene("r", "Marker", 5), e)));
  ASSERT_TRUE(eventually([&] { return rec.snapshot().size() >= 5; }));
  // No "obs A" after B: the second switch's own previous scene is never restored, and the three
  // hour timer no longer fires.
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"obs A", "obs B", "obs Main", "obs Marker", "obs Main"}));

  // Hue: per group; no group is group "0" for the action and its return. The
  // return of group "0" may come before or after group "2" is activated.
  rec.calls.clear();
  set_eventsub_timings(hours);
  // Given no group, so both this call and its return to "base" are recorded with an empty one.
  ASSERT_TRUE(run(eventsub_activate_hue_scene(hue("r", "s1", std::nullopt, 3, "base"), e)));
  set_eventsub_timings(quick);
  // Names group "0" outright and so overlaps the change above. Its own return scene "other" must
  // never appear; the older "base" is kept.
  ASSERT_TRUE(run(eventsub_activate_hue_scene(hue("r", "s2", "0", 1, "other"), e)));
  ASSERT_TRUE(run(eventsub_activate_hue_scene(hue("r", "s3", "2", 0, "two"), e)));
  // Five calls: the three activations and one return for each of the two groups.
  ASSERT_TRUE(eventually([&] { return rec.snapshot().size() == 5; }));
  // A timed marker in a group of its own comes after all of the above.
  ASSERT_TRUE(run(eventsub_activate_hue_scene(hue("r", "m", "9", 5, "back"), e)));
  ASSERT_TRUE(eventually([&] { return rec.snapshot().size() >= 7; }));
  auto calls = rec.snapshot();
  // An ASSERT, because the iterators below start at the sixth element and would run past the end
  // of a shorter list.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 5, calls.end()), (std::vector<std::string>{"hue m/9", "hue back/9"}));
  calls.resize(5);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), (std::vector<std::string>{"hue s1/", "hue s2/0"}));
  // Compared as a set because the two groups' returns run on separate timers. Only s3 before its
  // own return is certain, and the next line checks that.
  EXPECT_EQ(std::set<std::string>(calls.begin() + 2, calls.end()), (std::set<std::string>{"hue s3/2", "hue base/", "hue two/2"}));
  EXPECT_LT(std::find(calls.begin(), calls.end(), "hue s3/2"), std::find(calls.begin(), calls.end(), "hue two/2"));
}

TEST_F(Handling, HueScenes) {
  // The blanks around the typed name are trimmed: the call is "hue sunset/".
  RedemptionEvent typed{"1", "Viewer", {"r", "T"}, "  sunset "};
  EXPECT_TRUE(run(eventsub_activate_hue_scene(hue("r", std::nullopt, std::nullopt), typed)));
  RedemptionEvent none{"1", "Viewer", {"r", "T"}, std::nullopt};
  // No configured scene and no input, so it fails before any call. The duration and return scene
  // given here must not start a timer either.
  EXPECT_EQ(run(eventsub_activate_hue_scene(hue("r", std::nullopt, std::nullopt, 1, "x"), none)).error(),
            "No Hue scene specified");
  // A timed change of the same group: a return either call left waiting would
  // be kept in its place, or come before it.
  ASSERT_TRUE(run(eventsub_activate_hue_scene(hue("r", "m", std::nullopt, 1, "back"), none)));
  EXPECT_TRUE(eventually([&] { return rec.snapshot().size() >= 3; }));
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"hue sunset/", "hue m/", "hue back/"}));  // never undone without a return scene
}

TEST_F(Handling, SpokenRedemptions) {
  RedemptionEvent e{"1", "Viewer", {"r", "Speak"}, " "};
  // The same event is spoken twice on purpose, so that the ids of two otherwise equal entries can
  // be compared.
  ASSERT_TRUE(run(eventsub_speak_redemption(e)));
  ASSERT_TRUE(run(eventsub_speak_redemption(e)));
  e.user_input = "";
  ASSERT_TRUE(run(eventsub_speak_redemption(e)));  // no text: nothing queued
  // An ASSERT, since both entries are read by index further down.
  ASSERT_EQ(rec.spoken.size(), 2u);
  for (const auto& s : rec.spoken) {
    EXPECT_TRUE(s.id.starts_with("eventsub-"));
    // 9 is the length of "eventsub-"; the other 13 characters are the part that tells entries
    // apart.
    EXPECT_EQ(s.id.size(), 9u + 13u) << s.id;
    EXPECT_EQ(s.cost, 0u);
    EXPECT_EQ(s.text, " ");  // blanks are spoken as they came
    EXPECT_EQ(s.reward_title, "Speak");
  }
  // The two calls follow each other directly, so the id must differ even for redemptions that
  // arrive almost together.
  EXPECT_NE(rec.spoken[0].id, rec.spoken[1].id);
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"tts  ", "tts start", "tts  ", "tts start"}));

  // Replaces the fixture's fake for the rest of this test; TearDown resets it.
  outside().tts_enqueue_redemption.install(
      [](tts::TTSRedemption) -> std::expected<tts::TTSStats, std::string> { return std::unexpected(std::string("TTS is disabled")); });
  e.user_input = "x";
  // A refused entry is reported to the caller, not swallowed.
  EXPECT_EQ(run(eventsub_speak_redemption(e)).error(), "TTS is disabled");
}

TEST_F(Handling, RaidsAreRecordedAndRunTheRaidHooks) {
  outside().add_incoming_raid.reset();  // the real history file
  raid::RaidHistory history;
  // Fills the incoming list to 100 entries, so that one more raid shows whether it is cut.
  for (int i = 0; i < 100; ++i)
    history.incoming.push_back({"old-" + std::to_string(i), "incoming", "u", "Old", "", 1, "2024-01-01T00:00:00+00:00"});
  history.outgoing.push_back({"out", "outgoing", "u", "Out", "", 3, "2024-01-01T00:00:00+00:00"});
  // Waits for the write to finish, so the raid is added to this history and not to an older state
  // of the file.
  ASSERT_TRUE(raid::save_raid_history(history).wait());
  const std::string raid_frame = frame("notification",
                                       {{"event",
                                         {{"from_broadcaster_user_id", "9"},
                                          {"from_broadcaster_user_name", "Raider"},
                                          {"from_broadcaster_user_login", "raider"},
                                          {"to_broadcaster_user_id", "1"},
                                          {"viewers", 42}}}},
                                       std::string(kRaidSubscriptionType));
  ASSERT_TRUE(handle(raid_frame));
  auto after = raid::get_raid_history();
  // The new raid goes in front and the list is cut back to 100: "old-0" moves to index 1 and
  // "old-99" drops off the end.
  ASSERT_EQ(after.incoming.size(), 100u);
  EXPECT_EQ(after.incoming[0].display_name, "Raider");
  EXPECT_EQ(after.incoming[0].user_id, "9");
  EXPECT_EQ(after.incoming[0].viewer_count, 42u);
  EXPECT_EQ(after.incoming[0].id.size(), 36u);
  EXPECT_TRUE(after.incoming[0].timestamp.ends_with("+00:00")) << after.incoming[0].timestamp;
  EXPECT_EQ(after.incoming[1].id, "old-0");
  // Recording an incoming raid must leave the outgoing list as it was.
  EXPECT_EQ(after.outgoing, history.outgoing);
  // A raid fills only the user name and the viewer count; reward, input and the fourth field stay
  // empty.
  EXPECT_EQ(rec.hook_data.back(), (event_hooks::HookEventData{"Raider", std::nullopt, std::nullopt, std::nullopt, 42u}));

  outside().add_incoming_raid.install(
      [](std::string, std::string, std::uint32_t) { return corvane::storage::pending_write::failed("disk full"); });
  rec.calls.clear();
  // A history that cannot be written neither fails the frame nor holds back the hooks.
  ASSERT_TRUE(handle(raid_frame));
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"hooks raid"}));
}

}  // namespace
