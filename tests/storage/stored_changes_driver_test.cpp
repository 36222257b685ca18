// Stored changes through the headless driver: changes sent together without
// waiting are all kept, in order, in memory and on disk after a restart; a
// command that writes nothing does not wait behind slow saves; what the exit
// stops is written; failures and odd stored files are said at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/program_lines.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The default empty object lets a read be written as a bare name: Call{"get_timers"} sends
// "args":{} rather than null. Being a plain aggregate, it can also be built in place inside the
// case tables and the kinds below.
struct Call {
  std::string cmd;
  json args = json::object();
};

// One request as one input line. dump() without an indent writes no line breaks and escapes those
// inside strings, so whatever a call carries stays on a single line. For instance id 1 with greet
// for Ada gives {"args":{"name":"Ada"},"cmd":"greet","id":1}.
std::string line_of(int id, const Call& c) { return json{{"id", id}, {"cmd", c.cmd}, {"args", c.args}}.dump(); }

// A reply line {"id":…,"ok"|"err":…}, or nothing for any other line.
std::optional<json> reply_line(const std::string& line) {
  // With exceptions switched off, text that is not JSON parses to a discarded value, which is not
  // an object and so falls through to nullopt. This lets callers feed in whatever line the driver
  // prints without filtering first.
  auto j = json::parse(line, nullptr, false);
  if (j.is_object() && j.contains("id") && (j.contains("ok") || j.contains("err"))) return j;
  return std::nullopt;
}

// Where the tests put a stored file before a run and look for it after one. Nothing here creates
// the folder, so a test that seeds a file has to make it first.
fs::path data_dir(const fs::path& root) { return root / "data" / "corvane"; }

struct Batch {
  std::map<int, json> replies;  // by id: the calls are numbered from 1
  std::string err;
  // Holds a value no ordinary exit status can have until run_batch copies the real one in.
  int code = -1;
};

// One run of the driver: every call written at once, none waiting for the
// reply of another; then its input ends and it exits. Default log filter.
Batch run_batch(const fs::path& root, const std::vector<Call>& calls, std::vector<std::string> args = {}) {
  std::string input;
  // Ids follow the position in the list, starting at 1: calls[0] is answered as replies[1], and
  // the last call as replies[calls.size()]. The callers count on this to match a reply with its
  // call.
  for (std::size_t i = 0; i < calls.size(); ++i) input += line_of(int(i) + 1, calls[i]) + "\n";
  auto r = run_program(CORVANE_DRIVER, args, input, home_env(root), {"CORVANE_LOG", "DISPLAY"}, 60s);
  Batch b;
  b.err = r.err;
  b.code = r.code;
  // Replies are filed by id, so it makes no difference in which order the driver answers. Lines
  // that are no replies are passed over, and the id is checked to be an integer before get<int>(),
  // which would throw on a string or null.
  for (const auto& l : lines_of(r.out))
    if (auto j = reply_line(l); j && (*j)["id"].is_number_integer()) b.replies[(*j)["id"].get<int>()] = *j;
  return b;
}

// For 0 the flag is left out altogether, so the ordinary case runs the driver without the
// slow-disk option instead of with a delay of nothing.
std::vector<std::string> slow_disk(int ms) {
  if (ms == 0) return {};
  return {"--slow-disk", std::to_string(ms)};
}

// Serves both as the request and as the expected element of the list. The tests compare it whole,
// so a field added to what the list shows has to be added here too. Without a title, id "a" gets
// "Speak a"; the changing tests pass their own title to tell one registration from the next.
json tts_config(const std::string& id, const std::string& title = "") {
  return {{"reward_id", id},    {"reward_title", title.empty() ? "Speak " + id : title},
          {"auto_fulfill", false}, {"voice_rate", 1.0},
          {"voice_pitch", 1.0}, {"volume", 0.5},
          {"profanity_filter", false}};
}
// Sent and expected in the same form, like tts_config. The explicit null in return_scene is part
// of the comparison: an element that came back without that key would not be equal.
json scene_config(const std::string& id, const std::string& title = "") {
  return {{"reward_id", id},         {"reward_title", title.empty() ? "Scene " + id : title},
          {"target_scene", "BRB"},   {"auto_fulfill", true},
          {"duration_seconds", 5},   {"return_scene", nullptr}};
}
// Same double use as the two above, with nulls kept for the optional fields so that they are
// compared as well.
json home_config(const std::string& id, const std::string& title = "") {
  return {{"reward_id", id},          {"reward_title", title.empty() ? "Lights " + id : title},
          {"hue_scene_id", "abc"},    {"hue_group_id", nullptr},
          {"auto_fulfill", false},    {"duration_seconds", nullptr},
          {"return_scene_id", nullptr}};
}

// ---- the lost-change cases ---------------------------------------------------

json enabled_by_id(const json& automations) {
  // Starts as an array, since a default json is null and an empty list would then not compare
  // equal to []. Only the id and the switch are kept, so whatever other fields an older entry
  // comes back with do not affect the result.
  json out = json::array();
  for (const auto& a : automations["automations"]) out.push_back({{"id", a["id"]}, {"enabled", a["enabled"]}});
  return out;
}

// One row of the table: the changes go out together, then the read, and shown reduces the read's
// reply to the form that want is written in.
struct LostCase {
  const char* what;
  std::string file, text;  // a stored file in the data folder before the first run
  std::vector<Call> changes;
  Call read;
  std::function<json(const json&)> shown;
  json want;
};

// The parameter is the delay of the slow disk in milliseconds, 0 for an ordinary one.
class LostChanges : public ::testing::TestWithParam<int> {};

