// The three stores through the dispatcher: automations.json, event_hooks.json
// and reward_automation_mappings.json, each as one table over what is on disk
// before, the call, its reply and what is on disk after.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/automations/automations.hpp"
#include "commands/eventsub/hooks.hpp"
#include "automations_test_support.hpp"
#include "dispatch/dispatcher.hpp"
#include "invoke_helpers.hpp"
#include "storage/folders.hpp"
#include "support/temp_home.hpp"
#include "log/print.hpp"

namespace corvane::commands {
// Declared by hand, so namespace and parameter types must match the definitions or the test won't
// link.
void bind_automations(dispatch::Bindings&);
void bind_event_hooks(dispatch::Bindings&);
}  // namespace corvane::commands

namespace corvane::automations::testing {
namespace {

using nlohmann::json;

// Not valid JSON, so it can't be mistaken for a document that a row expects in the file.
constexpr const char* kSame = "=";  // the file is left byte for byte as it was

// One row of a store table. An absent before means no file, while an empty string means a file
// with nothing in it, and the event hook rows use both because the answers differ: an empty list
// for the first, an error for the second.
struct StoreCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  const char* command;
  json args;
  json reply;                        // {"ok": ...} or {"err": ...}
  std::optional<std::string> after;  // none: no file; kSame: unchanged; else the JSON it holds
};

// Binds the automation and event hook modules to one dispatcher over a temporary home, so the
// tests go the same way as a command: arguments are read, the store is loaded and changed, and the
// reply is built.
class Stores : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_automations(*b);
    commands::bind_event_hooks(*b);
    dispatcher.emplace(corvane::testing::make_dispatcher(b));
    // The progress stream is shared by the whole process. It is silenced for these tests and has
    // to be put back in TearDown, or later tests would print nothing.
    log::set_progress_stream(nullptr);
  }
  void TearDown() override {
    log::set_progress_stream(stdout);
    TempHome::TearDown();
  }
  // Folds a reply into the shape that the rows use, one key "ok" or "err", so success and failure
  // are compared in one step.
  json call(const std::string& name, json args) {
    auto r = corvane::testing::call(*dispatcher, name, std::move(args));
    return r.ok ? json{{"ok", r.value}} : json{{"err", r.value}};
  }
  // For each row, puts the file into its starting state, makes the call, then checks the reply and
  // the file. Checking the file after failed calls too is what shows that they wrote nothing.
  void run_table(const std::string& file_name, const std::vector<StoreCase>& cases) {
    const auto file = app_data_file(file_name);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Clears what the row before left behind, so rows don't depend on their order. Removing a
      // file that isn't there is no error.
      std::filesystem::remove(file);
      if (c.before) {
        std::filesystem::create_directories(file.parent_path());
        // Binary mode keeps line ends as given, which the byte comparison below relies on. The
        // temporary stream is closed by the end of the statement, before the call reads the file.
        std::ofstream(file, std::ios::binary) << *c.before;
      }
      auto got = call(c.command, c.args);
      // An error ending in ": " is followed by the reader's own text: only its start is fixed.
      const std::string want = c.reply.contains("err") ? c.reply["err"].get<std::string>() : "";
      // For a row that expects success want is empty, so it takes the exact comparison. "Failed to
      // parse event hooks: " ends in the marker and is checked as a prefix.
      if (want.ends_with(": ")) {
        ASSERT_TRUE(got.contains("err")) << got;
        EXPECT_TRUE(got["err"].get<std::string>().starts_with(want)) << got;
        // The message must go on after the prefix, so a lost reason fails the row.
        EXPECT_GT(got["err"].get<std::string>().size(), want.size()) << got;
      } else {
        EXPECT_EQ(got, c.reply);
      }
      if (!c.after) {
        EXPECT_FALSE(std::filesystem::exists(file));
      } else if (*c.after == kSame) {
        EXPECT_EQ(slurp(file), c.before.value_or("<none>"));
      } else {
        // Parsing without exceptions lets a broken file fail this comparison and print its text,
        // instead of ending the test with a throw. Key order and spacing don't count here.
        EXPECT_EQ(json::parse(slurp(file), nullptr, false), json::parse(*c.after)) << slurp(file);
      }
    }
  }
  std::optional<dispatch::Dispatcher> dispatcher;
};

