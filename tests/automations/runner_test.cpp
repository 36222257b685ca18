// The automation runner against the fake OBS (its request log) and the fake
// Hue bridge (its request log), with a recording chat sender.
#include "automations_test_support.hpp"
#include "log_lines.hpp"

#include <fstream>

#include <boost/asio/steady_timer.hpp>

namespace corvane::automations::testing {
namespace {

// One automation "a" holding the given steps.
json automation(json steps, std::string id = "a", bool enabled = true, std::string name = "Auto") {
  return {{"id", id}, {"enabled", enabled}, {"name", name}, {"steps", std::move(steps)}};
}
// The default config is an empty object and not null, because the reader refuses a null config.
json step(std::string type, json config = json::object(), std::string id = "s") {
  return {{"id", id}, {"action_type", type}, {"config", std::move(config)}};
}

// One row of the step table. Lists left off the end of a row are empty, and an empty list is a
// claim of its own: nothing may have been sent there. An error row therefore also checks that the
// step failed before it sent a request.
struct StepCase {
  const char* name;
  json step;
  std::string error;            // empty: the run succeeds
  std::vector<json> obs;        // {requestType, requestData?} in order
  std::vector<json> bridge;     // {method, path, body?}
  std::vector<std::string> chat;
};

class Runner : public AutomationsTest {};

// Runs each row as an automation of one step, then compares the result and the full traffic to
// OBS, the bridge and chat, so an extra request fails a row as surely as a missing one.
TEST_F(Runner, EachStepTypeSendsExactlyItsRequest) {
  connect_obs();
  pair_hue();
  const std::string light = "/api/u1/lights/1/state";
  // In the colour row, hue 120 of 360 becomes 120 / 360 * 65535 = 21845, and saturation 50 percent
  // of 254 becomes 127. toggle_source takes two requests because the second names the item by a
  // number that the step doesn't hold. The mute row sets muted, but the request carries just the
  // input name. Rows marked "first" fix which missing parameter is reported when the checks could
  // name another.
  const std::vector<StepCase> cases = {
      {"switch_scene", step("switch_scene", {{"scene_name", "BRB"}}), "",
       {{{"requestType", "SetCurrentProgramScene"}, {"requestData", {{"sceneName", "BRB"}}}}}},
      {"switch_scene without scene", step("switch_scene"), "No scene name configured"},
      {"toggle_source shows by default", step("toggle_source", {{"scene_name", "Main"}, {"source_name", "Cam"}}), "",
       {{{"requestType", "GetSceneItemId"}, {"requestData", {{"sceneName", "Main"}, {"sourceName", "Cam"}}}},
        {{"requestType", "SetSceneItemEnabled"},
         {"requestData", {{"sceneName", "Main"}, {"sceneItemId", 7}, {"sceneItemEnabled", true}}}}}},
      {"toggle_source scene first", step("toggle_source"), "No scene name configured"},
      {"toggle_source without source", step("toggle_source", {{"scene_name", "Main"}}), "No source name configured"},
      {"toggle_filter off", step("toggle_filter", {{"source_name", "Cam"}, {"filter_name", "Blur"}, {"enabled", false}}),
       "",
       {{{"requestType", "SetSourceFilterEnabled"},
         {"requestData", {{"sourceName", "Cam"}, {"filterName", "Blur"}, {"filterEnabled", false}}}}}},
      {"toggle_filter source first", step("toggle_filter", {{"filter_name", "Blur"}}), "No source name configured"},
      {"toggle_filter without filter", step("toggle_filter", {{"source_name", "Cam"}}), "No filter name configured"},
      {"toggle_recording", step("toggle_recording"), "", {{{"requestType", "ToggleRecord"}}}},
      {"toggle_stream", step("toggle_stream"), "", {{{"requestType", "ToggleStream"}}}},
      {"save_replay_buffer", step("save_replay_buffer"), "", {{{"requestType", "SaveReplayBuffer"}}}},
      {"toggle_mute", step("toggle_mute", {{"input_name", "Mic"}, {"muted", true}}), "",
       {{{"requestType", "ToggleInputMute"}, {"requestData", {{"inputName", "Mic"}}}}}},
      {"toggle_mute without input", step("toggle_mute"), "No input name configured"},
      {"set_light_color defaults", step("set_light_color", {{"light_id", "1"}}), "", {},
       {{{"method", "PUT"}, {"path", light}, {"body", {{"hue", 0}, {"sat", 254}, {"on", true}}}}}},
      {"set_light_color", step("set_light_color", {{"light_id", "1"}, {"hue", 120}, {"saturation", 50}}), "", {},
       {{{"method", "PUT"}, {"path", light}, {"body", {{"hue", 21845}, {"sat", 127}, {"on", true}}}}}},
      {"set_light_color without light", step("set_light_color", {{"hue", 120}}), "No light ID configured"},
      {"toggle_light on by default", step("toggle_light", {{"light_id", "1"}}), "", {},
       {{{"method", "PUT"}, {"path", light}, {"body", {{"on", true}}}}}},
      {"toggle_light off", step("toggle_light", {{"light_id", "1"}, {"enabled", false}}), "", {},
       {{{"method", "PUT"}, {"path", light}, {"body", {{"on", false}}}}}},
      {"toggle_light without light", step("toggle_light"), "No light ID configured"},
      {"set_light_brightness defaults", step("set_light_brightness", {{"light_id", "1"}}), "", {},
       {{{"method", "PUT"}, {"path", light}, {"body", {{"bri", 254}, {"on", true}}}}}},
      {"set_light_brightness without light", step("set_light_brightness"), "No light ID configured"},
      {"send_chat", step("send_chat", {{"chat_message", "hello chat"}}), "", {}, {}, {"hello chat"}},
      {"send_chat without message does nothing", step("send_chat"), ""},
      {"wait", step("wait", {{"wait_ms", 5}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row is stored under the same id "a", so the call below stays the same for the whole
    // table.
    store({automation(json::array({c.step}))});
    // The OBS and chat records grow through the loop, so their lengths are marked here and just
    // the part past the mark is compared. The bridge's record is cleared instead.
    const auto before = obs_requests().size();
    bridge.clear_requests();
    const auto chat_before = sent_chat().size();

    auto r = run(run_automation("a"));
    // A step that succeeds answers with null, so success is the "ok" key itself and not a value
    // under it.
    const json want = c.error.empty() ? json{{"ok", nullptr}} : json{{"err", c.error}};
    EXPECT_EQ(outcome(r), want);

    std::vector<json> sent;
    auto all = obs_requests();
    // Copies the type and data of each new request and leaves out the rest. requestData is added
    // when present, so a row without it also checks that none was sent.
    for (auto i = before; i < all.size(); ++i) {
      json one = {{"requestType", all[i]["requestType"]}};
      if (all[i].contains("requestData")) one["requestData"] = all[i]["requestData"];
      sent.push_back(one);
    }
    EXPECT_EQ(sent, c.obs);
    std::vector<json> put;
    // Bodies are parsed before comparing, so the order of their keys doesn't matter. A request
    // with no body gets no "body" key, as parsing empty text would fail.
    for (const auto& q : bridge.requests()) {
      json one = {{"method", q.method}, {"path", q.path}};
      if (!q.body.empty()) one["body"] = json::parse(q.body);
      put.push_back(one);
    }
    EXPECT_EQ(put, c.bridge);
    auto chat = sent_chat();
    EXPECT_EQ(std::vector<std::string>(chat.begin() + chat_before, chat.end()), c.chat);
  }
}

// The disabled twin comes first in the file, so a search that stopped at the first matching id
// would refuse the run. The enabled one behind it must be found.
TEST_F(Runner, OnlyTheFirstEnabledAutomationWithTheIdRuns) {
  connect_obs();
  // Two of the same id can only come from a file written by hand.
  json file = {{"automations",
                {automation(json::array({step("switch_scene", {{"scene_name", "Off"}})}), "dup", false, "Disabled"),
                 automation(json::array({step("switch_scene", {{"scene_name", "On"}})}), "dup", true, "Enabled"),
                 automation(json::array(), "off", false, "Off")}}};
  // The file is written directly, and an output stream doesn't create folders. The temporary
  // stream closes at the end of its statement, so the text is complete before the first run reads
  // it.
  std::filesystem::create_directories(data / "corvane");
  std::ofstream(app_data_file("automations.json")) << file.dump();

  // An unknown id, a disabled automation and an id in the wrong case get the same answer. The
  // caller can't tell them apart.
  EXPECT_EQ(outcome(run(run_automation("nope"))), (json{{"err", "Automation 'nope' not found or disabled"}}));
  EXPECT_EQ(outcome(run(run_automation("off"))), (json{{"err", "Automation 'off' not found or disabled"}}));
  EXPECT_EQ(outcome(run(run_automation("DUP"))), (json{{"err", "Automation 'DUP' not found or disabled"}}));
  EXPECT_EQ(outcome(run(run_automation("dup"))), (json{{"ok", nullptr}}));
  EXPECT_EQ(scene(), "On");
  // The lines carry the automation's name and its number of steps, not the id it was called by.
  EXPECT_EQ(printed(), (std::vector<std::string>{"🤖 [Automations] Running automation 'Enabled' (1 steps)",
                                                 "✅ [Automations] Automation 'Enabled' completed"}));
}

// Step 1 succeeds and is timed, step 2 fails for want of an input name, and step 3 must not run.
// The failure must not cancel the undo that step 1 already started.
TEST_F(Runner, AFailingStepEndsTheRunButEarlierUndoStillFires) {
  connect_obs();
  corvane::testing::LogLines lines("corvane_pro_lib::commands::automations");
  store({automation(json::array({step("switch_scene", {{"scene_name", "BRB"}, {"duration_seconds", 0}}, "1"),
                                 step("toggle_mute", json::object(), "2"), step("toggle_recording", json::object(), "3")}),
                    "a", true, "Three")});
  EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"err", "No input name configured"}}));
  // Step 1's return to the scene it found fires on its own.
  EXPECT_TRUE(eventually([&] { return scene() == "Main"; }));
  std::vector<std::string> types;
  for (const auto& r : obs_requests()) types.push_back(r["requestType"]);
  // The current scene is read before the switch, because afterwards it would be BRB and there
  // would be nothing to return to. Step 2 fails without a request, and no ToggleRecord from step 3
  // may appear.
  EXPECT_EQ(types, (std::vector<std::string>{"GetCurrentProgramScene", "SetCurrentProgramScene",
                                             "SetCurrentProgramScene"}));
  // A failed run prints its opening line but no completion line.
  EXPECT_EQ(printed(), (std::vector<std::string>{"🤖 [Automations] Running automation 'Three' (3 steps)"}));
  // The step is logged before it is carried out, so the one that failed can be found in the log.
  EXPECT_EQ(lines.count("[Automations] Step 2: executing ToggleMute"), 1);
  EXPECT_EQ(lines.count("[Automations] Step 3"), 0);
}

TEST_F(Runner, DelaysAndWaitsAreLoggedWithTheStepNumber) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::automations");
  json first = step("wait", {{"wait_ms", 0}}, "1");
  // The delay belongs to the step itself, beside config, while wait_ms is a parameter inside
  // config. The two waits are logged in different words.
  first["delay_ms"] = 0;
  json second = step("send_chat", json::object(), "2");
  second["delay_ms"] = 15;
  store({automation(json::array({first, second, step("wait", json::object(), "3")}), "a", true, "Waits")});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"ok", nullptr}}));
  // 15 ms of delay and the 1000 ms default wait add up to 1015. This is a lower bound, so a slow
  // machine can't fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1015ms);  // a wait without wait_ms is one second
  // A delay of 0 is passed over without a log line, whereas a wait step of 0 ms still logs its
  // wait.
  EXPECT_EQ(lines.count("[Automations] Step 1: waiting"), 0);
  EXPECT_EQ(lines.count("[Automations] Step 2: waiting 15ms"), 1);
  EXPECT_EQ(lines.count("[Automations] Waiting 0ms"), 1);
  EXPECT_EQ(lines.count("[Automations] Waiting 1000ms"), 1);
  EXPECT_EQ(lines.count("[Automations] Step 3: executing Wait"), 1);
}

