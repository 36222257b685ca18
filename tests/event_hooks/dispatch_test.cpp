// Event hook matching, actions and dispatch against the fake OBS, with the
// printed lines and a recording chat sender.
#include "automations_test_support.hpp"
#include "commands/event_hooks/event_hooks.hpp"
#include "commands/twitch_chat/chat.hpp"
#include "log_lines.hpp"

#include <fstream>

namespace corvane::event_hooks {
namespace {

using namespace corvane::automations::testing;

// Checks which hooks an event sets off and what their actions then do: OBS requests, chat lines,
// printed lines and the returned outcome. Hooks are written as JSON, read into EventHook and
// saved, then run singly by id through test_event_hook or by event type through
// trigger_event_hooks; the filter table skips the store and asks hook_matches directly. What the
// fakes record adds up within a test, so a test that runs several hooks in turn must compare only
// the part added since each began.
json hook(std::string id, std::string type, std::string action, json config = json::object(), json filter = json::object(),
          bool enabled = true) {
  if (config.is_null()) config = json::object();  // a `{}` argument arrives as null
  if (filter.is_null()) filter = json::object();
  return {{"id", id},         {"enabled", enabled},          {"name", "Hook " + id},          {"event_type", type},
          {"event_filter", filter}, {"action_type", action}, {"action_config", std::move(config)}};
}

// value() throws when the JSON does not read as a hook, so a mistyped table row fails its test
// instead of passing unnoticed.
EventHook read_hook(const json& j) { return records::read_value<EventHook>(j).value(); }

class Hooks : public AutomationsTest {
 protected:
  // Waits for each save before starting the next. A failed ASSERT here leaves only this helper,
  // not the test that called it.
  void store_hooks(const std::vector<json>& list) {
    for (const auto& h : list) ASSERT_TRUE(save_event_hook(read_hook(h)).wait());
  }
  // Folds success and failure into one JSON value, {"ok": text} or {"err": text}, so that a single
  // table column can expect either.
  json test(const std::string& id) {
    auto r = run(test_event_hook(id));
    return r ? json{{"ok", *r}} : json{{"err", r.error()}};
  }
};

TEST(HookMatching, FilterTable) {
  struct Case {
    const char* name;
    json hook;
    EventType type;
    HookEventData event;
    bool runs;
  };
  // Fields go by position: the user's name, the reward id, two left empty here, and last the
  // viewer count that min_viewers is held against.
  const HookEventData raid10{"Rai", std::nullopt, std::nullopt, std::nullopt, 10};
  const HookEventData redeem{"Vic", "rw-1", std::nullopt, std::nullopt, std::nullopt};
  // Minimums are inclusive: 10 viewers meet min_viewers 10 but not 11. An absent amount counts as
  // zero, so a raid, which has no bits, meets min_bits 0 and fails min_bits 1.
  const std::vector<Case> cases = {
      {"raid of 10, min_viewers 10", hook("1", "raid", "send_chat", {}, {{"min_viewers", 10}}), EventType::raid, raid10,
       true},
      {"raid of 10, min_viewers 11", hook("1", "raid", "send_chat", {}, {{"min_viewers", 11}}), EventType::raid, raid10,
       false},
      {"raids carry no bits", hook("1", "raid", "send_chat", {}, {{"min_bits", 1}}), EventType::raid, raid10, false},
      {"min_bits 0 is met without bits", hook("1", "raid", "send_chat", {}, {{"min_bits", 0}}), EventType::raid, raid10,
       true},
      {"reward id equal", hook("1", "redemption", "send_chat", {}, {{"reward_id", "rw-1"}}), EventType::redemption,
       redeem, true},
      {"reward id compared exactly", hook("1", "redemption", "send_chat", {}, {{"reward_id", "RW-1"}}),
       EventType::redemption, redeem, false},
      {"reward id set, event without one", hook("1", "raid", "send_chat", {}, {{"reward_id", "rw-1"}}), EventType::raid,
       raid10, false},
      {"reward_name plays no part", hook("1", "redemption", "send_chat", {}, {{"reward_name", "Other"}}),
       EventType::redemption, redeem, true},
      {"disabled", hook("1", "raid", "send_chat", {}, {}, false), EventType::raid, raid10, false},
      {"another event type", hook("1", "follow", "send_chat"), EventType::raid, raid10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hook_matches(read_hook(c.hook), c.type, c.event), c.runs) << c.name;
}

TEST_F(Hooks, TestingEachActionTellsWhatItDid) {
  connect_obs();
  // Makes the fake refuse this one request type; case 8 expects the code and text to come back as
  // "OBS error (600): No source was found".
  obs.reply("TriggerMediaInputAction", fakes::ObsReply::fail(600, "No source was found"));
  // Columns a row leaves out stay empty and are still compared, so case 3 also demands that
  // nothing reached OBS or chat.
  struct Case {
    json hook;
    json outcome;
    std::vector<std::string> printed;  // after the "Testing" line
    std::vector<json> obs;             // {requestType, requestData}
    std::vector<std::string> chat;
  };
  // Cases 1 and 2 need the item lookup first, since its answer, 7, is the sceneItemId of the
  // second request; without "enabled" the source is shown. The 30 seconds of case 2 are not waited
  // out, so only the first change is expected. Cases 7 and 11 have an empty config and succeed
  // without sending anything. Case 10 is disabled, yet testing it by id still runs it.
  const std::vector<Case> cases = {
      {hook("1", "raid", "toggle_source", {{"source_name", "Cam"}, {"scene_name", "Main"}}),
       {{"ok", "Hook 'Hook 1' executed successfully"}},
       {"👁️ [EventHooks] Toggling source 'Cam' in scene 'Main' to visible (duration: none)"},
       {{{"requestType", "GetSceneItemId"}, {"requestData", {{"sceneName", "Main"}, {"sourceName", "Cam"}}}},
        {{"requestType", "SetSceneItemEnabled"},
         {"requestData", {{"sceneName", "Main"}, {"sceneItemId", 7}, {"sceneItemEnabled", true}}}}}},
      {hook("2", "raid", "toggle_source",
            {{"source_name", "Cam"}, {"scene_name", "Main"}, {"enabled", false}, {"duration_seconds", 30}}),
       {{"ok", "Hook 'Hook 2' executed successfully"}},
       {"👁️ [EventHooks] Toggling source 'Cam' in scene 'Main' to hidden (duration: 30s)"},
       {{{"requestType", "GetSceneItemId"}, {"requestData", {{"sceneName", "Main"}, {"sourceName", "Cam"}}}},
        {{"requestType", "SetSceneItemEnabled"},
         {"requestData", {{"sceneName", "Main"}, {"sceneItemId", 7}, {"sceneItemEnabled", false}}}}}},
      {hook("3", "raid", "toggle_source", {{"scene_name", "Main"}}), {{"err", "No source name configured"}}},
      {hook("4", "raid", "toggle_source", {{"source_name", "Cam"}}),
       {{"err", "No scene name configured for source toggle"}}},
      {hook("5", "cheer", "toggle_filter", {{"source_name", "Cam"}, {"filter_name", "Blur"}}),
       {{"ok", "Hook 'Hook 5' executed successfully"}}, {},
       {{{"requestType", "SetSourceFilterEnabled"},
         {"requestData", {{"sourceName", "Cam"}, {"filterName", "Blur"}, {"filterEnabled", true}}}}}},
      {hook("6", "cheer", "toggle_filter", {{"source_name", "Cam"}}), {{"err", "No filter name configured"}}},
      {hook("7", "follow", "switch_scene"), {{"ok", "Hook 'Hook 7' executed successfully"}}},
      {hook("8", "follow", "play_sound", {{"source_name", "Horn"}}), {{"err", "OBS error (600): No source was found"}},
       {"🔊 [EventHooks] Playing media source: Horn"},
       {{{"requestType", "TriggerMediaInputAction"},
         {"requestData", {{"inputName", "Horn"}, {"mediaAction", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART"}}}}}},
      {hook("9", "follow", "play_sound"), {{"err", "No media source name configured"}}},
      {hook("10", "subscribe", "send_chat", {{"chat_message", "Thanks {user}! Welcome {user}"}}, {}, false),
       {{"ok", "Hook 'Hook 10' executed successfully"}}, {}, {}, {"Thanks TestUser! Welcome TestUser"}},
      {hook("11", "subscribe", "send_chat"), {{"ok", "Hook 'Hook 11' executed successfully"}}},
      {hook("12", "raid", "run_automation"), {{"err", "No automation ID configured"}}},
      {hook("13", "raid", "run_automation", {{"automation_id", "gone"}}),
       {{"err", "Automation 'gone' not found or disabled"}}, {"🤖 [EventHooks] Running automation: gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook.dump());
    // Hooks of earlier cases stay saved, which is harmless only because every case has its own id
    // and is run by it.
    store_hooks({c.hook});
    // The three sizes are taken after saving and before running, so the slices below hold just
    // this case's output.
    const auto printed_before = printed().size();
    const auto obs_before = obs_requests().size();
    const auto chat_before = sent_chat().size();
    EXPECT_EQ(test(c.hook["id"]), c.outcome);

    auto lines = printed();
    std::vector<std::string> want = {"🧪 [EventHooks] Testing hook '" + c.hook["name"].get<std::string>() +
                                     "' (action: " + std::string(log_name(read_hook(c.hook).action_type)) + ")"};
    want.insert(want.end(), c.printed.begin(), c.printed.end());
    // The closing line is expected on success only: case 8 fails after its "Playing" line and
    // prints nothing more.
    if (c.outcome.contains("ok")) want.push_back("✅ [EventHooks] " + c.outcome["ok"].get<std::string>());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + printed_before, lines.end()), want);
    std::vector<json> sent;
    auto all = obs_requests();
    // Keeps only the type and data of each request, the two fields the table lists; a request
    // without data compares as null.
    for (auto i = obs_before; i < all.size(); ++i)
      sent.push_back({{"requestType", all[i]["requestType"]}, {"requestData", all[i].value("requestData", json())}});
    EXPECT_EQ(sent, c.obs);
    auto chat = sent_chat();
    EXPECT_EQ(std::vector<std::string>(chat.begin() + chat_before, chat.end()), c.chat);
  }
  EXPECT_EQ(test("nope"), (json{{"err", "Hook not found"}}));
}

// Hook a fails for want of an automation ID, b must still send its line, and c waits for another
// event type. The trigger itself returns ok, because an action's failure goes to the log and not
// to the caller.
TEST_F(Hooks, AFailingHookDoesNotStopTheNext) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::event_hooks");
  store_hooks({hook("a", "raid", "run_automation"),
               hook("b", "raid", "send_chat", {{"chat_message", "{user} raided with {user}'s crew"}}),
               hook("c", "redemption", "send_chat", {{"chat_message", "not for raids"}})});
  auto done = run(trigger_event_hooks(EventType::raid, {"Alice", std::nullopt, std::nullopt, std::nullopt, 12}));
  EXPECT_EQ(outcome(done), (json{{"ok", nullptr}}));
  EXPECT_EQ(lines.count("[EventHooks] Failed to execute action for hook 'Hook a': No automation ID configured"), 1);
  EXPECT_EQ(sent_chat(), (std::vector<std::string>{"Alice raided with Alice's crew"}));
  // Hook c has no line here: the "Triggering" line is printed only for hooks that match, and
  // before the action runs, as a's failure shows.
  EXPECT_EQ(printed(), (std::vector<std::string>{"🔗 [EventHooks] Triggering hook 'Hook a' for raid event from Alice",
                                                 "🔗 [EventHooks] Triggering hook 'Hook b' for raid event from Alice"}));
}

// Both ways of running a hook meet a sender that drops the line. Testing returns the error to the
// caller, while triggering succeeds and logs it, hence the count of 1 after two runs. The dropped
// texts still appear in sent_chat.
TEST_F(Hooks, AChatLineTheSenderDroppedFailsTheAction) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::event_hooks");
  automations::set_chat_sender(dropping_sender);
  store_hooks({hook("a", "follow", "send_chat", {{"chat_message", "Thanks {user}!"}})});
  EXPECT_EQ(test("a"), (json{{"err", "Chat line not sent"}}));
  ASSERT_TRUE(run(trigger_event_hooks(EventType::follow, {"Alice", std::nullopt, std::nullopt, std::nullopt, std::nullopt})));
  EXPECT_EQ(lines.count("[EventHooks] Failed to execute action for hook 'Hook a': Chat line not sent"), 1);
  EXPECT_EQ(sent_chat(), (std::vector<std::string>{"Thanks TestUser!", "Thanks Alice!"}));
}

TEST_F(Hooks, AViewerNameWithLineBreaksStaysInsideOneChatLine) {
  store_hooks({hook("a", "redemption", "send_chat", {{"chat_message", "Thanks {user}!"}})});
  const std::string name = "Eve\r\nJOIN #x";
  ASSERT_TRUE(run(trigger_event_hooks(EventType::redemption, {name, "rw", std::nullopt, std::nullopt, std::nullopt})));
  auto chat = sent_chat();
  ASSERT_EQ(chat, (std::vector<std::string>{"Thanks " + name + "!"}));  // one message for one line
  // The chat sender gets the name unchanged, breaks included; this call is what takes them out.
  // The words after the break must survive as ordinary text, so "JOIN #x!" is looked for as well.
  const std::string line = twitch_chat::chat_line_text(chat[0]);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_NE(line.find("JOIN #x!"), std::string::npos) << line;
  // The printed line shows the name escaped, on one line.
  auto lines = printed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\r'), std::string::npos) << lines[0];
}

TEST_F(Hooks, TimedSceneSwitchReturnsToTheSceneItFound) {
  connect_obs();
  // A duration of 0 still counts as a timed switch, so the return follows without a real wait.
  store_hooks({hook("a", "raid", "switch_scene", {{"scene_name", "Raid"}, {"duration_seconds", 0}})});
  ASSERT_TRUE(run(trigger_event_hooks(EventType::raid, {"R", std::nullopt, std::nullopt, std::nullopt, 1})));
  // The return can come after the trigger has finished, so it is polled for. The scene alone would
  // not do, since "Main" is also the scene before the switch.
  EXPECT_TRUE(eventually([&] { return obs_requests().size() == 3 && scene() == "Main"; }));
  std::vector<json> sent;
  for (const auto& r : obs_requests()) sent.push_back(r.value("requestData", json()));
  // The first request carries no data and so reads as null; the other two switch to "Raid" and
  // back to "Main".
  EXPECT_EQ(sent, (std::vector<json>{nullptr, {{"sceneName", "Raid"}}, {{"sceneName", "Main"}}}));
}

// Having no hooks is a success that prints nothing, but a hooks file that cannot be parsed fails
// the whole trigger, unlike a failing action.
TEST_F(Hooks, NoHooksNoLines) {
  EXPECT_EQ(outcome(run(trigger_event_hooks(EventType::raid, {"R", std::nullopt, std::nullopt, std::nullopt, 5}))),
            (json{{"ok", nullptr}}));
  EXPECT_TRUE(printed().empty());
  // The temporary stream closes at the end of this statement, so the broken text is in the file
  // before the next trigger reads it.
  std::ofstream(app_data_file("event_hooks.json")) << "{";
  auto failed = run(trigger_event_hooks(EventType::raid, {"R", std::nullopt, std::nullopt, std::nullopt, 5}));
  // Must stop the test on success, because error() may be read only when there is no value.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to parse event hooks: ")) << failed.error();
}

}  // namespace
}  // namespace corvane::event_hooks