// Has no hotkey key, because an absent hotkey isn't written. The same JSON can therefore serve as
// argument, expected reply and expected file.
json listed(const std::string& id, bool enabled = true, const std::string& name = "A") {
  return {{"id", id}, {"enabled", enabled}, {"name", name}, {"steps", json::array()}};
}
json automations(std::vector<json> list) { return {{"automations", list}}; }

TEST_F(Stores, Automations) {
  const std::string two = automations({listed("x", true, "X"), listed("y", false, "Y")}).dump();
  // Two entries share the id "d" and differ by name, so the rows can tell which one was changed or
  // removed.
  const std::string twins = automations({listed("d", true, "1"), listed("d", true, "2"), listed("z")}).dump();
  const json new_y = listed("y", true, "New Y");
  // Has no colon and space at its end, so the whole message is compared and not just its start.
  const std::string err = "Failed to parse automations config in any known format";
  // Reading a missing file gives an empty list and creates nothing, while a change writes the file
  // even if no id matched. If the load fails, nothing is written, which keeps a damaged file as it
  // was. In the last row the file is damaged too, yet the error is about the argument, so
  // arguments are checked first.
  const std::vector<StoreCase> cases = {
      {"missing file", std::nullopt, "get_automations", {}, {{"ok", automations({})}}, std::nullopt},
      {"current empty list read as is", R"({"automations": []})", "get_automations", {}, {{"ok", automations({})}}, kSame},
      {"{} fails every command", "{}", "get_automations", {}, {{"err", err}}, kSame},
      {"a failing load writes nothing", "{}", "save_automation", {{"automation", listed("n")}}, {{"err", err}}, kSame},
      {"nor does a delete", "not json", "delete_automation", {{"automationId", "x"}}, {{"err", err}}, kSame},
      {"a record without enabled", R"({"automations": [{"id": "x", "name": "X", "steps": []}]})", "toggle_automation",
       {{"automationId", "x"}, {"enabled", true}}, {{"err", err}}, kSame},
      {"save in place", two, "save_automation", {{"automation", new_y}},
       {{"ok", automations({listed("x", true, "X"), new_y})}}, automations({listed("x", true, "X"), new_y}).dump()},
      {"save appended", two, "save_automation", {{"automation", listed("n", false, "N")}},
       {{"ok", automations({listed("x", true, "X"), listed("y", false, "Y"), listed("n", false, "N")})}},
       automations({listed("x", true, "X"), listed("y", false, "Y"), listed("n", false, "N")}).dump()},
      {"save creates the file", std::nullopt, "save_automation", {{"automation", listed("n")}},
       {{"ok", automations({listed("n")})}}, automations({listed("n")}).dump()},
      {"delete removes every twin", twins, "delete_automation", {{"automationId", "d"}},
       {{"ok", automations({listed("z")})}}, automations({listed("z")}).dump()},
      {"toggle changes the first twin", twins, "toggle_automation", {{"automationId", "d"}, {"enabled", false}},
       {{"ok", automations({listed("d", false, "1"), listed("d", true, "2"), listed("z")})}},
       automations({listed("d", false, "1"), listed("d", true, "2"), listed("z")}).dump()},
      {"unknown id still rewrites", std::nullopt, "toggle_automation", {{"automationId", "q"}, {"enabled", true}},
       {{"ok", automations({})}}, automations({}).dump()},
      {"unknown id on delete", two, "delete_automation", {{"automationId", "q"}},
       {{"ok", json::parse(two)}}, two},
      {"an old-shape argument is refused before the file is read", "{}", "save_automation",
       {{"automation", {{"id", "o"}, {"enabled", true}, {"name", "O"}, {"action_type", "send_chat"}}}},
       {{"err", "invalid args `automation` for command `save_automation`: missing field `steps`"}}, kSame},
  };
  run_table("automations.json", cases);
}