// Each case has a folder of its own and two runs in it. The first sends the changes and a read in
// one go, so the read shows the list in memory; the second starts anew on the same folder, so it
// can show only what reached the disk.
TEST_P(LostChanges, EveryChangeSentTogetherIsKeptAtOnceAndAfterARestart) {
  const std::function<json(const json&)> as_is = [](const json& j) { return j; };
  // Entries in the older form hold one action_type and action_config each, where the automations
  // saved further down hold a list of steps. Toggling them therefore also covers changing a file
  // that was not written in the present form.
  const std::string legacy = R"({"automations": [
    {"id": "l1", "enabled": true, "name": "Go BRB", "action_type": "switch_scene", "action_config": {"scene_name": "BRB"}},
    {"id": "l2", "enabled": true, "name": "Hi", "action_type": "send_chat", "action_config": {"chat_message": "hi"}}]})";
  // Each row goes wrong if a change starts from a list that lacks the one before it. Were "b"
  // added to a list read before "a" was in it, the save of "b" would wipe out "a". The second row
  // also needs the delete to work on a list that already holds both rewards.
  const LostCase cases[] = {
      {"three text-to-speech rewards", "", "",
       {{"register_tts_reward", {{"config", tts_config("a")}}},
        {"register_tts_reward", {{"config", tts_config("b")}}},
        {"register_tts_reward", {{"config", tts_config("c")}}}},
       {"get_tts_reward_configs"}, as_is,
       json::array({tts_config("a"), tts_config("b"), tts_config("c")})},
      {"a reward added, another, the first deleted", "", "",
       {{"register_tts_reward", {{"config", tts_config("x")}}},
        {"register_tts_reward", {{"config", tts_config("a")}}},
        {"delete_tts_reward_config", {{"rewardId", "x"}}}},
       {"get_tts_reward_configs"}, as_is, json::array({tts_config("a")})},
      {"three scene-switch rewards", "", "",
       {{"register_scene_switch_reward", {{"config", scene_config("a")}}},
        {"register_scene_switch_reward", {{"config", scene_config("b")}}},
        {"register_scene_switch_reward", {{"config", scene_config("c")}}}},
       {"get_scene_switch_configs"}, as_is,
       json::array({scene_config("a"), scene_config("b"), scene_config("c")})},
      {"two automations switched off in an older file", "automations.json", legacy,
       {{"toggle_automation", {{"automationId", "l1"}, {"enabled", false}}},
        {"toggle_automation", {{"automationId", "l2"}, {"enabled", false}}}},
       {"get_automations"}, enabled_by_id,
       json::array({{{"id", "l1"}, {"enabled", false}}, {{"id", "l2"}, {"enabled", false}}})},
  };
  const int slow = GetParam();
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}, slow disk {} ms", c.what, slow));
    TempDir root;
    // The folder has to be made by hand because an ofstream does not create missing directories;
    // it would just fail to open. The stream below is a temporary, so the text is flushed and the
    // file closed by the end of that statement, before the driver starts.
    if (!c.file.empty()) {
      fs::create_directories(data_dir(root.path));
      std::ofstream(data_dir(root.path) / c.file) << c.text;
    }
    auto calls = c.changes;
    // The read goes last, so with three changes it has id 4, which is calls.size().
    calls.push_back(c.read);
    auto first = run_batch(root.path, calls, slow_disk(slow));
    EXPECT_EQ(first.code, 0) << first.err;
    // Looking up an id with no reply inserts a null into the map, and contains() on null is false.
    // A missing reply is thus reported as a failed check and does not throw.
    for (std::size_t i = 1; i <= c.changes.size(); ++i)
      EXPECT_TRUE(first.replies[int(i)].contains("ok")) << c.changes[i - 1].cmd << ": " << first.replies[int(i)];
    // The read sent right behind the changes, without waiting for them.
    const auto& read = first.replies[int(calls.size())];
    // Has to stop the test here: read is const, and indexing a const json by a key it lacks is
    // undefined in nlohmann::json.
    ASSERT_TRUE(read.contains("ok")) << read;
    EXPECT_EQ(c.shown(read["ok"]), c.want) << "read at once";

    // Runs without the slow-disk option in both variants, since by now only the content of the
    // files matters.
    auto again = run_batch(root.path, {c.read});
    ASSERT_TRUE(again.replies[1].contains("ok")) << again.replies[1] << again.err;
    EXPECT_EQ(c.shown(again.replies[1]["ok"]), c.want) << "read after a restart";
  }
}

INSTANTIATE_TEST_SUITE_P(Disk, LostChanges, ::testing::Values(0, 150),
                         [](const auto& info) { return info.param ? "SlowDisk" : "OrdinaryDisk"; });

// ---- one model per stored list -------------------------------------------------

// An element of the plain model: what the list shows of it, the key the test
// knows it by and, once known, the id the system gave it.
struct Item {
  std::string key;
  json shown;
  // Empty for a list whose ids come from the system until a read has shown the element. The change
  // and remove functions of such a list dereference it, so they may only be given items that have
  // it.
  std::optional<std::string> id;
};
using Model = std::vector<Item>;

// A stored list that commands change, as the harness drives it.
struct ListKind {
  // Becomes part of the gtest test name, so it has to be unique among the kinds and made of
  // letters, digits or underscores.
  const char* name;
  Call read;
  std::function<json(const json&)> elements;  // the read's reply → the list
  std::function<json(const json&)> shown;     // an element as the model keeps it
  bool ids_from_system = false;               // learnt from a read by the element's key
  // Takes an element as the reply has it, not the reduced form from shown, because it is used to
  // pair a system id with the model's item.
  std::function<std::string(const json&)> key_of;
  // The changes: each answers the call and the element's new form; `remove`
  // may be empty; `moves_last` when a change re-adds the element at the end.
  std::function<std::pair<Call, json>(const std::string& key, int n)> add;
  // The json it answers replaces the item's shown form whole, so it must hold every field that
  // shown keeps. flip is a random wish to turn the enabled switch; lists without such a switch
  // ignore it.
  std::function<std::pair<Call, json>(const Item&, int n, bool flip)> change;
  // Where this is left empty, the model test turns a chosen removal into an addition.
  std::function<Call(const Item&)> remove;
  bool moves_last = false;
  // Each change answers the whole list after it (read as the read's reply is).
  bool answers_the_list = false;
  // A list saved whole: each change is one save of the model's whole list.
  std::function<Call(const Model&)> whole;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ListKind.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ListKind& kind, std::ostream* os) { *os << kind.name; }

// The list a read should show for this model. It starts as an array so that an empty model equals
// an empty list and not null.
json model_view(const Model& m) {
  json out = json::array();
  for (const auto& i : m) out.push_back(i.shown);
  return out;
}

// at() throws when a key is missing, so an element that has lost a field fails the test instead of
// being compared without it.
json pick(const json& j, std::initializer_list<const char*> keys) {
  json out = json::object();
  for (const char* k : keys) out[k] = j.at(k);
  return out;
}