// An automation without steps is a success and not an error, even with nothing connected.
TEST_F(Runner, EmptyAutomationPrintsBothLines) {
  store({automation(json::array(), "e", true, "Empty")});
  EXPECT_EQ(outcome(run(run_automation("e"))), (json{{"ok", nullptr}}));
  EXPECT_EQ(printed(), (std::vector<std::string>{"🤖 [Automations] Running automation 'Empty' (0 steps)",
                                                 "✅ [Automations] Automation 'Empty' completed"}));
}

TEST_F(Runner, TimedLightChangesAreUndoneWithTheValuesRead) {
  pair_hue();
  // Not the brightest state on purpose: a brightness of 127 and a hue of 21845 show whether an
  // undo sends what was read or some default.
  const json before = {{"on", true}, {"bri", 127}, {"hue", 21845}, {"sat", 254}, {"reachable", true}};
  struct Case {
    json step;
    json change, undo;
  };
  // A duration of 0 makes each undo due at once, so no row has to sleep. In the first row hue
  // 21845 and saturation 254 come back exactly as they were.
  const std::vector<Case> cases = {
      {step("set_light_color", {{"light_id", "1"}, {"hue", 0}, {"saturation", 0}, {"duration_seconds", 0}}),
       {{"hue", 0}, {"sat", 0}, {"on", true}}, {{"hue", 21845}, {"sat", 254}, {"on", true}}},
      // 127 reads as 50 percent, which the bridge gets back as 128.
      {step("set_light_brightness", {{"light_id", "1"}, {"duration_seconds", 0}}), {{"bri", 254}, {"on", true}},
       {{"bri", 128}, {"on", true}}},
      // The opposite of the target, whatever the light was before.
      {step("toggle_light", {{"light_id", "1"}, {"enabled", false}, {"duration_seconds", 0}}), {{"on", false}},
       {{"on", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step.dump());
    // Puts the light back to the same state before each row, so the undo of one row can't decide
    // the values read in the next.
    bridge.set_lights({{"1", {{"name", "Desk"}, {"type", "Extended color light"}, {"state", before}}}});
    bridge.clear_requests();
    store({automation(json::array({c.step}))});
    EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"ok", nullptr}}));
    // Keeps the changes and drops other requests, since reading the light's state also goes to the
    // bridge.
    auto puts = [&] {
      std::vector<json> out;
      for (const auto& q : bridge.requests())
        if (q.method == "PUT") out.push_back(json::parse(q.body));
      return out;
    };
    // The undo arrives on its own after the run has answered. Waiting for two PUTs comes before
    // comparing their order: the change, then its undo.
    ASSERT_TRUE(eventually([&] { return puts().size() == 2; })) << json(puts()).dump();
    EXPECT_EQ(puts(), (std::vector<json>{c.change, c.undo}));
  }
}