TEST_F(Stores, LegacyFileThroughTheDispatcherIsConvertedAndBackedUp) {
  // The two records differ on purpose: one is enabled without a hotkey, the other is disabled with
  // one. Mixed up or defaulted values would show.
  const std::string legacy = R"({"automations": [
    {"id": "l1", "enabled": true, "name": "Go BRB", "action_type": "switch_scene", "action_config": {"scene_name": "BRB"}},
    {"id": "l2", "enabled": false, "name": "Hi", "action_type": "send_chat", "action_config": {"chat_message": "hi"},
     "hotkey": "Control+F1"}]})";
  std::filesystem::create_directories(data / "corvane");
  std::ofstream(app_data_file("automations.json")) << legacy;

  // Asking for the list is enough to convert the file. No save is needed.
  auto reply = call("get_automations", {});
  ASSERT_TRUE(reply.contains("ok")) << reply;
  auto list = reply["ok"]["automations"];
  ASSERT_EQ(list.size(), 2u) << reply;
  // The single older action becomes the one step looked at here, and its config holds just the
  // parameter that was set. The older form would write the others as null.
  EXPECT_EQ(list[0]["steps"][0]["config"], (json{{"scene_name", "BRB"}}));
  EXPECT_EQ(list[0]["steps"][0]["action_type"], "switch_scene");
  EXPECT_EQ(list[1]["steps"][0]["config"], (json{{"chat_message", "hi"}}));
  EXPECT_EQ(list[1]["hotkey"], "Control+F1");
  EXPECT_EQ(list[1]["enabled"], false);
  // The older form has no delay, so the converted step must not carry one.
  EXPECT_FALSE(list[0]["steps"][0].contains("delay_ms"));
  // The file on disk must hold what the caller was given, so the next load finds the current form.
  EXPECT_EQ(json::parse(slurp(app_data_file("automations.json"))), reply["ok"]);
  // The backup is compared as text, so it must be the old file itself with its spacing, not a
  // rewritten copy of what was read.
  EXPECT_EQ(slurp(app_data_file("automations.json.legacy.bak")), legacy);

  // A later change of the current file leaves the backup alone.
  ASSERT_TRUE(call("toggle_automation", {{"automationId", "l2"}, {"enabled", true}}).contains("ok"));
  // By now the main file is in the current form. Had the toggle made a new backup, the only copy
  // of the older text would be gone.
  EXPECT_EQ(slurp(app_data_file("automations.json.legacy.bak")), legacy);
}

// event_filter and action_config are present even when empty, because a hook is written with `{}`
// for both. Without them the expected files would not match.
json hook(const std::string& id, bool enabled = true, const std::string& name = "H") {
  return {{"id", id}, {"enabled", enabled}, {"name", name}, {"event_type", "raid"}, {"event_filter", json::object()},
          {"action_type", "send_chat"}, {"action_config", json::object()}};
}
json hooks(std::vector<json> list) { return {{"hooks", list}}; }