// Builds the table that the model test runs through. The kinds outlive this function, so lambdas
// that need a local helper, such as automation or hook, capture it by value; a capture by
// reference would dangle once the table is returned.
std::vector<ListKind> list_kinds() {
  auto self = [](const json& j) { return j; };
  auto id_key = [](const json& e) { return e["id"].get<std::string>(); };
  auto reward_key = [](const json& e) { return e["reward_id"].get<std::string>(); };
  std::vector<ListKind> kinds;

  kinds.push_back({.name = "TtsRewards",
                   .read = {"get_tts_reward_configs"},
                   .elements = self,
                   .shown = self,
                   .key_of = reward_key,
                   .add = [](const std::string& k, int) {
                     return std::pair{Call{"register_tts_reward", {{"config", tts_config(k)}}}, tts_config(k)};
                   },
                   .change = [](const Item& i, int n, bool) {
                     // Registering a reward_id again is how a reward is changed. The running
                     // number makes each title new, for instance "Speak k3 #7", so a lost or
                     // reordered change shows up in the comparison.
                     auto c = tts_config(i.key, fmt::format("Speak {} #{}", i.key, n));
                     return std::pair{Call{"register_tts_reward", {{"config", c}}}, c};
                   },
                   .remove = [](const Item& i) { return Call{"delete_tts_reward_config", {{"rewardId", i.key}}}; },
                   .moves_last = true});
  // No remove is given for this list or for the smart-home one, so their random runs consist of
  // additions and re-registrations.
  kinds.push_back({.name = "SceneSwitchRewards",
                   .read = {"get_scene_switch_configs"},
                   .elements = self,
                   .shown = self,
                   .key_of = reward_key,
                   .add = [](const std::string& k, int) {
                     return std::pair{Call{"register_scene_switch_reward", {{"config", scene_config(k)}}},
                                      scene_config(k)};
                   },
                   .change = [](const Item& i, int n, bool) {
                     auto c = scene_config(i.key, fmt::format("Scene {} #{}", i.key, n));
                     return std::pair{Call{"register_scene_switch_reward", {{"config", c}}}, c};
                   },
                   .moves_last = true});
  kinds.push_back({.name = "SmartHomeRewards",
                   .read = {"get_smart_home_configs"},
                   .elements = self,
                   .shown = self,
                   .key_of = reward_key,
                   .add = [](const std::string& k, int) {
                     return std::pair{Call{"register_smart_home_reward", {{"config", home_config(k)}}}, home_config(k)};
                   },
                   .change = [](const Item& i, int n, bool) {
                     auto c = home_config(i.key, fmt::format("Lights {} #{}", i.key, n));
                     return std::pair{Call{"register_smart_home_reward", {{"config", c}}}, c};
                   },
                   .moves_last = true});
  auto automation = [](const std::string& id, bool enabled, const std::string& name) {
    return json{{"id", id},
                {"enabled", enabled},
                {"name", name},
                {"steps", {{{"id", "s1"}, {"action_type", "wait"}, {"config", {{"wait_ms", 100}}}}}}};
  };
  // Saving serves for both adding and renaming: an id already in the list replaces that entry. The
  // steps are sent but left out of the comparison, which looks at id, enabled and name.
  kinds.push_back({.name = "Automations",
                   .read = {"get_automations"},
                   .elements = [](const json& r) { return r["automations"]; },
                   .shown = [](const json& e) { return pick(e, {"id", "enabled", "name"}); },
                   .key_of = id_key,
                   .add = [automation](const std::string& k, int n) {
                     auto a = automation(k, true, fmt::format("Auto {}", n));
                     return std::pair{Call{"save_automation", {{"automation", a}}}, pick(a, {"id", "enabled", "name"})};
                   },
                   .change = [automation](const Item& i, int n, bool flip) {
                     json s = i.shown;
                     if (flip) {
                       // The call carries the state wanted, not a request to invert, so the
                       // model's value and the one sent come from the same place and cannot drift
                       // apart.
                       s["enabled"] = !s["enabled"].get<bool>();
                       return std::pair{Call{"toggle_automation", {{"automationId", i.key}, {"enabled", s["enabled"]}}}, s};
                     }
                     s["name"] = fmt::format("Auto {}", n);
                     // A save replaces the whole automation, so the current switch has to go along
                     // with the new name. Sending a fixed true would turn a disabled one back on
                     // while the model kept it off.
                     return std::pair{Call{"save_automation", {{"automation", automation(i.key, s["enabled"], s["name"])}}}, s};
                   },
                   .remove = [](const Item& i) { return Call{"delete_automation", {{"automationId", i.key}}}; },
                   .answers_the_list = true});
  auto hook = [](const std::string& id, bool enabled, const std::string& name) {
    return json{{"id", id},           {"enabled", enabled},        {"name", name},
                {"event_type", "raid"}, {"event_filter", json::object()}, {"action_type", "send_chat"},
                {"action_config", {{"chat_message", "Welcome raiders"}}}};
  };
  // Works like the automations: save adds or renames, toggle sends the wanted state, and each
  // change is answered with the full list.
  kinds.push_back({.name = "EventHooks",
                   .read = {"get_event_hooks"},
                   .elements = [](const json& r) { return r["hooks"]; },
                   .shown = [](const json& e) { return pick(e, {"id", "enabled", "name"}); },
                   .key_of = id_key,
                   .add = [hook](const std::string& k, int n) {
                     auto h = hook(k, true, fmt::format("Hook {}", n));
                     return std::pair{Call{"save_event_hook", {{"hook", h}}}, pick(h, {"id", "enabled", "name"})};
                   },
                   .change = [hook](const Item& i, int n, bool flip) {
                     json s = i.shown;
                     if (flip) {
                       s["enabled"] = !s["enabled"].get<bool>();
                       return std::pair{Call{"toggle_event_hook", {{"hookId", i.key}, {"enabled", s["enabled"]}}}, s};
                     }
                     s["name"] = fmt::format("Hook {}", n);
                     return std::pair{Call{"save_event_hook", {{"hook", hook(i.key, s["enabled"], s["name"])}}}, s};
                   },
                   .remove = [](const Item& i) { return Call{"delete_event_hook", {{"hookId", i.key}}}; },
                   .answers_the_list = true});
  // The add call sends no id, so the trigger is what the test recognises a command by until a read
  // tells the id. Updates and deletes need that id, and so are tried only on commands an earlier
  // read has shown.
  kinds.push_back({.name = "ChatCommands",
                   .read = {"get_chat_commands"},
                   .elements = self,
                   .shown = [](const json& e) { return pick(e, {"trigger", "response", "enabled"}); },
                   .ids_from_system = true,
                   .key_of = [](const json& e) { return e["trigger"].get<std::string>(); },
                   .add = [](const std::string& k, int n) {
                     const std::string response = fmt::format("Reply {}", n);
                     return std::pair{Call{"add_chat_command", {{"trigger", k}, {"response", response}, {"description", ""},
                                                                {"cooldownSeconds", 0}, {"userCooldownSeconds", 0}}},
                                      json{{"trigger", k}, {"response", response}, {"enabled", true}}};
                   },
                   .change = [](const Item& i, int n, bool flip) {
                     json s = i.shown;
                     s["response"] = fmt::format("Reply {}", n);
                     if (flip) s["enabled"] = !s["enabled"].get<bool>();
                     // An update sends each field again, changed or not, and takes the response
                     // and the switch from s so that request and expectation match.
                     return std::pair{Call{"update_chat_command",
                                           {{"id", *i.id}, {"trigger", i.key}, {"response", s["response"]},
                                            {"description", ""}, {"cooldownSeconds", 0}, {"userCooldownSeconds", 0},
                                            {"enabled", s["enabled"]}}},
                                      s};
                   },
                   .remove = [](const Item& i) { return Call{"delete_chat_command", {{"id", *i.id}}}; }});
  // There is no call for a single timer. add and change answer an empty Call and just the new form
  // of the element; the test then sends whole(model) in its place. A null reply from load_timers
  // counts as an empty list.
  kinds.push_back({.name = "Timers",
                   .read = {"load_timers"},
                   .elements = [](const json& r) { return r.is_null() ? json::array() : r; },
                   .shown = self,
                   .key_of = id_key,
                   .add = [](const std::string& k, int n) {
                     return std::pair{Call{}, json{{"id", k}, {"name", fmt::format("Timer {}", n)}, {"type", "countdown"}, {"duration", n}}};
                   },
                   .change = [](const Item& i, int n, bool) {
                     json s = i.shown;
                     s["duration"] = n;
                     return std::pair{Call{}, s};
                   },
                   .remove = [](const Item&) { return Call{}; },
                   .whole = [](const Model& m) { return Call{"save_timers", {{"timers", model_view(m)}}}; }});
  kinds.push_back({.name = "Tasks",
                   .read = {"get_task_data"},
                   .elements = [](const json& r) { return r["quick_tasks"]; },
                   .shown = [](const json& e) { return pick(e, {"title", "completed"}); },
                   .ids_from_system = true,
                   .key_of = [](const json& e) { return e["title"].get<std::string>(); },
                   .add = [](const std::string& k, int) {
                     return std::pair{Call{"add_quick_task", {{"title", k}}}, json{{"title", k}, {"completed", false}}};
                   },
                   .change = [](const Item& i, int, bool) {
                     json s = i.shown;
                     // This toggle sends no target state, unlike those for automations and hooks,
                     // so the model inverts its own value. A toggle that was lost or applied twice
                     // would leave the two different.
                     s["completed"] = !s["completed"].get<bool>();
                     return std::pair{Call{"toggle_task", {{"projectId", nullptr}, {"taskId", *i.id}}}, s};
                   },
                   .remove = [](const Item& i) {
                     return Call{"delete_task", {{"projectId", nullptr}, {"taskId", *i.id}}};
                   }});
  return kinds;
}