// OBS isn't connected here. A timed switch needs the present scene for its way back, and without
// it the step must fail rather than switch with no return.
TEST_F(Runner, TimedSwitchWithObsDownSwitchesNothing) {
  store({automation(json::array({step("switch_scene", {{"scene_name", "BRB"}, {"duration_seconds", 5}})}))});
  EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"err", "OBS is not connected"}}));
  EXPECT_TRUE(obs_requests().empty());
}

TEST_F(Runner, RefusalsFailTheStepAndStartNoUndo) {
  connect_obs();
  obs.reply("ToggleRecord", fakes::ObsReply::fail(501, "Recording is not available"));
  obs.reply("ToggleInputMute", fakes::ObsReply::fail(600, "No source was found by the name of `Mic`"));
  obs.reply("SaveReplayBuffer", fakes::ObsReply::fail(604, "Replay buffer is not active"));
  const std::vector<std::pair<json, std::string>> cases = {
      {step("toggle_recording"), "OBS error (501): Recording is not available"},
      {step("toggle_mute", {{"input_name", "Mic"}, {"duration_seconds", 0}}),
       "OBS error (600): No source was found by the name of `Mic`"},
      {step("save_replay_buffer"), "OBS error (604): Replay buffer is not active"},
  };
  // Each refused step is followed by toggle_stream. A ToggleStream in the request list would mean
  // that a run went on after a refusal.
  for (const auto& [s, error] : cases) {
    store({automation(json::array({s, step("toggle_stream", json::object(), "next")}))});
    EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"err", error}}));
  }
  // A refused mute has no undo: one ToggleInputMute only, and no step after a refusal.
  obs.reply("GetVersion", fakes::ObsReply::ok());
  ASSERT_TRUE(run(obs::obs_request("GetVersion")));  // anything an undo sent is logged before this answer
  std::vector<std::string> types;
  for (const auto& r : obs_requests()) types.push_back(r["requestType"]);
  // The mute step had a duration of 0, so an undo started by mistake would be due at once and
  // would show as a second ToggleInputMute.
  EXPECT_EQ(types, (std::vector<std::string>{"ToggleRecord", "ToggleInputMute", "SaveReplayBuffer"}));
}