TEST_F(Stores, EventHooks) {
  const std::string three = hooks({hook("a", true, "A"), hook("b", true, "B"), hook("c", true, "C")}).dump();
  const std::string twins = hooks({hook("d", true, "1"), hook("d", true, "2")}).dump();
  const json new_b = hook("b", false, "New B");
  // The places are id, enabled, name, event_type, event_filter and action_type. The action_config
  // would come last and is left out. In the filter's own array the second place is min_viewers.
  const json as_array = json::array({"r", true, "Raid", {{"raid", nullptr}}, json::array({nullptr, 10, nullptr, nullptr}),
                                     "send_chat"});
  json read_array = hook("r", true, "Raid");
  // Of the four filter places just the one with a value is written, so the nulls are gone from the
  // stored form.
  read_array["event_filter"] = {{"min_viewers", 10}};
  // The `{}` row fixes its whole message, with column 2 being the closing brace of a two-character
  // file. Rows that end in a colon and a space leave the reader's wording open. A delete for an
  // unknown id still writes a file, while a refused argument leaves none.
  const std::vector<StoreCase> cases = {
      {"missing file", std::nullopt, "get_event_hooks", {}, {{"ok", hooks({})}}, std::nullopt},
      {"empty file", "", "get_event_hooks", {}, {{"err", "Failed to parse event hooks: "}}, kSame},
      {"{} names the missing key", "{}", "toggle_event_hook", {{"hookId", "a"}, {"enabled", true}},
       {{"err", "Failed to parse event hooks: missing field `hooks` at line 1 column 2"}}, kSame},
      {"a failing load writes nothing", "{", "save_event_hook", {{"hook", hook("n")}},
       {{"err", "Failed to parse event hooks: "}}, kSame},
      {"Raid is not a stored name", R"({"hooks": [{"id": "a", "enabled": true, "name": "A", "event_type": "Raid",
         "action_type": "send_chat"}]})", "delete_event_hook", {{"hookId", "a"}},
       {{"err", "Failed to parse event hooks: "}}, kSame},
      {"{\"raid\": null} reads as raid, filter and config written as {}",
       R"({"hooks": [{"id": "a", "enabled": true, "name": "H", "event_type": {"raid": null}, "action_type": "send_chat"}]})",
       "toggle_event_hook", {{"hookId", "a"}, {"enabled", true}}, {{"ok", hooks({hook("a")})}}, hooks({hook("a")}).dump()},
      {"a hook given as an array", std::nullopt, "save_event_hook", {{"hook", as_array}}, {{"ok", hooks({read_array})}},
       hooks({read_array}).dump()},
      {"save in place", three, "save_event_hook", {{"hook", new_b}},
       {{"ok", hooks({hook("a", true, "A"), new_b, hook("c", true, "C")})}},
       hooks({hook("a", true, "A"), new_b, hook("c", true, "C")}).dump()},
      {"save appended", three, "save_event_hook", {{"hook", hook("n")}},
       {{"ok", hooks({hook("a", true, "A"), hook("b", true, "B"), hook("c", true, "C"), hook("n")})}},
       hooks({hook("a", true, "A"), hook("b", true, "B"), hook("c", true, "C"), hook("n")}).dump()},
      {"delete removes every twin", twins, "delete_event_hook", {{"hookId", "d"}}, {{"ok", hooks({})}}, hooks({}).dump()},
      {"toggle changes the first twin", twins, "toggle_event_hook", {{"hookId", "d"}, {"enabled", false}},
       {{"ok", hooks({hook("d", false, "1"), hook("d", true, "2")})}},
       hooks({hook("d", false, "1"), hook("d", true, "2")}).dump()},
      {"unknown id creates the file", std::nullopt, "delete_event_hook", {{"hookId", "q"}}, {{"ok", hooks({})}},
       hooks({}).dump()},
      {"a hook without event_type is refused", std::nullopt, "save_event_hook",
       {{"hook", {{"id", "n"}, {"enabled", true}, {"name", "N"}, {"action_type", "send_chat"}}}},
       {{"err", "invalid args `hook` for command `save_event_hook`: missing field `event_type`"}}, std::nullopt},
  };
  run_table("event_hooks.json", cases);
}

TEST_F(Stores, EventHooksFileThatCannotBeReadIsAnErrorNotAnEmptyList) {
  std::filesystem::create_directories(app_data_file("event_hooks.json"));  // a folder where the file should be
  auto got = call("save_event_hook", {{"hook", hook("n")}});
  // Taking an unreadable file for an empty list would let this save replace the stored hooks with
  // the single new one. The load must fail and stop the save.
  ASSERT_TRUE(got.contains("err")) << got;
  EXPECT_TRUE(got["err"].get<std::string>().starts_with("Failed to read event hooks: ")) << got;
  EXPECT_TRUE(std::filesystem::is_directory(app_data_file("event_hooks.json")));
}

