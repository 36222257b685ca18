// The table of stored files against the files the product writes, both ways:
// a road through the driver writes the files a streamer's settings make, and
// every file it leaves is one the table names, in that folder, with a row for
// each of its values; every file the table names is written by this road or
// by the suite named here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/stored_files.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Files written only on a road that needs a service or an event, by the suite
// that takes that road.
const std::map<std::string, std::string> written_elsewhere{
    {"leaderboard.json", "wordle (a round won in chat)"},
    {"secret.key", "storage (the first secret kept)"},
    {"automations.json.legacy.bak", "automations (an old file migrated)"},
    {"chess_game_state.json", "chess (a game started in chat)"},
    {"mouse_tracker_original.json", "mouse_tracker (tracking started with OBS)"},
    {"tts_reward_configs.json", "twitch_commands (a reward's voice)"},
    {"music_state.json", "music (a song requested)"},
    {"tts_stats.json", "tts (a line spoken)"},
    {"tts_history.json", "tts (a line spoken)"},
    {"chat_pace.json", "twitch_chat (a line sent)"},
    {"raid_history.json", "raid (a raid)"},
    {"raid_preferences.json", "raid"},
    {"raid_matching_prefs.json", "raid"},
    {"obs_config.json", "obs (a connection to OBS)"},
    {"redemption_history.json", "twitch_commands (a redemption)"},
    {"smart_home_history.json", "twitch_commands (a redemption)"},
    {"processed_scene_switch_redemptions.json", "twitch_commands (a redemption)"},
    {"processed_smart_home_redemptions.json", "twitch_commands (a redemption)"},
    {"hue_config.json", "hue (a bridge paired)"},
};

// The pointers of a document's values (numbers, texts, flags, nulls), every index as "*".
std::set<std::string> value_pointers(const json& doc) {
  std::set<std::string> out;
  // A std::function, because the lambda has to call itself by name; it captures by reference and
  // is used only before this function returns.
  std::function<void(const json&, const std::string&)> walk = [&](const json& v, const std::string& at) {
    if (v.is_object())
      for (const auto& [key, inner] : v.items()) walk(inner, at + "/" + key);
    else if (v.is_array())
      for (const auto& inner : v) walk(inner, at + "/*");
    else out.insert(at);
  };
  walk(doc, "");
  return out;
}

// One request to the driver. A call built from a command alone still sends "args" as an empty
// object rather than null.
struct Call {
  std::string cmd;
  json args = json::object();
};

// Sends all the calls to one driver process, one JSON object a line, with ids counted from 1:
// calls[0] is answered at key 1. Replies are matched by id, not by order. A call without an answer
// has no key here, so a caller reading it with [] gets a null that fails contains("ok").
std::map<int, json> run_driver(const fs::path& root, const std::vector<Call>& calls) {
  std::string input;
  for (std::size_t i = 0; i < calls.size(); ++i)
    input += json{{"id", int(i) + 1}, {"cmd", calls[i].cmd}, {"args", calls[i].args}}.dump() + "\n";
  auto r = run_program(CORVANE_DRIVER, {}, input, home_env(root), {"CORVANE_LOG", "DISPLAY"}, 60s);
  std::map<int, json> replies;
  for (const auto& l : lines_of(r.out)) {
    // With exceptions off, a line that is not JSON comes back as a discarded value, fails
    // is_object() and is passed over, as is an object without a whole-number id.
    auto j = json::parse(l, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer()) replies[j["id"].get<int>()] = j;
  }
  return replies;
}