// The seed: CORVANE_MODEL_SEED replays a failure.
std::uint32_t model_seed() {
  // A value set by hand is read as a decimal number; text without leading digits gives seed 0, as
  // strtoul does.
  if (const char* s = std::getenv("CORVANE_MODEL_SEED")) return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
  return std::random_device{}();
}

class ListModel : public ::testing::TestWithParam<ListKind> {};

// Runs three batches against one folder, a new driver process for each, and keeps a plain vector
// in step with the calls as they are chosen. Each batch's first read checks what the batch before
// it left on disk, and its last read checks the list in memory.
TEST_P(ListModel, RandomBatchesSentWithoutWaitingLeaveTheListOfThePlainModel) {
  const ListKind& kind = GetParam();
  const std::uint32_t seed = model_seed();
  SCOPED_TRACE(fmt::format("seed {} (replay: CORVANE_MODEL_SEED={} --gtest_filter='*{}*')", seed, seed, kind.name));
  std::mt19937 rng(seed);
  TempDir root;
  Model model;
  // Counts on through the batches and is never reset, so keys from k1 to k30 are not used twice,
  // even after a removal.
  int n = 0;
  constexpr int kBatches = 3, kChanges = 10;

  // Compares a read with the model and learns the ids the system gave.
  auto check = [&](const json& reply, const char* when, const json& want) {
    // Covers both an error and a missing reply, which arrives here as null. Leaving early matters
    // because the elements are then looked up under "ok".
    if (!reply.contains("ok")) {
      ADD_FAILURE() << when << ": " << reply;
      return;
    }
    json got = json::array();
    for (const auto& e : kind.elements(reply["ok"])) {
      got.push_back(kind.shown(e));
      if (!kind.ids_from_system) continue;
      // Ids are learnt by key, and only here, once the batch has ended. An item that has since
      // been removed from the model is simply not found.
      for (auto& i : model)
        if (i.key == kind.key_of(e)) i.id = e["id"].get<std::string>();
    }
    EXPECT_EQ(got, want) << when;
  };

  for (int batch = 0; batch < kBatches; ++batch) {
    SCOPED_TRACE(fmt::format("batch {}", batch + 1));
    // This read gets id 1, the ten changes ids 2 to 11, and the closing read id 12.
    std::vector<Call> calls{kind.read};  // after the restart, before the changes
    const auto before = model_view(model);
    // Entry 0 is the list before any change and entry k the list after change k. Since the read
    // took id 1, the reply with id i belongs to after[i - 1]: id 2 is the first change and goes
    // with after[1].
    std::vector<json> after{before};  // the model after each call
    for (int c = 0; c < kChanges; ++c) {
      ++n;
      // Just the items that can be named in a call. Where the key is the id, this holds an item as
      // soon as it is added. Where the system gives ids, nothing added in this batch qualifies, so
      // the whole first batch consists of additions.
      std::vector<std::size_t> known;
      for (std::size_t i = 0; i < model.size(); ++i)
        if (model[i].id) known.push_back(i);
      // 0 adds, 1 changes and 2 removes; with nothing to change or remove it has to be an
      // addition.
      const int choice = known.empty() ? 0 : int(rng() % 3);
      Call call;
      if (choice == 0 || (choice == 2 && !kind.remove)) {
        const std::string key = kind.ids_from_system ? fmt::format("!k{}", n) : fmt::format("k{}", n);
        auto [sent, shown] = kind.add(key, n);
        call = sent;
        // For lists whose ids the caller picks, the key is stored as the id at once, so the next
        // round may already change this item while its addition is still unanswered.
        model.push_back({key, shown, kind.ids_from_system ? std::nullopt : std::optional<std::string>(key)});
      } else {
        const std::size_t at = known[rng() % known.size()];
        if (choice == 1) {
          auto [sent, shown] = kind.change(model[at], n, rng() % 2 == 0);
          call = sent;
          model[at].shown = shown;
          // Moves the changed item to the end and closes the gap, as the list itself does when a
          // reward is registered again. With k1, k2, k3 and at = 0 the order becomes k2, k3, k1.
          if (kind.moves_last) std::rotate(model.begin() + long(at), model.begin() + long(at) + 1, model.end());
        } else {
          // The call must be built before the erase, because it reads the key or id of the item
          // that goes away.
          call = kind.remove(model[at]);
          model.erase(model.begin() + long(at));
        }
      }
      // A list saved whole is sent as it stands after the change, so this has to come after the
      // model was updated. Both the call and the snapshot below then describe the same state.
      calls.push_back(kind.whole ? kind.whole(model) : call);
      after.push_back(model_view(model));
    }
    calls.push_back(kind.read);
    // The second batch runs with a 40 ms slow disk and the other two without, so saves pile up in
    // one batch and not in its neighbours.
    auto run = run_batch(root.path, calls, slow_disk(batch % 2 ? 40 : 0));
    EXPECT_EQ(run.code, 0) << run.err;
    // Goes over the replies to the changes, ids 2 to 11; the two reads are checked separately
    // below.
    for (std::size_t i = 2; i < calls.size(); ++i) {
      EXPECT_TRUE(run.replies[int(i)].contains("ok")) << line_of(int(i), calls[i - 1]) << " → " << run.replies[int(i)];
      if (kind.answers_the_list) check(run.replies[int(i)], "the list answered by a change", after[i - 1]);
    }
    check(run.replies[1], "read after a restart", before);
    check(run.replies[int(calls.size())], "read at once", model_view(model));
  }
  // The last batch has no batch after it whose first read would check the disk, so one more run
  // does that.
  auto last = run_batch(root.path, {kind.read});
  check(last.replies[1], "read after a restart", model_view(model));
}