TEST_F(Stores, RewardMappings) {
  // The reward id is the key, so a reward has one automation and a second save replaces it, while
  // one automation may serve several rewards. The reply is null and not the new list, unlike the
  // saves of automations and hooks.
  const std::vector<StoreCase> cases = {
      {"first save creates the file", std::nullopt, "save_automation_reward_mapping",
       {{"rewardId", "r1"}, {"automationId", "a1"}}, {{"ok", nullptr}}, R"({"mappings": {"r1": "a1"}})"},
      {"a second automation replaces the first", R"({"mappings": {"r1": "a1"}})", "save_automation_reward_mapping",
       {{"rewardId", "r1"}, {"automationId", "a2"}}, {{"ok", nullptr}}, R"({"mappings": {"r1": "a2"}})"},
      {"one automation for two rewards", R"({"mappings": {"r1": "a1"}})", "save_automation_reward_mapping",
       {{"rewardId", "r2"}, {"automationId", "a1"}}, {{"ok", nullptr}}, R"({"mappings": {"r1": "a1", "r2": "a1"}})"},
      {"an empty automation id is stored", std::nullopt, "save_automation_reward_mapping",
       {{"rewardId", "r1"}, {"automationId", ""}}, {{"ok", nullptr}}, R"({"mappings": {"r1": ""}})"},
      {"{} is refused and left", "{}", "save_automation_reward_mapping", {{"rewardId", "r1"}, {"automationId", "a1"}},
       {{"err", "Failed to parse mappings: missing field `mappings` at line 1 column 2"}}, kSame},
  };
  run_table("reward_automation_mappings.json", cases);

  const auto file = app_data_file("reward_automation_mappings.json");
  std::filesystem::remove(file);
  // Asks the function itself rather than a command. A missing file means no mapping, and the
  // answer is none.
  EXPECT_EQ(get_automation_for_reward("r1"), std::nullopt);
  std::ofstream(file) << R"({"mappings": {"r1": "", "r2": "gone"}})";
  // An empty automation id is a stored value and must come back as an empty string, distinct from
  // none.
  EXPECT_EQ(get_automation_for_reward("r1"), std::optional<std::string>(""));
  EXPECT_EQ(get_automation_for_reward("r2"), std::optional<std::string>("gone"));  // no automation behind it
  // Reward ids are matched by case, so "R2" doesn't find "r2".
  EXPECT_EQ(get_automation_for_reward("R2"), std::nullopt);
  std::ofstream(file) << "{}";
  // A file that can't be parsed also gives none here, whereas the save command above reports the
  // same content as an error. The caller of this lookup doesn't learn why there is no mapping.
  EXPECT_EQ(get_automation_for_reward("r1"), std::nullopt);
}

// What the EventSub handling calls once both modules are bound.
TEST_F(Stores, TheEventSubRoadReachesMappingsAutomationsAndHooks) {
  // Saved while no automation "a1" exists: the mapping doesn't check its target. The missing
  // automation shows up when it is run.
  ASSERT_EQ(call("save_automation_reward_mapping", {{"rewardId", "r1"}, {"automationId", "a1"}}), (json{{"ok", nullptr}}));
  auto& road = eventsub::hooks();
  EXPECT_EQ(road.get_automation_for_reward("r1"), std::optional<std::string>("a1"));
  EXPECT_EQ(road.get_automation_for_reward("r2"), std::nullopt);

  auto missing = run(road.execute_automation("a1"));
  // The id from the mapping goes through the same lookup as a run by command, so the message is
  // the same.
  EXPECT_EQ(outcome(missing), (json{{"err", "Automation 'a1' not found or disabled"}}));
  ASSERT_TRUE(call("save_automation", {{"automation", listed("a1")}}).contains("ok"));
  // The same call now succeeds, so the automation is looked up at each run and not when the
  // modules are bound.
  EXPECT_EQ(outcome(run(road.execute_automation("a1"))), (json{{"ok", nullptr}}));

  std::filesystem::create_directories(data / "corvane");
  std::ofstream(app_data_file("event_hooks.json")) << "{";  // the dispatch's loader answers, not a default
  auto triggered = run(road.trigger_event_hooks(event_hooks::EventType::raid, {"R", {}, {}, {}, 12}));
  // Hooks are loaded before any is matched against the event, so a broken file is reported as an
  // error and not taken for "no hook applies".
  ASSERT_FALSE(triggered);
  EXPECT_TRUE(triggered.error().starts_with("Failed to parse event hooks: ")) << triggered.error();
}