// Runs the driver twice in one home, first to read the settings and then to save them back along
// with one sample of other things, and then compares the files on disk with the table in both
// directions.
TEST(StoredFilesTable, EveryFileTheProductWritesIsInTheTableAndEveryFileInItIsWritten) {
  TempDir home;
  // What each setting reads as, saved back as it is.
  const std::vector<std::pair<std::string, std::string>> settings{
      {"get_app_settings", "save_app_settings"},       {"get_watch_settings", "save_watch_settings"},
      {"get_chess_settings", "save_chess_settings"},   {"get_music_settings", "save_music_settings"},
      {"get_chat_settings", "save_chat_settings"},     {"get_chat_notification_settings", "save_chat_notification_settings"},
      {"get_task_settings", "save_task_settings"},     {"get_mouse_tracker_settings", "save_mouse_tracker_settings"},
      {"get_youtube_settings", "save_youtube_settings_cmd"}, {"tts_get_settings", "tts_save_settings"},
      {"get_whisper_settings", "save_whisper_settings"},
  };
  // The order fixes the ids used below: the eleven settings answer at 1 to 11, the auto raid
  // config at 12 and the timeline at 13.
  std::vector<Call> reads;
  for (const auto& [get, save] : settings) reads.push_back({get});
  reads.push_back({"get_auto_raid_config"});
  reads.push_back({"timeline_init"});
  // A run of its own, since the second run's arguments are built from these replies.
  auto read = run_driver(home.path, reads);
  std::vector<Call> road;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // Stops the test here, because without an "ok" there is nothing to save back.
    ASSERT_TRUE(read[int(i) + 1].contains("ok")) << settings[i].first << ": " << read[int(i) + 1].dump();
    road.push_back({settings[i].second, {{"settings", read[int(i) + 1]["ok"]}}});
  }
  road.push_back({"save_auto_raid_config", {{"config", read[int(settings.size()) + 1]["ok"]}}});
  road.push_back({"timeline_update_config", {{"config", read[int(settings.size()) + 2]["ok"]["config"]}}});
  // json::array states that the value is a list; from bare braces the library makes an object
  // whenever every item is a pair that starts with a text.
  road.push_back({"save_timers", {{"timers", json::array({{{"id", "t1"}, {"name", "Break"}, {"type", "countdown"},
                                                            {"duration", 300}}})}}});
  road.push_back({"add_chat_command", {{"trigger", "!hello"}, {"response", "hi"}, {"description", ""},
                                      {"cooldownSeconds", 5}, {"userCooldownSeconds", 30}}});
  road.push_back({"create_project", {{"name", "Stream"}, {"color", "#8b5cf6"}}});
  road.push_back({"save_event_hook", {{"hook", {{"id", "h1"}, {"enabled", true}, {"name", "Raid alert"},
                                                {"event_type", "follow"}, {"action_type", "switch_scene"},
                                                {"action_config", {{"scene_name", "BRB"}}}}}}});
  // The empty steps must be json::array(), as bare braces would make a null.
  road.push_back({"save_automation", {{"automation", {{"id", "a1"}, {"enabled", true}, {"name", "Go BRB"},
                                                      {"steps", json::array()}}}}});
  // Points at "a1", the automation saved by the call before.
  road.push_back({"save_automation_reward_mapping", {{"rewardId", "r1"}, {"automationId", "a1"}}});
  road.push_back({"set_scene_switch_chaos_mode_setting", {{"enabled", true}}});
  road.push_back({"get_spotify_auth_url", {{"clientId", "abc123"}}});  // builds the address: no service asked
  road.push_back({"save_whisper_voice_commands", {{"commands", json::array({{{"id", "v1"}, {"trigger", "scene one"},
                                                                            {"actionType", "switch_scene"},
                                                                            {"actionValue", "BRB"}, {"enabled", true}}})}}});
  // The same home as the first run, so the walk below sees the files left by either.
  auto replies = run_driver(home.path, road);
  // EXPECT lets every refused call be reported, and the files still be checked, in one run.
  for (std::size_t i = 0; i < road.size(); ++i)
    EXPECT_TRUE(replies[int(i) + 1].contains("ok")) << road[i].cmd << ": " << replies[int(i) + 1].dump();

  // The keys are compared with the folder texts in the table, so the two must be spelled alike.
  const std::map<std::string, fs::path> folders{{"home", home.path / "home" / ".corvane"},
                                                {"app data", home.path / "data" / "corvane"},
                                                {"config", home.path / "config" / "vessrin-pro"}};
  std::set<std::string> written;
  // Walks the whole temporary home, not just the three folders, so that a file left anywhere else
  // is found. The parent must equal a folder exactly: a file in a subfolder of one counts as
  // outside.
  for (const auto& e : fs::recursive_directory_iterator(home.path)) {
    if (!e.is_regular_file()) continue;
    const auto& path = e.path();
    std::string folder;
    for (const auto& [name, where] : folders)
      if (path.parent_path() == where) folder = name;
    SCOPED_TRACE(path.string());
    ASSERT_FALSE(folder.empty()) << "a file outside the storage folders";
    bool listed = false;
    for (const auto& f : storage::stored_files()) listed = listed || (f.name == path.filename() && f.folder == folder);
    EXPECT_TRUE(listed) << path.filename() << " in the " << folder << " folder is not in the table";
    // The name alone is kept; the folder has been checked just above.
    written.insert(path.filename().string());
    // Every value the product wrote has its row, with its rule.
    const auto* file = [&]() -> const storage::stored_file* {
      // The address is used after this loop ends, which relies on stored_files() giving rows that
      // stay in place.
      for (const auto& f : storage::stored_files())
        if (f.name == path.filename() && f.folder == folder) return &f;
      return nullptr;
    }();
    // A file without a row has already failed above, and one that is not .json has no pointers to
    // check.
    if (!file || path.extension() != ".json") continue;
    std::ifstream in(path);
    for (const auto& pointer : value_pointers(json::parse(in, nullptr, false))) {
      // One matching row is enough for a pointer, and since indexes are "*", a long list needs no
      // more rows than a short one.
      const bool ruled = std::any_of(file->values.begin(), file->values.end(),
                                     [&](const storage::stored_value& v) { return storage::names_value(v, pointer); });
      EXPECT_TRUE(ruled) << file->name << " " << pointer << " has no row with its rule";
    }
  }
  // The other direction: the two checks together demand that each name in the table is either
  // written by this road or listed as elsewhere, never both and never neither.
  for (const auto& f : storage::stored_files()) {
    const bool here = written.contains(f.name);
    const bool elsewhere = written_elsewhere.contains(f.name);
    EXPECT_TRUE(here || elsewhere) << f.name << " is named by the table and written by no road";
    EXPECT_FALSE(here && elsewhere) << f.name << " is written here: take it off the list of elsewhere";
  }
  // The loop above goes through the table only, so a leftover name in the list of elsewhere would
  // pass unseen without this one.
  for (const auto& [name, suite] : written_elsewhere) {
    // Held in a local so that begin() and end() come from the same object.
    const auto table = storage::stored_files();
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const auto& f) { return f.name == name; }))
        << name << " is not in the table";
  }
}

}  // namespace
}  // namespace corvane::testing