INSTANTIATE_TEST_SUITE_P(Lists, ListModel, ::testing::ValuesIn(list_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- quick commands beside slow saves ------------------------------------------

// The driver's reply to `id`, passing over every other line; nothing after `limit`.
std::optional<json> reply_to(Interactive& driver, int id, std::chrono::milliseconds limit = 30s) {
  // Waits for the one line that carries this id. Lines passed over on the way are available
  // afterwards from driver.skipped(), which the slow-save test uses to see what was answered
  // earlier.
  auto line = driver.wait_line(
      [&](const std::string& l) {
        auto j = reply_line(l);
        return j && (*j)["id"] == id;
      },
      limit);
  if (!line) return std::nullopt;
  return json::parse(*line);
}

// Each save takes a second on this disk, so a greet queued behind even one of them would miss the
// 300 ms by far. Trying 1, 8 and 16 waiting saves shows that the time does not grow with their
// number.
TEST(SlowSaves, GreetIsAnsweredWithin300msWhateverNumberOfSavesWait) {
  TempDir root;
  Interactive driver(CORVANE_DRIVER, {"--slow-disk", "1000"}, home_env(root.path), {"CORVANE_LOG", "DISPLAY"});
  int id = 0;
  // Started and answering before anything is timed.
  driver.write_line(line_of(++id, {"greet", {{"name", "Ada"}}}));
  ASSERT_TRUE(reply_to(driver, id, 60s));
  for (int saves : {1, 8, 16}) {
    SCOPED_TRACE(fmt::format("{} saves waiting", saves));
    std::vector<int> save_ids;
    for (int i = 0; i < saves; ++i) {
      save_ids.push_back(++id);
      driver.write_line(line_of(
          id, {"save_timers", {{"timers", json::array({{{"name", fmt::format("T{}", id)}, {"type", "timer"}, {"duration", id}}})}}}));
    }
    const int greet = ++id;
    // Taken before the line is written, so the time includes the driver reading through the saves
    // sent ahead of the greet.
    const auto sent = std::chrono::steady_clock::now();
    driver.write_line(line_of(greet, {"greet", {{"name", "Ada"}}}));
    auto greeted = reply_to(driver, greet);
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(greeted);
    EXPECT_EQ((*greeted)["ok"], "Hello, Ada! Welcome to Vessrin Pro!");
    EXPECT_LT(took, 300ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The saves were still waiting for the disk when greet was answered.
    std::map<int, json> saved;
    // A save answered before greet would mean nothing was waiting and the timing proved little.
    // Such a reply is a failure, but it is also stored, since its line has already been consumed
    // and the loop below would otherwise wait for it in vain.
    for (const auto& skipped : driver.skipped())
      if (auto j = reply_line(skipped); j && std::count(save_ids.begin(), save_ids.end(), (*j)["id"])) {
        ADD_FAILURE() << "answered before greet: " << skipped;
        saved[(*j)["id"].get<int>()] = *j;
      }
    // Waits for all saves of this round before the next begins, so that each round starts with an
    // idle disk and the number of waiting saves is the one named in the trace.
    while (saved.size() < save_ids.size()) {
      auto line = driver.wait_line(
          [&](const std::string& l) {
            auto j = reply_line(l);
            return j && std::count(save_ids.begin(), save_ids.end(), (*j)["id"]) && !saved.contains((*j)["id"]);
          },
          30s);
      ASSERT_TRUE(line) << saved.size() << " of " << saves << " saves answered";
      auto j = json::parse(*line);
      saved[j["id"].get<int>()] = j;
    }
    for (const auto& [s, r] : saved) EXPECT_TRUE(r.contains("ok")) << r;
  }
  EXPECT_EQ(driver.finish().code, 0);
}

// ---- a change told its save failed -------------------------------------------

// A stored list with a copy in memory (or none), as the refused-save table
// drives it: a change that adds the element `key` (given the keys saved so
// far, for a list saved whole) and whether a read shows it.
struct KeptList {
  const char* name;
  Call read;
  std::function<Call(const std::string& key, const std::vector<std::string>& saved)> add;
  std::function<bool(const json& read, const std::string& key)> holds;
  const char* own_line = nullptr;  // the module's error line when it says the failure itself
};

void PrintTo(const KeptList& kind, std::ostream* os) { *os << kind.name; }

// Anything but an array counts as not holding the value. The is_object() test has to come before
// value(), which throws on other types.
bool any_with(const json& list, const char* field, const std::string& value) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [&](const json& e) { return e.is_object() && e.value(field, "") == value; });
}

std::vector<KeptList> kept_lists() {
  auto by_reward = [](const json& r, const std::string& k) { return any_with(r, "reward_id", k); };
  auto automation = [](const std::string& k) {
    return json{{"id", k}, {"enabled", true}, {"name", "Auto " + k},
                {"steps", {{{"id", "s1"}, {"action_type", "wait"}, {"config", {{"wait_ms", 100}}}}}}};
  };
  auto hook = [](const std::string& k) {
    return json{{"id", k},           {"enabled", true},           {"name", "Hook " + k},
                {"event_type", "raid"}, {"event_filter", json::object()}, {"action_type", "send_chat"},
                {"action_config", {{"chat_message", "Welcome raiders"}}}};
  };
  // Keys starting with x turn the smart-home switch on, the others the scene-switch one.
  auto chaos = [](const std::string& k) {
    // A switch has no room for a key, so the refused changes and the saved one use two different
    // switches. After x1, x2, x3 fail and y1 succeeds, the smart-home switch must still be off and
    // the scene-switch one on.
    return k.starts_with("x") ? "smart_home_chaos_mode" : "scene_switch_chaos_mode";
  };
  // A settings value that has no text of its own names the key by a number.
  auto number = [](const std::string& k) { return (k[0] == 'x' ? 10 : 20) + (k[1] - '0'); };
  return {
      {"TtsRewards", {"get_tts_reward_configs"},
       [](const std::string& k, auto&) { return Call{"register_tts_reward", {{"config", tts_config(k)}}}; }, by_reward,
       "[TTS] Failed to save configs: "},
      {"SceneSwitchRewards", {"get_scene_switch_configs"},
       [](const std::string& k, auto&) { return Call{"register_scene_switch_reward", {{"config", scene_config(k)}}}; },
       by_reward, "Failed to save scene switch configs: "},
      {"SmartHomeRewards", {"get_smart_home_configs"},
       [](const std::string& k, auto&) { return Call{"register_smart_home_reward", {{"config", home_config(k)}}}; },
       by_reward, "Failed to save smart home configs: "},
      {"Automations", {"get_automations"},
       [automation](const std::string& k, auto&) { return Call{"save_automation", {{"automation", automation(k)}}}; },
       [](const json& r, const std::string& k) { return any_with(r["automations"], "id", k); }},
      {"EventHooks", {"get_event_hooks"},
       [hook](const std::string& k, auto&) { return Call{"save_event_hook", {{"hook", hook(k)}}}; },
       [](const json& r, const std::string& k) { return any_with(r["hooks"], "id", k); }},
      {"ChatCommands", {"get_chat_commands"},
       [](const std::string& k, auto&) {
         return Call{"add_chat_command", {{"trigger", "!" + k}, {"response", "Reply " + k}, {"description", ""},
                                          {"cooldownSeconds", 0}, {"userCooldownSeconds", 0}}};
       },
       [](const json& r, const std::string& k) { return any_with(r, "trigger", "!" + k); }},
      {"Timers", {"load_timers"},
       [](const std::string& k, const std::vector<std::string>& saved) {
         // The list is sent whole, so the keys saved so far have to go along or this save would
         // delete them. Refused keys are not among them, and so cannot come back through the
         // request itself.
         json timers = json::array();
         for (const auto& s : saved) timers.push_back({{"id", s}, {"name", s}, {"type", "timer"}, {"duration", 1}});
         timers.push_back({{"id", k}, {"name", k}, {"type", "timer"}, {"duration", 1}});
         return Call{"save_timers", {{"timers", timers}}};
       },
       [](const json& r, const std::string& k) { return any_with(r, "id", k); }},
      {"Tasks", {"get_task_data"},
       [](const std::string& k, auto&) { return Call{"add_quick_task", {{"title", k}}}; },
       [](const json& r, const std::string& k) { return any_with(r["quick_tasks"], "title", k); }},
      {"TaskSettings", {"get_task_settings"},
       [](const std::string& k, auto&) {
         // Settings are one value and not a list, so the key travels in the free text of
         // overlay_theme. Such a kind can hold just the latest key, which is enough because the
         // test saves a single one, y1.
         return Call{"save_task_settings",
                     {{"settings", {{"show_completed_tasks", true}, {"show_archived_projects", false},
                                    {"overlay_theme", k}, {"overlay_show_quick_tasks", true},
                                    {"overlay_max_projects", 5}, {"overlay_selected_project_id", nullptr},
                                    {"overlay_opacity", 0.5}}}}};
       },
       [](const json& r, const std::string& k) { return r.value("overlay_theme", "") == k; }},
      {"Settings", {"get_saved_settings"},
       [chaos](const std::string& k, auto&) {
         return Call{k.starts_with("x") ? "set_smart_home_chaos_mode_setting" : "set_scene_switch_chaos_mode_setting",
                     {{"enabled", true}}};
       },
       [chaos](const json& r, const std::string& k) { return r.value(chaos(k), false); }},
      {"ChatSettings", {"get_chat_settings"},
       [](const std::string& k, auto&) {
         return Call{"save_chat_settings",
                     {{"settings", {{"show_timestamps", true}, {"show_badges", true}, {"font_size", 16},
                                    {"max_messages", 50}, {"overlay_theme", k}, {"overlay_opacity", 0.5},
                                    {"message_max_width", 300}}}}};
       },
       [](const json& r, const std::string& k) { return r.value("overlay_theme", "") == k; },
       "💬 [Chat] Failed to save chat settings: "},
      {"ChatNotificationSettings", {"get_chat_notification_settings"},
       [number](const std::string& k, auto&) {
         // Key x1 becomes 11 and so 5.5 seconds, while y1 becomes 21 and so 10.5, which keeps each
         // key's value distinct.
         return Call{"save_chat_notification_settings",
                     {{"settings", {{"enabled", false}, {"duration_secs", number(k) / 2.0}, {"max_visible", 3},
                                    {"max_lines", 2}}}}};
       },
       // Seconds in halves, 5 to 14.5: within the bubble's bounds and exact as 32 bits.
       [number](const json& r, const std::string& k) { return r.value("duration_secs", 0.0) == number(k) / 2.0; },
       "💬 [Notifications] Failed to save notification settings: "},
      {"MusicSettings", {"get_music_settings"},
       [number](const std::string& k, auto&) {
         // The key is told by the queue size here: 11, 12 and 13 for x1 to x3, and 21 for y1.
         return Call{"save_music_settings",
                     {{"settings", {{"maxQueueSize", number(k)}, {"maxSongDuration", 900}, {"allowDuplicates", false},
                                    {"requireChannelPoints", false}, {"channelPointCost", 100}}}}};
       },
       [number](const json& r, const std::string& k) { return r.value("maxQueueSize", 0) == number(k); }},
      {"TtsSettings", {"tts_get_settings"},
       [number](const std::string& k, auto&) {
         return Call{"tts_save_settings",
                     {{"settings", {{"enabled", true}, {"voice_rate", 0.5}, {"voice_pitch", 1.0}, {"volume", 1.0},
                                    {"queue_enabled", true}, {"max_queue_length", number(k)},
                                    {"profanity_filter", true}, {"chaos_mode", false}}}}};
       },
       [number](const json& r, const std::string& k) { return r.value("max_queue_length", 0) == number(k); },
       "[TTSSettings] Failed to save: "},
  };
}

// The error lines (under the default filter) that name a full disk.
std::vector<std::string> full_disk_errors(const std::string& err) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(err)) {
    // The first "] " ends the head of a log line, where the level stands. Searching from the front
    // keeps a message with a tag of its own, such as "[TTS] Failed to save configs: ", in one
    // piece, so the caller can compare its start with own_line.
    const auto head = line.find("] ");
    if (head == std::string::npos || line.substr(0, head).find(" error ") == std::string::npos) continue;
    if (line.find("No space left on device", head) != std::string::npos) out.push_back(line.substr(head + 2));
  }
  return out;
}