// Every road that runs an automation or a hook, with who set its chat line
// off: the sender decides the line's road from that alone.
TEST_F(Stores, EachChatLineSaysWhoSetItOff) {
  using twitch_chat::ChatCause;
  set_chat_sender(recording_sender);
  {
    // The lists are shared between tests and guarded by the mutex, so what an earlier test left is
    // cleared under the lock. The block ends before the first run, which keeps the lock from being
    // held while lines are sent.
    std::lock_guard lock(chat_mutex);
    chat_lines.clear();
    chat_causes.clear();
  }
  json automation = listed("a1");
  automation["steps"] = {{{"id", "s1"}, {"action_type", "send_chat"}, {"config", {{"chat_message", "from a1"}}}}};
  ASSERT_TRUE(call("save_automation", {{"automation", automation}}).contains("ok"));
  // Hides the outer hook helper in this test, because these hooks need their own event type,
  // action and config.
  auto hook = [](std::string id, std::string type, std::string action, json config) {
    return json{{"id", id},         {"enabled", true},         {"name", id},          {"event_type", type},
                {"event_filter", json::object()}, {"action_type", action}, {"action_config", std::move(config)}};
  };
  ASSERT_TRUE(call("save_event_hook", {{"hook", hook("thanks", "redemption", "send_chat",
                                                      {{"chat_message", "Thanks {user}!"}})}}).contains("ok"));
  // This hook sends no chat itself. It runs a1, so the cause has to pass from the event through
  // the hook into the automation's chat step.
  ASSERT_TRUE(call("save_event_hook", {{"hook", hook("run", "follow", "run_automation", {{"automation_id", "a1"}})}})
                  .contains("ok"));
  auto& road = eventsub::hooks();
  // One way to set off a chat line, with the line and cause it must give. Inside the lambdas below
  // run(...) is the free function that drives a task, not this struct's member of the same name.
  struct Case {
    const char* road;
    std::function<void()> run;
    std::string line;
    ChatCause cause;
  };
  using event_hooks::EventType;
  // Four rows end in the same line, "from a1", and differ just in how the run began, so the cause
  // can't come from the automation or its text. Testing a hook counts as the streamer's doing
  // although it plays a viewer's event. In the redemption row {user} is filled with Vic, giving
  // "Thanks Vic!", and the test command fills in TestUser.
  const std::vector<Case> cases = {
      {"the window or a hotkey runs an automation",
       [&] { EXPECT_EQ(call("run_automation", {{"automationId", "a1"}}), (json{{"ok", nullptr}})); }, "from a1",
       ChatCause::streamer},
      {"a redemption mapped to the automation", [&] { EXPECT_TRUE(run(road.execute_automation("a1"))); }, "from a1",
       ChatCause::viewer_event},
      {"a redemption's hook",
       [&] { EXPECT_TRUE(run(road.trigger_event_hooks(EventType::redemption, {"Vic", "rw", {}, {}, {}}))); },
       "Thanks Vic!", ChatCause::viewer_event},
      {"a follow's hook running the automation",
       [&] { EXPECT_TRUE(run(road.trigger_event_hooks(EventType::follow, {"Flo", {}, {}, {}, {}}))); }, "from a1",
       ChatCause::viewer_event},
      {"the streamer's test of a hook",
       [&] { EXPECT_TRUE(call("test_event_hook", {{"hookId", "thanks"}}).contains("ok")); }, "Thanks TestUser!",
       ChatCause::streamer},
      {"the streamer's test of a hook running the automation",
       [&] { EXPECT_TRUE(call("test_event_hook", {{"hookId", "run"}}).contains("ok")); }, "from a1",
       ChatCause::streamer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    // Lines pile up over the rows, so each row is judged by what it adds.
    const std::size_t before = sent_chat().size();
    c.run();
    // Exactly one new line is required, which also shows that a row doesn't set off the other
    // hook. It must stop the test on failure, because back() on an empty list is undefined.
    ASSERT_EQ(sent_chat().size(), before + 1);
    EXPECT_EQ(sent_chat().back(), c.line);
    // The cause recorded last belongs to the line just checked, as this row added a single one.
    EXPECT_EQ(sent_causes().back(), c.cause);
  }
}

}  // namespace
}  // namespace corvane::automations::testing