TEST_F(Runner, ChatStepsNeedASender) {
  set_chat_sender(nullptr);
  store({automation(json::array({step("send_chat", {{"chat_message", "hi"}})}))});
  EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"err", "Twitch chat is not available"}}));
  // The stored automation stays the same and just the sender changes, so the second run shows that
  // the sender is looked up when a step runs.
  set_chat_sender(recording_sender);
  EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"ok", nullptr}}));
  EXPECT_EQ(sent_chat(), (std::vector<std::string>{"hi"}));
}

TEST_F(Runner, AChatLineTheSenderDroppedFailsTheStepAndEndsTheRun) {
  set_chat_sender(dropping_sender);
  store({automation(json::array({step("send_chat", {{"chat_message", "hi"}}, "1"),
                                 step("send_chat", {{"chat_message", "never"}}, "2")}))});
  EXPECT_EQ(outcome(run(run_automation("a"))), (json{{"err", "Chat line not sent"}}));
  // The first line is on record because it was handed to the sender, although the sender then
  // reported it as not sent. The second step's line must not get that far.
  EXPECT_EQ(sent_chat(), (std::vector<std::string>{"hi"}));
}

TEST(TimerWait, WaitsBeyondTheTimersRangeAreCutNotWrapped) {
  using std::chrono::milliseconds;
  // The largest number of whole milliseconds the clock's duration can hold. With nanosecond ticks
  // that is 9223372036854 ms, about 292 years, and rounding down keeps the way back to ticks
  // within range.
  const auto longest = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::duration::max());
  EXPECT_EQ(timer_wait(1500), milliseconds(1500));
  EXPECT_EQ(timer_wait(std::uint64_t(longest.count())), longest);
  // One past the limit, then 2^63, the first value that turns negative as a signed 64-bit number,
  // then all bits set, which would turn into -1 ms. A plain cast would make the last two end at
  // once.
  for (std::uint64_t huge : {std::uint64_t(longest.count()) + 1, std::uint64_t(1) << 63, ~std::uint64_t(0)}) {
    EXPECT_EQ(timer_wait(huge), longest) << huge;
    // The timer that sleeps it ends far in the future, not at once.
    boost::asio::steady_timer timer(fw::Runtime::global().executor(), timer_wait(huge));
    // A cut wait must also not wrap when it is added to the present time. A hundred years is far
    // below the 292 of the longest wait, so the check leaves wide room.
    EXPECT_GT(timer.expiry(), std::chrono::steady_clock::now() + std::chrono::hours(24 * 365 * 100)) << huge;
  }
}

}  // namespace
}  // namespace corvane::automations::testing