class ToldItsSaveFailed : public ::testing::TestWithParam<KeptList> {};

// On a full (and slow) disk: one change alone, then two sent together, each
// answered with the failure; neither is listed at once, nor once the disk has
// room again and the next change is saved, nor after a restart; and each
// failure is said once, by whoever reports it.
TEST_P(ToldItsSaveFailed, AChangeNeverLandsAtOnceAfterTheNextSaveOrAfterARestart) {
  const KeptList& kind = GetParam();
  TempDir root;
  // The disk counts as full for as long as this file exists, so the test creates and removes it to
  // switch the state while the driver runs.
  const fs::path full = root.path / "disk-full";
  Interactive driver(CORVANE_DRIVER, {"--slow-disk", "150", "--full-disk-while", full.string()},
                     home_env(root.path), {"CORVANE_LOG", "DISPLAY"});
  int id = 0;
  // Sending and waiting are separate so that two changes can be under way at once; send answers
  // the id to wait for.
  auto send = [&](const Call& c) {
    driver.write_line(line_of(++id, c));
    return id;
  };
  auto answer = [&](int to) {
    // A missing reply is reported and then replaced by an empty object, so the checks that follow
    // fail plainly instead of reading an empty optional.
    auto r = reply_to(driver, to, 60s);
    EXPECT_TRUE(r) << "no reply to " << to;
    return r.value_or(json::object());
  };
  // Each check goes through both lists in full, so a refused key that turned up only at a later
  // step would still be caught. A key is added only after its reply has been seen.
  std::vector<std::string> saved, refused;
  auto check = [&](const json& reply, const char* when) {
    SCOPED_TRACE(when);
    // Inside a lambda this leaves just the lambda; the test goes on with its next step.
    ASSERT_TRUE(reply.contains("ok")) << reply;
    for (const auto& k : saved) EXPECT_TRUE(kind.holds(reply["ok"], k)) << k << " missing: " << reply;
    for (const auto& k : refused) EXPECT_FALSE(kind.holds(reply["ok"], k)) << k << " landed: " << reply;
  };
  check(answer(send(kind.read)), "before");  // whatever the list keeps is loaded now

  std::ofstream(full) << "";
  const auto x1 = answer(send(kind.add("x1", saved)));
  EXPECT_TRUE(x1.contains("err")) << x1;
  refused.push_back("x1");
  check(answer(send(kind.read)), "at once");

  // Both are sent before either answer is awaited, so the second is handed in while the first may
  // still be writing. If it were built on a list holding the first, undoing one failure could
  // bring back the other.
  const int x2 = send(kind.add("x2", saved)), x3 = send(kind.add("x3", saved));
  for (int to : {x2, x3}) {
    const auto r = answer(to);
    EXPECT_TRUE(r.contains("err")) << r;
  }
  refused.insert(refused.end(), {"x2", "x3"});
  check(answer(send(kind.read)), "two sent together");

  fs::remove(full);
  // This save succeeds and stores the list as memory has it. A refused change still kept there
  // would now reach the disk, and the checks here and after the restart would show it.
  const auto y = answer(send(kind.add("y1", saved)));
  EXPECT_TRUE(y.contains("ok")) << y;
  saved.push_back("y1");
  check(answer(send(kind.read)), "after the next save");

  auto ended = driver.finish(60s);
  EXPECT_EQ(ended.code, 0) << ended.err;
  // One line per failure: the module's own where it says it, none of storage's.
  const auto said = full_disk_errors(ended.err);
  // With a line of its own, a kind must show three, one each for x1, x2 and x3. Without one it
  // must show none, since the caller has already been told through the reply.
  EXPECT_EQ(said.size(), kind.own_line ? refused.size() : 0u) << ended.err;
  if (kind.own_line) {
    for (const auto& line : said) EXPECT_TRUE(line.starts_with(kind.own_line)) << line;
  }

  auto again = run_batch(root.path, {kind.read});
  check(again.replies[1], "after a restart");
}

INSTANTIATE_TEST_SUITE_P(Lists, ToldItsSaveFailed, ::testing::ValuesIn(kept_lists()),
                         [](const auto& info) { return std::string(info.param.name); });

// The input ends while a refused save is still being written (slow, full
// disk): its caller is answered before the process ends, the failure is said
// once, and a restart does not list it.
TEST(ToldItsSaveFailed, AnExitDuringTheFailingWriteAnswersItAndKeepsNothing) {
  // The first kind, the text-to-speech rewards, has an own_line; that is why two error lines are
  // expected below, one for each refused change.
  const KeptList kind = kept_lists().front();
  TempDir root;
  const fs::path full = root.path / "disk-full";
  std::ofstream(full) << "";
  // run_batch ends the input right after the two lines, while a write takes 300 ms, so the exit
  // begins with the failing saves still open. The switch file is already there, so neither write
  // finds room.
  auto run = run_batch(root.path, {kind.add("x1", {}), kind.add("x2", {})},
                       {"--slow-disk", "300", "--full-disk-while", full.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  for (int id : {1, 2}) EXPECT_TRUE(run.replies[id].contains("err")) << id << ": " << run.replies[id];
  EXPECT_EQ(full_disk_errors(run.err).size(), 2u) << run.err;
  fs::remove(full);
  auto again = run_batch(root.path, {kind.read});
  ASSERT_TRUE(again.replies[1].contains("ok")) << again.replies[1];
  for (const char* k : {"x1", "x2"}) EXPECT_FALSE(kind.holds(again.replies[1]["ok"], k)) << again.replies[1];
}

// ---- a failed handed-over write ------------------------------------------------

TEST(FailedWrite, AHandedOverWriteThatFailsIsAnErrorUnderTheDefaultFilter) {
  TempDir root;
  // Mounting needs an existing directory as its target. The script makes the data folders before
  // it fills the file system, since there would be no room for them afterwards.
  fs::create_directories(root.path / "home");
  // HOME on a 128 KiB tmpfs in a mount namespace of its own, filled before
  // the driver starts a game: the game is answered, its save handed over.
  auto r = run_program("/usr/bin/unshare",
                       {"-m", "sh", "-c",
                        "mount -t tmpfs -o size=128k tmpfs \"$HOME\" || exit 99; "
                        "mkdir -p \"$HOME/.corvane\" \"$XDG_DATA_HOME/corvane\" \"$XDG_CONFIG_HOME\" && "
                        "(head -c 1048576 /dev/zero > \"$HOME/fill\" 2>/dev/null; true) && "
                        "printf '%s\\n' \"$1\" | \"$0\"",
                        CORVANE_DRIVER, line_of(1, {"start_chess_game"})},
                       "", home_env(root.path, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}),
                       {"CORVANE_LOG", "DISPLAY"});
  // 99 is the script's own code for a mount that failed, for instance for lack of rights. Once the
  // folders are made, the status is that of the driver, the last command of the pipeline.
  if (r.code == 99) GTEST_SKIP() << "no tmpfs here: " << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
  auto reply = lines_of(r.out);
  std::optional<json> game;
  for (const auto& l : reply)
    if (auto j = reply_line(l)) game = j;
  ASSERT_TRUE(game) << r.out;
  EXPECT_TRUE(game->contains("ok")) << *game;
  // One line has to carry all three: the error level in its head, and the file's name and the
  // reason in its message. Found on separate lines they would not show which write failed.
  bool said = false;
  for (const auto& line : lines_of(r.err)) {
    const auto head = line.find("] ");
    if (head == std::string::npos) continue;
    const std::string level = line.substr(0, head), message = line.substr(head + 2);
    if (level.find(" error ") != std::string::npos && message.find("chess_game_state.json") != std::string::npos &&
        message.find("No space left on device") != std::string::npos)
      said = true;
  }
  EXPECT_TRUE(said) << r.err;
}

// ---- stored files that are not small regular files ---------------------------

TEST(OddStoredFiles, AFifoAndAnOversizedFileAreRefusedAtOnce) {
  struct Kind {
    const char* what;
    std::function<void(const fs::path&)> make;
  } kinds[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      // Sparse: takes no room, but a whole read would take 256 MiB and more.
      {"a 256 MiB file", [](const fs::path& p) {
         std::ofstream(p) << R"({"n":1})";
         // Extends the seven bytes of JSON to 268435456 bytes, the rest reading as zeros.
         fs::resize_file(p, 256ull << 20);
       }},
  };
  // A plain read, and a change that reads the file before it writes it.
  const struct {
    const char* file;
    Call call;
    const char* text;  // the start of the error
  } roads[] = {
      {"timers.json", {"load_timers"}, "Failed to read timers file: "},
      {"settings.json", {"register_scene_switch_reward", {{"config", scene_config("a")}}}, ""},
  };
  for (const auto& kind : kinds)
    for (const auto& road : roads) {
      SCOPED_TRACE(fmt::format("{} as {}", kind.what, road.file));
      TempDir root;
      fs::create_directories(data_dir(root.path));
      kind.make(data_dir(root.path) / road.file);
      Interactive driver(CORVANE_DRIVER, {}, home_env(root.path), {"CORVANE_LOG", "DISPLAY"});
      driver.write_line(line_of(1, road.call));
      // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
      // does here. The limit turns such a wait into a failure after 15 seconds.
      auto answered = reply_to(driver, 1, 15s);
      if (!answered) {
        // A driver blocked on the file might not react to the end of its input, so it is killed
        // and the loop moves on instead of calling finish().
        ADD_FAILURE() << "no reply: the driver waits on the file";
        ::kill(driver.pid(), SIGKILL);
        continue;
      }
      ASSERT_TRUE((*answered)["err"].is_string()) << *answered;
      EXPECT_TRUE((*answered)["err"].get<std::string>().starts_with(road.text)) << *answered;
      // The file was never read whole.
      std::ifstream status("/proc/" + std::to_string(driver.pid()) + "/status");
      // VmHWM is the peak resident memory in kB, so it also shows a large read that has since been
      // freed. It has to be looked up before finish(), as the entry in /proc goes away with the
      // process. The limit is 204800 kB, or 200 MiB, below the size of the large file; stoll skips
      // the leading blanks and stops at the unit.
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) {
          EXPECT_LT(std::stoll(line.substr(6)), 200ll * 1024) << line;
        }
      EXPECT_EQ(driver.finish().code, 0);
    }
}

// ---- what is under way when the exit starts ------------------------------------

json read_json(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in, nullptr, false);
}

// A viewer's text being spoken (by a synthesizer that takes 600 ms) and a
// timed scene switch waiting to return when the exit starts, on a slow disk:
// both are counted and recorded on disk, or the log names what was not written.
TEST(ExitUnderWay, TheSpokenItemAndTheCutShortSwitchAreRecorded) {
  TempDir root;
  const fs::path data = data_dir(root.path);
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"twitch":{"access_token":"tok","user_id":"1","user_name":"Amy"}})";
  const fs::path bin = root.path / "bin";
  fs::create_directories(bin);
  fs::create_symlink(TTS_SYNTH_STAND_IN, bin / "espeak-ng");
  const fs::path spoken = root.path / "spoken";

  EventSubFakes fakes(FAKE_TWITCH, FAKE_HUE);
  Interactive obs(FAKE_OBS, {});
  const int obs_port = next_json(obs, [](const json& j) { return j.contains("port"); })["port"];
  auto& twitch = fakes.twitch;
  // The reward and its redemption are made before the driver starts, and the fake chooses their
  // ids. The reward's id goes into the switch config and the redemption's id is looked for in the
  // history at the end.
  twitch.write_line(R"(reward {"title":"Switch","cost":10})");
  const std::string reward = next_json(twitch, [](const json& j) { return j.contains("reward"); })["reward"];
  twitch.write_line("redeem " + json{{"reward_id", reward}, {"user_name", "viewer"}, {"seconds_ago", 5}}.dump());
  const std::string redemption = next_json(twitch, [](const json& j) { return j.contains("redeemed"); })["redeemed"];

  auto env = home_env(root.path, {{"PATH", bin.string() + ":/usr/bin:/bin"},
                                  {"CORVANE_STAND_IN_MODE", "sleep:600"},
                                  {"CORVANE_STAND_IN_RECORD", spoken.string()}});
  // A slow disk: what is queued after the exit's wait for the writer would
  // still be waiting when the process ends.
  auto args = fakes.driver_args();
  args.insert(args.end(), {"--slow-disk", "300"});
  Interactive driver(CORVANE_DRIVER, args, env, {"CORVANE_LOG", "DISPLAY"});
  int id = 0;
  auto call = [&](const std::string& cmd, json args = json::object()) {
    driver.write_line(line_of(++id, {cmd, std::move(args)}));
    auto r = reply_to(driver, id, 60s);
    EXPECT_TRUE(r) << cmd << " got no reply";
    return r.value_or(json::object());
  };
  ASSERT_EQ(call("restore_twitch")["ok"]["user_id"], "1");
  ASSERT_EQ(call("register_tts_reward", {{"config", tts_config("speak")}})["ok"], true);
  ASSERT_EQ(call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", obs_port}, {"password", nullptr}}}})["ok"],
            true);
  auto switch_config = scene_config(reward);
  // Far longer than the exit should take, so the return to the earlier scene is still to come when
  // the input ends. With the usual 5 seconds the switch might finish by itself first.
  switch_config["duration_seconds"] = 60;  // still waiting to return when the exit comes
  ASSERT_EQ(call("register_scene_switch_reward", {{"config", switch_config}})["ok"], true);
  // The answer names the scenes switched to, which shows that the redemption made earlier was
  // picked up. The scene connection and the reward's config both have to be in place by now.
  ASSERT_EQ(call("poll_scene_switch_redemptions")["ok"], json::array({"BRB"}));
  ASSERT_TRUE(eventually([&] { return !call("get_scene_switch_queue_status")["ok"]["active_switch"].is_null(); }));

  ASSERT_EQ(call("start_eventsub")["ok"], true);
  // The viewer's redemption is sent only after the driver has asked for a subscription, so that
  // there is one for the event to arrive through.
  ASSERT_TRUE(eventually([&] {
    for (auto& r : requests(twitch))
      if (r["path"] == "/helix/eventsub/subscriptions") return true;
    return false;
  }));
  twitch.write_line("redemption " + json{{"id", "e1"}, {"reward_id", "speak"}, {"reward_title", "Speak speak"},
                                         {"user_name", "Viewer"}, {"user_input", "Hello chat"}, {"message_id", "m1"}}
                                        .dump());
  next_json(twitch, [](const json& j) { return j.contains("sent"); });
  // The synthesizer has its text: the item is being spoken.
  ASSERT_TRUE(eventually([&] { return fs::exists(spoken.string() + ".stdin"); }));

  // Ends the input while the synthesizer is still in its 600 ms and the switch in its 60 s. The
  // files are read after this, when the process is gone and nothing can be written any more.
  auto ended = driver.finish(60s);
  EXPECT_EQ(ended.code, 0) << ended.err;
  // Named in a warning or error line of the log (the default filter shows errors only).
  auto said = [&](const std::string& file) {
    // Looks for the file's name behind the head of the line and for the level within it, so a name
    // that merely appears at another level does not count.
    for (const auto& line : lines_of(ended.err)) {
      const auto head = line.find("] ");
      if (head != std::string::npos && line.find(file, head) != std::string::npos &&
          (line.substr(0, head).find(" error ") != std::string::npos ||
           line.substr(0, head).find(" warning ") != std::string::npos))
        return true;
    }
    return false;
  };
  // What each file must show: one item completed, the spoken text as the first entry of its
  // history, and the redemption of the cut-short switch as the first entry of the other.
  const struct {
    const char* file;
    std::function<bool(const json&)> holds;
  } records[] = {
      {"tts_stats.json", [](const json& j) { return j.is_object() && j.value("completed_count", 0) == 1; }},
      {"tts_history.json",
       [](const json& j) { return j.is_array() && !j.empty() && j[0].value("text", "") == "Hello chat"; }},
      {"redemption_history.json",
       [&](const json& j) { return j.is_array() && !j.empty() && j[0].value("redemption_id", "") == redemption; }},
  };
  for (const auto& r : records) {
    // Either outcome passes: the record is on disk, or the log says which file was not written.
    // The failure message prints both the stored value and the log, to show which half was
    // missing.
    const auto stored = read_json(data / r.file);
    EXPECT_TRUE(r.holds(stored) || said(r.file)) << r.file << " neither written nor named in the log: " << stored
                                                 << "\n" << ended.err;
  }
}

}  // namespace
}  // namespace corvane::testing
