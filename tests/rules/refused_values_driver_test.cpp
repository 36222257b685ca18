// Every command that keeps a value refuses nonsense through the driver with the
// text the window shows beside the field, and the stored files stay as they
// were, at once and after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

struct Call {
  std::string cmd;
  json args = json::object();
};

// One run of the driver, every call sent at once; the replies by call number from 1.
// With a Helix address, the saved session is restored first. Without one, `log`
// gets what the driver wrote to its log (the default level).
std::map<int, json> run_driver(const fs::path& root, const std::vector<Call>& calls, const std::string& helix = {},
                               std::string* log = nullptr) {
  // Calls are numbered from 1, so calls[0] is answered under replies[1]; 0 is left for the restore
  // call below. One JSON object goes on each line. A reply that is missing shows as null when a
  // caller looks it up with operator[], which then fails the check for ok or err.
  std::string input;
  for (std::size_t i = 0; i < calls.size(); ++i)
    input += json{{"id", int(i) + 1}, {"cmd", calls[i].cmd}, {"args", calls[i].args}}.dump() + "\n";
  std::map<int, json> replies;
  // The output may hold lines that answer no call. Parsing with exceptions off turns text that is
  // not JSON into a discarded value, which is no object and is skipped, as is an object without a
  // whole-number id. A second reply with the same number would replace the first.
  auto keep = [&](const std::string& l) {
    auto j = json::parse(l, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer()) replies[j["id"].get<int>()] = j;
  };
  if (helix.empty()) {
    auto r = run_program(CORVANE_DRIVER, {}, input, home_env(root), {"CORVANE_LOG", "DISPLAY"}, 60s);
    for (const auto& l : lines_of(r.out)) keep(l);
    if (log) *log = r.err;
    return replies;
  }
  // The restore has to be answered before the calls go out, or they could run before the session
  // is there; hence a driver that is written to and read in turns.
  Interactive driver(CORVANE_DRIVER, {"--endpoint", "twitch_helix=" + helix, "--endpoint", "twitch_auth=" + helix},
                     home_env(root), {"CORVANE_LOG", "DISPLAY"});
  driver.write_line(json{{"id", 0}, {"cmd", "restore_twitch"}, {"args", json::object()}}.dump());
  // The comma stores the line first and then tests whether the awaited reply is among those kept,
  // so replies that arrive before it are not lost.
  EXPECT_TRUE(driver.wait_line([&](const std::string& l) { return keep(l), replies.contains(0); })) << "not signed in";
  EXPECT_TRUE(replies[0].contains("ok")) << replies[0].dump();
  // write_line is given its text without a final newline, as above, so the last one is taken off.
  // This needs at least one call: pop_back on an empty string is undefined.
  input.pop_back();
  driver.write_line(input);
  // One more than the calls, as the restore's reply under 0 stays in the map: 3 calls are complete
  // at 4 entries.
  EXPECT_TRUE(driver.wait_line([&](const std::string& l) { return keep(l), replies.size() == calls.size() + 1; }, 60s))
      << "replies missing";
  return replies;
}

// Every stored file under the home, by path, with its bytes.
std::map<std::string, std::string> stored_files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Other extensions are left out, so a file that is not .json may change without failing a
    // comparison.
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out[fs::relative(e.path(), root).string()] = bytes.str();
  }
  return out;
}

// ---- the nonsense each kind of rule refuses, with the window's text ----------

struct Nonsense {
  json value;
  std::string text;  // empty: refused while decoding, before any rule (a value the type cannot hold)
};

const std::string control = "Take out the tabs, line breaks and other control characters";

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The three overlong texts take one, four and two bytes a character in UTF-8, yet the refusal must
// count them alike: with a limit of 40, 41 emoji are 164 bytes and the text still says 41. The
// right-to-left override U+202E, which has no visible shape of its own, falls under the same
// refusal as a tab. The number 42 is a value of the wrong type.
std::vector<Nonsense> name(std::size_t max, std::optional<std::string> blank = std::nullopt) {
  const auto over = fmt::format("Up to {} characters, this has {}", max, max + 1);
  std::vector<Nonsense> out{{repeat("x", max + 1), over},
                            {repeat("😀", max + 1), over},
                            {repeat("ب", max + 1), over},
                            {"raid\u202e alert", control},
                            {"raid\talert", control},
                            {"raid\nalert", control},
                            {42, ""}};
  // Blank texts are tried just where the field must be filled and has its own words for it; three
  // spaces count as blank. For the other fields no blank is sent.
  if (blank) {
    out.push_back({"", *blank});
    out.push_back({"   ", *blank});
  }
  return out;
}

// The two blank entries must stay first: the custom command case takes them off by position. "!"
// with 25 letters is refused in the same words as the malformed triggers, not with a count. The
// last two are well formed but in use, and the refusal repeats the trigger as it was typed.
std::vector<Nonsense> trigger(const std::string& example) {
  const auto t = "Enter one word starting with !, such as " + example;
  return {{"", t}, {"   ", t}, {"watch me 😀", t}, {"!watch me", t}, {"!😀", t}, {"!" + repeat("a", 25), t},
          {"!مرحبا بك", t}, {"!a\tb", t}, {"!\u202ewatch", t}, {42, ""},
          {"!poll", "!poll is already taken by Twitch polls"}, {"!SR", "!SR is already taken by song requests"}};
}

// Exactly six hex digits are wanted: five and eight are refused. So is an Arabic letter in the
// place of the f, although that text has the right number of characters, and so is a hidden U+202E
// after the #.
std::vector<Nonsense> colour() {
  const std::string t = "Enter a colour as #rrggbb, such as #f0d9b5";
  return {{"", t}, {"   ", t}, {"zzz 😀", t}, {"#f0d9b", t}, {"#f0d9b5ff", t}, {"#\u202ef0d9b5", t}, {"#ف0d9b5", t}, {42, ""}};
}

// 86400000 as "86,400,000".
std::string with_commas(std::int64_t n) {
  auto digits = std::to_string(n);
  // Works from the right so that an inserted comma does not move the places still to come:
  // 86400000 has 8 digits, so the commas go in at 5 and then at 2. The number must be zero or
  // more, as a minus sign would be counted as a digit.
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
  return digits;
}

// `grouped`: the bounds are said with commas.
std::vector<Nonsense> whole(std::int64_t min, std::int64_t max, bool grouped = false) {
  const auto t = grouped ? fmt::format("Enter a whole number from {} to {}", with_commas(min), with_commas(max))
                         : fmt::format("Enter a whole number from {} to {}", min, max);
  // One past the top, a number given as text, and a fraction. The top plus one must still decode
  // for the rule to speak: with a top of 2147483647 the field has to hold 2147483648.
  std::vector<Nonsense> out{{max + 1, t}, {"12", ""}, {1.5, ""}};
  // whole(5, 120) sends 4 and expects the rule's text; whole(0, 100) sends -1 and expects a
  // decoding failure, marked by the empty text.
  out.push_back({min - 1, min > 0 ? t : ""});  // below 0: a count cannot hold it
  return out;
}

// A number with decimals: past either bound by half the range, and a number given as text.
std::vector<Nonsense> decimal(double min, double max) {
  // For 1.5 to 4 the range is 2.5, so 5.25 and 0.25 are sent; for 0 to 1 they are 1.5 and -0.5. A
  // negative number decodes here, so unlike in whole() the rule's own text is expected on both
  // sides.
  const auto t = fmt::format("Enter a number from {} to {}", min, max);
  return {{max + (max - min) / 2, t}, {min - (max - min) / 2, t}, {"0.5", ""}};
}

std::vector<Nonsense> time_of_day() {
  const std::string t = "Enter a time as HH:MM, such as 03:00";
  return {{"", t}, {"24:00", t}, {"12:60", t}, {"3:00", t}, {"03:00 pm", t}, {"\u202e03:00", t}, {42, ""}};
}

// The nonsense a list of loosely typed records refuses by its rule only: a
// number there is refused by the list's own check, in its own words.
std::vector<Nonsense> ruled_only(std::vector<Nonsense> all) {
  std::erase_if(all, [](const Nonsense& n) { return n.text.empty(); });
  return all;
}

std::vector<Nonsense> host() {
  const std::string t = "Enter a host name or address, such as localhost or 192.168.1.20";
  return {{"", t}, {"   ", t}, {"local host", t}, {"host😀", t}, {"مضيف", t}, {"local\thost", t}, {repeat("a", 254), t}, {"-5", t},
          {42, ""}};
}

// A text of several lines: a line break is kept, the rest as a name.
std::vector<Nonsense> lines(std::size_t max) {
  // No blank text is passed, so an empty value is not tried for these fields. The tab and U+202E
  // entries stay; the one with the line break goes.
  auto out = name(max);
  std::erase_if(out, [](const Nonsense& n) { return n.value == "raid\nalert"; });
  return out;
}

// The pointer is a JSON pointer into the call's arguments. One value at a time is put there and
// the rest stays as in the valid change, so a refusal can be laid to this field.
struct Field {
  std::string pointer;  // where in the arguments
  std::vector<Nonsense> nonsense;
};

std::vector<Field> reward_fields(const std::string& at) {
  return {{at + "/title", name(45, "Enter a title for the reward")}, {at + "/prompt", name(200)}, {at + "/cost", whole(1, 2147483647, true)},
          {at + "/background_color", colour()}};
}

// One row of the table: `keep` stores a valid record, `read` gives the state to compare with, and
// then each field's nonsense goes through the same command as `keep`. Where the command takes a
// whole record, `base_from` says under which key the one just read is sent back.
struct Stored {
  // Also the test's name once spaces become underscores, so it must be unique and hold just
  // letters, digits and spaces.
  const char* what;
  Call keep;  // a valid change: kept (none when it cannot be made here)
  std::optional<std::string> base_from;  // the arguments' record is the read's reply, put at this key
  std::string read;
  std::vector<Field> fields;
  bool helix = false;  // signed in to the fake Helix, which must hear nothing of the nonsense
};

json args_of(const Stored& s, const json& read_reply) {
  json args = s.keep.args;
  if (s.base_from) args[*s.base_from] = read_reply;
  return args;
}

// The parameter is an index into cases(). The table is built anew at each call, for the count, the
// name and the test itself, so it must come out in the same order each time.
class RefusedValues : public ::testing::TestWithParam<int> {};

std::vector<Stored> cases() {
  const json hook = {{"id", "h1"},          {"enabled", true}, {"name", "Raid alert"}, {"event_type", "follow"},
                     {"action_type", "switch_scene"}, {"action_config", {{"scene_name", "BRB"}, {"duration_seconds", 30}}}};
  // Rows with a "settings" or "config" key start from what the driver reads back in a new home;
  // rows with std::nullopt spell out their arguments. The bounds and texts must match the rules
  // exactly, as a rule's refusal is compared whole. The timer length's top, 365 * 86400 + 999 *
  // 3661, comes to 35193339, so 35193340 is refused.
  return {
      {"watch settings", {"save_watch_settings"}, "settings", "get_watch_settings",
       {{"/settings/trigger_command", trigger("!watch")},
        {"/settings/mic_source_name", name(100)},
        {"/settings/ptt_duck_volume", whole(0, 100)}}},
      {"chess settings", {"save_chess_settings"}, "settings", "get_chess_settings",
       {{"/settings/trigger_command", trigger("!move")},
        {"/settings/board_light_color", colour()},
        {"/settings/highlight_color", colour()},
        {"/settings/voting_duration_seconds", whole(5, 120)},
        {"/settings/follower_min_minutes", whole(0, 10080)}}},
      {"word game settings", {"save_wordle_settings"}, "settings", "get_wordle_settings",
       {{"/settings/trigger_command", trigger("!guess")},
        {"/settings/max_guesses", whole(1, 10)},
        {"/settings/winner_points", whole(0, 1000000)},
        {"/settings/gray_color", colour()}}},
      {"app settings", {"save_app_settings"}, "settings", "get_app_settings",
       {{"/settings/customResolutionWidth", whole(1, 4096)}, {"/settings/customResolutionHeight", whole(1, 4096)}}},
      {"mouse tracker settings", {"save_mouse_tracker_settings"}, "settings", "get_mouse_tracker_settings",
       {{"/settings/screen_width", whole(1, 16384)},
        {"/settings/cursor_color", colour()},
        {"/settings/zoom_level", decimal(1.5, 4)},
        {"/settings/follow_speed", decimal(0.05, 0.5)},
        {"/settings/cursor_size", whole(8, 128)},
        {"/settings/border_radius", whole(0, 200)}}},
      {"chat settings", {"save_chat_settings"}, "settings", "get_chat_settings",
       {{"/settings/font_size", whole(10, 24)},
        {"/settings/max_messages", whole(50, 500)},
        {"/settings/message_max_width", whole(200, 600)},
        {"/settings/overlay_opacity", decimal(0, 1)}}},
      {"chat bubble settings", {"save_chat_notification_settings"}, "settings", "get_chat_notification_settings",
       {{"/settings/duration_secs", decimal(3, 15)},
        {"/settings/max_lines", whole(1, 10)},
        {"/settings/max_visible", whole(1, 10)}}},
      {"task list settings", {"save_task_settings"}, "settings", "get_task_settings",
       {{"/settings/overlay_max_projects", whole(1, 50)}, {"/settings/overlay_opacity", decimal(0, 1)}}},
      {"speech output settings", {"tts_save_settings"}, "settings", "tts_get_settings",
       {{"/settings/voice_rate", decimal(0, 1)},
        {"/settings/voice_pitch", decimal(0, 2)},
        {"/settings/volume", decimal(0, 1)},
        {"/settings/max_queue_length", whole(1, 100)}}},
      {"auto raid settings",
       {"save_auto_raid_config",
        {{"config", {{"enabled", false}, {"scheduleTime", "03:00"}, {"preferCriteria", "recent_raiders"}}}}},
       std::nullopt, "get_auto_raid_config",
       {{"/config/scheduleTime", time_of_day()}}},
      {"speech settings", {"save_whisper_settings"}, "settings", "get_whisper_settings",
       {{"/settings/wake_word", name(60)}, {"/settings/language", name(16)}, {"/settings/model_size", name(60)},
        {"/settings/model_dir", name(4096)}}},
      {"YouTube settings",
       {"save_youtube_settings_cmd",
        {{"settings", {{"api_key", ""}, {"video_id", "dQw4w9WgXcQ"}, {"channel_id", ""}, {"enabled", false}}}}},
       std::nullopt, "get_youtube_settings",
       {{"/settings/video_id", name(100)}, {"/settings/channel_id", name(100)}}},
      {"voice commands",
       {"save_whisper_voice_commands",
        {{"commands", json::array({{{"id", "1"}, {"trigger", "switch to main"}, {"actionType", "switch_scene"},
                                    {"actionValue", "Main"}, {"enabled", true}}})}}},
       std::nullopt, "get_whisper_voice_commands",
       {{"/commands/0/trigger", ruled_only(name(100, "Enter the phrase"))},
        {"/commands/0/actionValue", ruled_only(name(500, "Enter what the command does"))}}},
      {"timeline", {"timeline_update_config"}, "config", "timeline_init",
       {{"/config/name", name(60)}, {"/config/total_duration_minutes", whole(1, 10080)}}},
      {"timeline section", {"timeline_add_section", {{"key", "Intro"}, {"startMinutes", 0}, {"durationMinutes", 15}, {"color", "#8b5cf6"}}},
       std::nullopt, "timeline_init",
       {{"/key", name(40, "Enter a name for the section")},
        {"/subkey", name(80)},
        {"/color", colour()},
        {"/startMinutes", whole(0, 179)}}},
      {"event hook", {"save_event_hook", {{"hook", hook}}}, std::nullopt, "get_event_hooks",
       {{"/hook/name", name(40, "Enter a name for the hook")},
        {"/hook/action_config/scene_name", name(100)},
        {"/hook/action_config/duration_seconds", whole(0, 86400)}}},
      {"automation",
       {"save_automation",
        {{"automation",
          {{"id", "a1"}, {"enabled", true}, {"name", "Go BRB"},
           {"steps", json::array({{{"id", "s1"}, {"action_type", "set_light_color"},
                                   {"config", {{"light_id", "1"}, {"hue", 200}, {"saturation", 50}, {"brightness", 80},
                                               {"duration_seconds", 30}}}},
                                  {{"id", "s2"}, {"action_type", "toggle_filter"}, {"delay_ms", 0},
                                   {"config", {{"scene_name", "Main"}, {"source_name", "Camera"}, {"filter_name", "Blur"},
                                               {"input_name", "Mic"}, {"chat_message", "brb"}, {"wait_ms", 1000}}}}})}}}}},
       std::nullopt, "get_automations",
       {{"/automation/name", name(40, "Enter a name for the automation")},
        {"/automation/steps/0/config/hue", whole(0, 360)},
        {"/automation/steps/0/config/saturation", whole(0, 100)},
        {"/automation/steps/0/config/brightness", whole(0, 100)},
        {"/automation/steps/0/config/duration_seconds", whole(0, 86400)},
        {"/automation/steps/1/config/scene_name", name(100)},
        {"/automation/steps/1/config/source_name", name(100)},
        {"/automation/steps/1/config/filter_name", name(100)},
        {"/automation/steps/1/config/input_name", name(100)},
        {"/automation/steps/1/config/chat_message", lines(500)},
        {"/automation/steps/1/config/wait_ms", whole(0, 86400000, true)},
        {"/automation/steps/1/delay_ms", whole(0, 86400000, true)}}},
      {"custom command",
       {"add_chat_command", {{"trigger", "!hello"}, {"response", "hi"}, {"description", ""}, {"cooldownSeconds", 5}, {"userCooldownSeconds", 30}}},
       std::nullopt, "get_chat_commands",
       {{"/trigger", [] {
           // The other fields of this row are tried with !hello, which is in use by then, and must
           // still be refused in their own words; the check for a taken trigger therefore has to
           // come after theirs.
           auto t = trigger("!hello");
           t.erase(t.begin(), t.begin() + 2);  // a blank trigger is "!": refused as such below
           t.push_back({"", "Enter one word starting with !, such as !hello"});
           // The "!" is added before the trigger is compared, so "guess" meets !guess and the
           // refusal names it with the mark.
           t.push_back({"guess", "!guess is already taken by Ruru Vudo"});
           // The match ignores case: the trigger in use is !watch.
           t.push_back({"!WATCH", "!WATCH is already taken by Watch Together"});
           t.push_back({"!move", "!move is already taken by Chat Chess"});
           t.push_back({"!Hello", "!Hello is already taken by a custom command"});
           return t;
         }()},
        {"/cooldownSeconds", whole(0, 86400)},
        {"/response", lines(500)},
        {"/description", name(200)}}},
      {"project", {"create_project", {{"name", "Stream"}, {"color", "#8b5cf6"}}}, std::nullopt, "get_task_data",
       {{"/name", name(40, "Enter a name for the project")}, {"/color", colour()}, {"/description", name(200)}}},
      {"task", {"add_quick_task", {{"title", "Stretch"}}}, std::nullopt, "get_task_data",
       {{"/title", name(120, "Enter the task")}}},
      {"channel point reward",
       {"create_custom_reward", {{"request", {{"title", "Hydrate"}, {"cost", 100}, {"prompt", "Drink"}, {"is_user_input_required", false},
                                                {"is_enabled", true}, {"should_redemptions_skip_request_queue", false}}}}}, std::nullopt,
       "get_custom_rewards", reward_fields("/request"), true},
      {"channel point reward change", {"update_custom_reward", {{"request", {{"id", "r1"}, {"title", "Hydrate"}}}}},
       std::nullopt, "get_custom_rewards", reward_fields("/request"), true},
      {"timers",
       {"save_timers", {{"timers", json::array({{{"id", "timer-1"}, {"name", "Break"}, {"type", "countdown"}, {"duration", 300},
                                                  {"remaining", 300}, {"isRunning", false}, {"startedAt", nullptr},
                                                  {"position", {{"x", 50}, {"y", 50}}}, {"size", {{"width", 300}, {"height", 100}}},
                                                  {"color", "#8b5cf6"}, {"fontSize", 48}}})}}},
       std::nullopt, "load_timers",
       {{"/timers/0/name", name(40)},
        {"/timers/0/duration", whole(0, 365 * 86400 + 999 * 3661)},
        {"/timers/0/type", {{"stopwatch", ""}, {nullptr, ""}}},
        {"/timers/0/position/x", whole(0, 7680)},
        {"/timers/0/position/y", whole(0, 7680)},
        {"/timers/0/size/width", whole(1, 7680)},
        {"/timers/0/size/height", whole(1, 7680)},
        {"/timers/0/color", colour()},
        {"/timers/0/fontSize", whole(24, 96)},
        {"/timers", {{"timers", ""}, {nullptr, ""}, {json::object(), ""}}}}},
      {"music settings", {"save_music_settings"}, "settings", "get_music_settings",
       {{"/settings/maxQueueSize", whole(1, 1000)},
        {"/settings/channelPointCost", whole(1, 2147483647, true)},
        {"/settings/maxSongDuration", whole(10, 3600)}}},
      // Kept only once OBS answers: no OBS here, so nothing is kept before.
      {"OBS address", {"connect_obs", {{"config", {{"host", "localhost"}, {"port", 4455}}}}}, std::nullopt, "get_saved_obs_config",
       {{"/config/host", host()}, {"/config/port", whole(1, 65535)}}},
  };
}

TEST_P(RefusedValues, NonsenseIsRefusedWithTheWindowsTextAndNothingChanges) {
  // Works in four steps: read, keep a valid change, send the nonsense with a read after each
  // piece, then read again. Each run is a separate process over the same home, so nothing held in
  // memory carries over from one step to the next.
  const auto s = cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(s.what);
  TempDir home;
  // For these two the valid change is not sent first: `before` stays the reply of the first read,
  // and the nonsense is tried against that state.
  const bool keeps = s.keep.cmd != "connect_obs" && s.keep.cmd != "update_custom_reward";
  // Lives for the whole test, so the requests it lists at the end cover the valid change and the
  // nonsense, though they come from several driver runs.
  std::optional<Interactive> fake;
  std::string helix;
  // Needs `fake` to be running. GET requests are not counted, because reading the rewards is
  // expected; what remains are the requests that would create or change one.
  auto sent_to_rewards = [&] {
    fake->write_line("requests");
    auto line = fake->wait_line([](const std::string& l) { return l.starts_with("["); });
    std::size_t n = 0;
    for (const auto& r : json::parse(line.value_or("[]")))
      if (r["path"].get<std::string>().find("custom_rewards") != std::string::npos && r["method"] != "GET") ++n;
    return n;
  };
  if (s.helix) {
    // The session must be in the file before the first run, since run_driver restores it at the
    // start of each run that has a Helix address.
    fs::create_directories(home.path / "data" / "corvane");
    std::ofstream(home.path / "data" / "corvane" / "settings.json")
        << R"({"twitch":{"access_token":"tok","user_id":"1","user_name":"Amy"}})";
    fake.emplace(FAKE_TWITCH, std::vector<std::string>{});
    auto urls = fake->wait_line([](const std::string& l) { return l.find("\"helix\"") != std::string::npos; });
    ASSERT_TRUE(urls);
    helix = json::parse(*urls)["helix"];
  }
  const auto run = [&](const fs::path& root, const std::vector<Call>& calls) { return run_driver(root, calls, helix); };

  auto first = run(home.path, {{s.read}});
  ASSERT_TRUE(first[1].contains("ok")) << first[1].dump();
  // timeline_init answers with a larger record that holds the settings under "config", while the
  // rows with a "settings" key send the reply back whole. For rows without a key args_of ignores
  // the reply.
  const json args = args_of(s, s.base_from == "config" ? first[1]["ok"]["config"] : first[1]["ok"]);
  json before = first[1];
  if (keeps) {
    auto kept = run(home.path, {{s.keep.cmd, args}});
    ASSERT_TRUE(kept[1].contains("ok")) << kept[1].dump();
    before = run(home.path, {{s.read}})[1];  // its own run: an async change may answer after a read sent with it
  }
  // Taken after the valid change has settled in its own run, so a difference found later comes
  // from the nonsense or the reads around it.
  const auto files = stored_files(home.path);

  std::vector<Call> calls;
  std::vector<std::pair<std::string, Nonsense>> sent;
  for (const auto& f : s.fields)
    for (const auto& n : f.nonsense) {
      json changed = args;
      // Assigning through a JSON pointer also adds a member that is missing, such as the project's
      // /description or the section's /subkey, so a row need not list optional fields in its valid
      // arguments.
      changed[json::json_pointer(f.pointer)] = n.value;
      calls.push_back({s.keep.cmd, changed});
      calls.push_back({s.read});
      sent.emplace_back(f.pointer, n);
    }
  // Two calls go out for each piece of nonsense, so entry i of `sent` is answered under 2i + 1 and
  // the read after it under 2i + 2: entry 3 has replies 7 and 8.
  auto replies = run(home.path, calls);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& [pointer, n] = sent[i];
    SCOPED_TRACE(pointer + " = " + n.value.dump());
    const json& reply = replies[int(2 * i + 1)];
    ASSERT_TRUE(reply.contains("err")) << reply.dump();
    // A value the type cannot hold is refused while decoding, and the wording after "invalid args"
    // is not fixed here; a rule's text must match to the letter.
    if (n.text.empty()) EXPECT_TRUE(reply["err"].get<std::string>().starts_with("invalid args")) << reply.dump();
    else EXPECT_EQ(reply["err"], n.text);
    EXPECT_EQ(replies[int(2 * i + 2)]["ok"], before["ok"]);  // at once
  }
  EXPECT_EQ(stored_files(home.path), files);
  if (fake) {
    // Creating the valid reward is one request; the row that changes a reward sent nothing valid,
    // so it expects none.
    EXPECT_EQ(sent_to_rewards(), keeps ? 1u : 0u);  // the one kept change only
  }

  auto again = run(home.path, {{s.read}});
  EXPECT_EQ(again[1]["ok"], before["ok"]);  // after a restart
  EXPECT_EQ(stored_files(home.path), files);
}

// The triggers in use follow the settings: the watch trigger moved to !tv frees
// !watch for a custom command and takes !tv, now and after a restart.
TEST(TriggersInUse, FollowTheSettingsAndRefuseATakenOne) {
  TempDir home;
  auto first = run_driver(home.path, {{"get_watch_settings"}});
  json watch = first[1]["ok"];
  watch["trigger_command"] = "!tv";
  const json hello = {{"response", "hi"}, {"description", ""}, {"cooldownSeconds", 5}, {"userCooldownSeconds", 30}};
  auto with_trigger = [&](const std::string& t) {
    json a = hello;
    a["trigger"] = t;
    return a;
  };
  // The four calls share one run and depend on their order: !watch is free for the third and !TV
  // taken for the fourth because the first has taken effect by then. A check against the triggers
  // at start-up would give both the opposite answer.
  auto r = run_driver(home.path, {{"save_watch_settings", {{"settings", watch}}}, {"get_chat_triggers"},
                           {"add_chat_command", with_trigger("!watch")}, {"add_chat_command", with_trigger("!TV")}});
  ASSERT_TRUE(r[1].contains("ok")) << r[1].dump();
  std::vector<std::string> games;
  for (const auto& t : r[2]["ok"])
    if (t["group"] == "Games") games.push_back(t["trigger"]);
  // The order is part of the check: !tv must stand between the triggers of the chess and the word
  // game.
  EXPECT_EQ(games, (std::vector<std::string>{"!move", "!tv", "!guess"}));
  EXPECT_TRUE(r[3].contains("ok")) << r[3].dump();
  EXPECT_EQ(r[4]["err"], "!TV is already taken by Watch Together");

  auto again = run_driver(home.path, {{"get_chat_triggers"}});
  std::vector<std::string> listed;
  for (const auto& t : again[1]["ok"]) listed.push_back(t["trigger"]);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "!tv"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "!watch"), listed.end());  // the custom command's now
}

// The same trigger asked for by a custom command twice, Watch Together and Chat
// Chess, all sent without waiting: exactly one keeps it, and only it after a restart.
TEST(TriggersInUse, ConflictingSavesSentAtOnceKeepOne) {
  TempDir home;
  auto first = run_driver(home.path, {{"get_watch_settings"}, {"get_chess_settings"}});
  json watch = first[1]["ok"], chess = first[2]["ok"];
  watch["trigger_command"] = "!x";
  chess["trigger_command"] = "!X";
  const json custom = {{"trigger", "!x"}, {"response", "hi"}, {"description", ""}, {"cooldownSeconds", 5}, {"userCooldownSeconds", 30}};
  auto r = run_driver(home.path, {{"add_chat_command", custom},
                                  {"save_watch_settings", {{"settings", watch}}},
                                  {"add_chat_command", custom},
                                  {"save_chess_settings", {{"settings", chess}}}});
  int kept = 0;
  // Which of the four wins is left open; it is the number that must be one. A missing reply counts
  // as not kept, since contains() is false on null.
  for (int id = 1; id <= 4; ++id) kept += r[id].contains("ok");
  EXPECT_EQ(kept, 1) << r[1].dump() << r[2].dump() << r[3].dump() << r[4].dump();

  auto again = run_driver(home.path, {{"get_chat_triggers"}});
  int listed = 0;
  // Both spellings are counted, because the winner may be the chess settings' !X or one of the !x
  // calls.
  for (const auto& t : again[1]["ok"]) listed += t["trigger"].get<std::string>() == "!x" || t["trigger"] == "!X";
  EXPECT_EQ(listed, 1) << again[1].dump();
}

// A file written by hand (or by an older version) holds what the rules refuse now:
// a custom command on Watch Together's own !watch and a hook's 300-letter name.
// Unchanged, they block no change of the records' other fields; a change to a
// refused value is still refused; each is said once, and the triggers in use
// mark both sides of the conflict.
TEST(StoredBeforeTheRule, AnUnchangedValueBlocksNoOtherField) {
  TempDir home;
  const std::string long_name = repeat("x", 300);
  fs::create_directories(home.path / "home" / ".corvane");
  fs::create_directories(home.path / "data" / "corvane");
  const json command = {{"id", "c1"},         {"trigger", "!watch"},   {"response", "hi"},
                        {"description", ""},  {"cooldown_seconds", 5}, {"user_cooldown_seconds", 30},
                        {"enabled", true},    {"created_at", "2024-01-01T00:00:00Z"},
                        {"last_used", nullptr}, {"use_count", 0}};
  std::ofstream(home.path / "home" / ".corvane" / "chat_commands.json") << json{{"commands", {command}}}.dump();
  json hook = {{"id", "h1"}, {"enabled", true}, {"name", long_name}, {"event_type", "follow"},
               {"action_type", "switch_scene"}, {"action_config", {{"scene_name", "BRB"}, {"duration_seconds", 30}}}};
  std::ofstream(home.path / "data" / "corvane" / "event_hooks.json") << json{{"hooks", {hook}}}.dump();

  // This run's log is not taken, so the lines counted at the end come from the second run alone.
  auto first = run_driver(home.path, {{"get_watch_settings"}});
  ASSERT_TRUE(first[1].contains("ok")) << first[1].dump();
  json watch = first[1]["ok"];
  // The conflict exists only while Watch Together's default trigger is the stored command's; with
  // another default the rest of the test would prove nothing.
  ASSERT_EQ(watch["trigger_command"], "!watch");
  watch["ptt_duck_volume"] = 7;
  // update() replaces top-level members, which is enough for the flat arguments of this call; a
  // field not named in `changes` is sent with its stored value.
  auto update = [&](json changes) {
    json a = {{"id", "c1"}, {"trigger", "!watch"}, {"response", "hi"}, {"description", ""},
              {"cooldownSeconds", 5}, {"userCooldownSeconds", 30}, {"enabled", true}};
    a.update(changes);
    return Call{"update_chat_command", a};
  };
  auto hook_with = [&](json changes) {
    json h = hook;
    // merge_patch goes into nested objects: a new scene_name leaves action_config's
    // duration_seconds at 30, where update() would replace the whole of action_config.
    h.merge_patch(changes);
    return Call{"save_event_hook", {{"hook", h}}};
  };
  std::string log;
  // Replies 1 to 5 are changes that send the refused values back as stored, 6 and 7 list the
  // triggers and hooks, and 8 to 10 each set a new value that a rule refuses. The checks below go
  // by these numbers, so a call put in between moves them.
  auto r = run_driver(home.path,
                      {{"save_watch_settings", {{"settings", watch}}},
                       update({{"enabled", false}}),
                       update({{"response", "hello"}, {"enabled", false}, {"cooldownSeconds", 9}}),
                       hook_with({{"enabled", false}}),
                       hook_with({{"enabled", false}, {"action_config", {{"scene_name", "Away"}}}}),
                       {"get_chat_triggers"},
                       {"get_event_hooks"},
                       // A change is still read through its rule.
                       update({{"trigger", "!move"}}),
                       hook_with({{"name", repeat("y", 41)}}),
                       [&] {
                         json w = watch;
                         w["trigger_command"] = "!guess";
                         return Call{"save_watch_settings", {{"settings", w}}};
                       }(),
                       {"get_chat_triggers"}},
                      {}, &log);
  for (int id = 1; id <= 5; ++id) EXPECT_TRUE(r[id].contains("ok")) << id << ": " << r[id].dump();
  EXPECT_EQ(r[8]["err"], "!move is already taken by Chat Chess");
  // 41 letters in place of the stored 300 are still refused: the allowance is for the stored value
  // itself, not for a shorter one.
  EXPECT_EQ(r[9]["err"], "Up to 40 characters, this has 41");
  EXPECT_EQ(r[10]["err"], "!guess is already taken by Ruru Vudo");

  // The map is keyed by source, so each holder of !watch must appear with its own text naming the
  // other holder. value() gives "" when an entry carries no "taken".
  std::map<std::string, std::string> taken;
  for (const auto& t : r[6]["ok"])
    if (t["trigger"] == "!watch") taken[t["source"]] = t.value("taken", "");
  EXPECT_EQ(taken, (std::map<std::string, std::string>{{"command:c1", "!watch is already taken by Watch Together"},
                                                      {"watch", "!watch is already taken by a custom command"}}));
  auto said = [&](const std::string& what) {
    std::size_t n = 0;
    for (const auto& l : lines_of(log)) n += l.find("Kept as stored") != std::string::npos && l.find(what) != std::string::npos;
    return n;
  };
  // The text fits either side of the conflict, so both sides together may give one line, however
  // many calls in this run met the stored trigger.
  EXPECT_EQ(said("!watch is already taken by"), 1u) << log;
  EXPECT_EQ(said("event hook h1"), 1u) << log;
  EXPECT_NE(log.find("Up to 40 characters, this has 300"), std::string::npos) << log;

  // After a restart: every other field changed, the stored values kept.
  auto again = run_driver(home.path, {{"get_watch_settings"}, {"get_chat_commands"}, {"get_event_hooks"}});
  EXPECT_EQ(again[1]["ok"]["ptt_duck_volume"], 7);
  EXPECT_EQ(again[1]["ok"]["trigger_command"], "!watch");
  ASSERT_EQ(again[2]["ok"].size(), 1u);
  const auto& c = again[2]["ok"][0];
  EXPECT_EQ(c["trigger"], "!watch");
  EXPECT_EQ(c["response"], "hello");
  EXPECT_EQ(c["cooldown_seconds"], 9);
  EXPECT_EQ(c["enabled"], false);
  ASSERT_EQ(again[3]["ok"]["hooks"].size(), 1u);
  const auto& h = again[3]["ok"]["hooks"][0];
  EXPECT_EQ(h["name"], long_name);
  EXPECT_EQ(h["enabled"], false);
  // From the fifth call, whose patch was made on the stored hook and not on the fourth call's
  // result; that is why it sends enabled as false again.
  EXPECT_EQ(h["action_config"]["scene_name"], "Away");
}

// The timers are saved as one list: a timer whose name an older version kept
// (too long, or with the marks and tags now refused) blocks no change of the
// others, nor of its own length; a changed name is still read.
TEST(StoredBeforeTheRule, AStoredTimerNameBlocksNoOtherTimer) {
  TempDir home;
  const std::string long_name = repeat("x", 300);
  // 18 code points, well under the limit of 40 characters, so its refusal below is about the
  // stacked marks and not the length.
  const std::string marked = "a" + repeat("\u0301", 17);
  const json stored = json::array({{{"id", "timer-1"}, {"name", long_name}, {"type", "countdown"}, {"duration", 300}},
                                   {{"id", "timer-2"}, {"name", marked}, {"type", "countdown"}, {"duration", 60}}});
  fs::create_directories(home.path / "data" / "corvane");
  std::ofstream(home.path / "data" / "corvane" / "timers.json") << stored.dump();
  auto with = [&](json changes) {
    json t = stored;
    // The keys of `changes` are positions in the list, so "1" patches timer-2. Each call starts
    // from `stored`, not from what the call before it saved.
    for (auto& [index, timer] : changes.items()) t[std::stoul(index)].merge_patch(timer);
    return Call{"save_timers", {{"timers", t}}};
  };
  auto added = stored;
  added.push_back({{"id", "timer-3"}, {"name", "Break"}, {"type", "countdown"}, {"duration", 120}});
  // The list is saved whole, so a call drops what it leaves out: the second stores three timers
  // and the third, made from `stored`, brings them back to two. Its name with a space at both ends
  // counts as unchanged, since it equals the stored one once trimmed.
  auto r = run_driver(home.path, {with({{"0", {{"duration", 600}}}}),
                                  Call{"save_timers", {{"timers", added}}},
                                  with({{"0", {{"name", " " + long_name + " "}}}}),
                                  with({{"1", {{"name", marked + "b"}}}}),
                                  with({{"0", {{"name", long_name + "y"}}}}),
                                  // Kept under another timer's id, it is a change.
                                  with({{"1", {{"name", long_name}}}}),
                                  {"load_timers"}});
  for (int id = 1; id <= 3; ++id) EXPECT_TRUE(r[id].contains("ok")) << id << ": " << r[id].dump();
  EXPECT_EQ(r[4]["err"], "Take out some of the marks stacked on the letters");
  EXPECT_EQ(r[5]["err"], "Up to 40 characters, this has 301");
  // The same 300 letters are allowed on timer-1 and refused on timer-2, as the comparison goes by
  // the timer's id.
  EXPECT_EQ(r[6]["err"], "Up to 40 characters, this has 300");
  ASSERT_TRUE(r[7].contains("ok")) << r[7].dump();
  ASSERT_EQ(r[7]["ok"].size(), 2u);
  EXPECT_EQ(r[7]["ok"][1]["name"], marked);
}

// A custom command's trigger is trimmed as every rule trims (the byte order
// mark too, as the window does) before its "!" is added.
TEST(StoredBeforeTheRule, ACommandTriggerIsTrimmedAsTheRulesTrim) {
  TempDir home;
  auto add = [](const std::string& trigger) {
    return Call{"add_chat_command", {{"trigger", trigger}, {"response", "hi"}, {"description", ""},
                                     {"cooldownSeconds", 0}, {"userCooldownSeconds", 0}}};
  };
  // U+FEFF is the byte order mark and U+0085 the next-line control. At the ends both are trimmed,
  // so the second becomes "bye" and then gets its "!"; inside a word the mark stays and the
  // trigger is refused.
  auto r = run_driver(home.path, {add("\uFEFF!hello"), add("\u0085bye\uFEFF"), add("!wa\uFEFFve")});
  ASSERT_TRUE(r[1].contains("ok")) << r[1].dump();
  EXPECT_EQ(r[1]["ok"]["trigger"], "!hello");
  ASSERT_TRUE(r[2].contains("ok")) << r[2].dump();
  EXPECT_EQ(r[2]["ok"]["trigger"], "!bye");
  EXPECT_EQ(r[3]["err"], "Enter one word starting with !, such as !hello");
}

// An automation an older version kept with a long name and a hue past its
// bound is said once as it is listed, and blocks no change of its switch.
TEST(StoredBeforeTheRule, AStoredAutomationIsSaidOnceAsItIsListed) {
  TempDir home;
  const std::string long_name = repeat("x", 300);
  // Two values are past their rules, the 300-letter name and a hue of 400 where 360 is the top,
  // and each must get its own line in the log.
  const json automation = {
      {"id", "a1"}, {"enabled", true}, {"name", long_name},
      {"steps", json::array({{{"id", "s1"}, {"action_type", "set_light_color"},
                              {"config", {{"light_id", "1"}, {"hue", 400}, {"saturation", 50}, {"brightness", 80}}}}})}};
  fs::create_directories(home.path / "data" / "corvane");
  std::ofstream(home.path / "data" / "corvane" / "automations.json") << json{{"automations", {automation}}}.dump();
  json off = automation;
  off["enabled"] = false;
  std::string log;
  // The same automation is met three times in one run, by two lists and a save between them, so a
  // count of one shows that the line is not repeated.
  auto r = run_driver(home.path, {{"get_automations"}, {"save_automation", {{"automation", off}}}, {"get_automations"}},
                      {}, &log);
  for (int id = 1; id <= 3; ++id) EXPECT_TRUE(r[id].contains("ok")) << id << ": " << r[id].dump();
  auto said = [&](const std::string& what) {
    std::size_t n = 0;
    for (const auto& l : lines_of(log))
      n += l.find("Kept as stored") != std::string::npos && l.find("automation a1") != std::string::npos &&
           l.find(what) != std::string::npos;
    return n;
  };
  EXPECT_EQ(said("Up to 40 characters, this has 300"), 1u) << log;
  EXPECT_EQ(said("Enter a whole number from 0 to 360"), 1u) << log;
}

// Range leaves out its end, so the indices run from 0 to the last row, and a new row in cases()
// gets its test by itself.
INSTANTIATE_TEST_SUITE_P(EveryKeptValue, RefusedValues, ::testing::Range(0, int(cases().size())),
                         [](const auto& info) {
                           std::string n = cases()[static_cast<std::size_t>(info.param)].what;
                           for (auto& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
// Files stored before these values had rules hold what the rules refuse now: a
// custom command's 600-letter response with a tab, music settings with a queue of
// 5,000 and a free song, an automation's two-day wait and a message with a tab,
// a timer's small font and short colour. Unchanged, none blocks a change of its
// record's other fields; a change to a refused value is still refused.
// A settings file of an older version, holding a value its rule now refuses:
// another field still changes, and the value is said once at the default
// level, with the record it is in.
TEST(StoredBeforeTheRule, EachOlderSettingsFileIsSaidOnceAndBlocksNoOtherField) {
  // One row is one older file: `stored` is written as it is, `change` goes through the driver, and
  // the log line is looked for by `record` and `refusal` together.
  struct Case {
    const char* file;
    bool in_home;
    json stored;
    Call change;  // of another field; the stored value sent back as it is
    std::string record;  // how the line names it
    std::string refusal;
    std::string value_at;  // where the refused value is in the file
    // Defaulted so that a row may leave it out; the timeline row fills it, to have its file read
    // before the theme is set.
    std::vector<Call> opening{};  // what reads the file first, if not the change
  };
  // Each record from here on holds a value past its rule: a font size of 99 where 24 is the top, a
  // zoom of 9 (top 4), a pitch of 5 (top 2), the time 25:00, a timer font of 8 (least 24), a
  // volume of 150 (top 100), the host "my pc!" in two files, and a section name of 300 letters.
  const json chat = {{"show_timestamps", true}, {"show_badges", true}, {"font_size", 99}, {"max_messages", 100},
                     {"overlay_theme", "dark"}, {"overlay_opacity", 0.0}, {"message_max_width", 300}};
  const json mouse = {{"zoom_level", 9.0}, {"smooth_follow", true}, {"follow_speed", 0.15}, {"show_cursor", true},
                      {"cursor_size", 24}, {"cursor_color", "#8b5cf6"}, {"border_radius", 0}, {"screen_width", 1920},
                      {"screen_height", 1080}};
  const json tts = {{"enabled", true}, {"voice_rate", 0.5}, {"voice_pitch", 5.0}, {"volume", 1.0}, {"queue_enabled", true},
                    {"max_queue_length", 10}, {"profanity_filter", true}, {"chaos_mode", false}};
  const json raid = {{"enabled", false}, {"scheduleTime", "25:00"}, {"preferCriteria", "recent_raiders"}};
  const json timers = json::array({{{"id", "timer-1"}, {"name", "Break"}, {"type", "countdown"}, {"duration", 300},
                                    {"color", "#ffffff"}, {"fontSize", 8}}});
  const json app = {{"darkMode", true}, {"globalPttDuckVolume", 150}};
  const json obs = {{"host", "my pc!"}, {"port", 4455}};
  const json app_wide = {{"obs", {{"host", "my pc!"}, {"port", 4455}, {"auto_connect", false}}},
                         {"smart_home_chaos_mode", false}};
  const json timeline = {
      {"config", {{"id", "t1"}, {"name", "Stream"}, {"total_duration_minutes", 180}, {"theme", "modern"},
                  {"show_labels", true}, {"show_time_markers", true}, {"show_current_section", true},
                  {"sections", json::array({{{"id", "s1"}, {"key", repeat("x", 300)}, {"subkey", nullptr},
                                             {"start_minutes", 0}, {"duration_minutes", 30}, {"color", "#ffffff"}}})}}},
      {"started_at_unix", nullptr}, {"paused_elapsed_seconds", 0}, {"is_paused", true}};
  // Both parameters are copies, so the base record stays as stored; merge_patch changes in place
  // and returns nothing, hence the comma before the record. A null in the changes would remove its
  // member.
  auto with = [](json record, json changes) { return record.merge_patch(changes), record; };
  const std::vector<Case> cases{
      {"chat_settings.json", true, chat, {"save_chat_settings", {{"settings", with(chat, {{"show_badges", false}})}}},
       "the chat settings in", "Enter a whole number from 10 to 24", "/font_size"},
      {"mouse_tracker_settings.json", true, mouse,
       {"save_mouse_tracker_settings", {{"settings", with(mouse, {{"smooth_follow", false}})}}},
       "the mouse tracker settings in", "Enter a number from 1.5 to 4", "/zoom_level"},
      {"tts_settings.json", false, tts, {"tts_save_settings", {{"settings", with(tts, {{"enabled", false}})}}},
       "the text-to-speech settings in", "Enter a number from 0 to 2", "/voice_pitch"},
      {"auto_raid_config.json", false, raid, {"save_auto_raid_config", {{"config", with(raid, {{"enabled", true}})}}},
       "the auto-raid settings in", "Enter a time as HH:MM, such as 03:00", "/scheduleTime"},
      {"timers.json", false, timers, {"save_timers", {{"timers", json::array({with(timers[0], {{"name", "Lunch"}})})}}},
       "the timer timer-1 in", "Enter a whole number from 24 to 96", "/0/fontSize"},
      {"app_settings.json", false, app, {"save_app_settings", {{"settings", with(app, {{"darkMode", false}})}}},
       "the app settings in", "Enter a whole number from 0 to 100", "/globalPttDuckVolume"},
      // Saved only once a connection works: read back as the page reads it.
      {"obs_config.json", true, obs, {"get_saved_obs_config"}, "the OBS config in",
       "Enter a host name or address, such as localhost or 192.168.1.20", "/host"},
      {"settings.json", false, app_wide, {"set_smart_home_chaos_mode_setting", {{"enabled", true}}},
       "the OBS settings in", "Enter a host name or address, such as localhost or 192.168.1.20", "/obs/host"},
      {"timeline_data.json", true, timeline, {"timeline_set_theme", {{"theme", "neon"}}}, "the timeline section s1 in",
       "Up to 40 characters, this has 300", "/config/sections/0/key", {{"timeline_init"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir home;
    const fs::path folder = c.in_home ? home.path / "home" / ".corvane" : home.path / "data" / "corvane";
    fs::create_directories(folder);
    std::ofstream(folder / c.file) << c.stored.dump();
    std::string log;
    auto calls = c.opening;
    // Sent twice in one run: a line written for each save would then be counted as two.
    calls.insert(calls.end(), {c.change, c.change});
    auto r = run_driver(home.path, calls, {}, &log);
    for (std::size_t id = 1; id <= calls.size(); ++id) EXPECT_TRUE(r[id].contains("ok")) << r[id].dump();
    std::size_t said = 0;
    for (const auto& l : lines_of(log))
      said += l.find("Kept as stored") != std::string::npos && l.find(c.record) != std::string::npos &&
              l.find(c.refusal) != std::string::npos;
    EXPECT_EQ(said, 1u) << log;
    std::ifstream saved(folder / c.file);
    // With exceptions off a broken file gives a discarded value; contains() is then false, and the
    // assertion ends the test before the lookup below.
    const auto kept = json::parse(saved, nullptr, false);
    const json::json_pointer at(c.value_at);
    ASSERT_TRUE(kept.contains(at)) << kept.dump();
    EXPECT_EQ(kept[at], c.stored[at]);
  }
}

// A chat bubble file may hold 0 seconds and 0 lines: the window and the overlay
// read them as the defaults (8 seconds, 2 lines). Such a file loads unsaid, and
// a change of another field saves with the zeros sent back as they were.
TEST(StoredBeforeTheRule, BubbleZerosStandingForTheDefaultsAreNotSaid) {
  TempDir home;
  const fs::path folder = home.path / "home" / ".corvane";
  fs::create_directories(folder);
  // Both zeros lie outside the bounds the table above gives for these fields, 3 to 15 seconds and
  // 1 to 10 lines, so they have to pass as an exception to the rules.
  const json stored = {{"enabled", false}, {"duration_secs", 0.0}, {"max_visible", 3}, {"max_lines", 0}};
  std::ofstream(folder / "chat_notification_settings.json") << stored.dump();
  auto changed = stored;
  changed["enabled"] = true;
  std::string log;
  auto r = run_driver(home.path,
                      {{"get_chat_notification_settings"}, {"save_chat_notification_settings", {{"settings", changed}}},
                       {"get_chat_notification_settings"}},
                      {}, &log);
  // The zeros come back as 0 and not as 8 and 2: the driver hands over what is stored and leaves
  // the defaults to those who show it.
  EXPECT_EQ(r[1]["ok"], stored) << r[1].dump();
  EXPECT_TRUE(r[2].contains("ok")) << r[2].dump();
  EXPECT_EQ(r[3]["ok"], changed) << r[3].dump();
  EXPECT_EQ(log.find("Kept as stored"), std::string::npos) << log;
}

TEST(StoredBeforeTheRule, ValuesOfOlderFilesBlockNoOtherField) {
  TempDir home;
  const fs::path in_home = home.path / "home" / ".corvane", in_data = home.path / "data" / "corvane";
  fs::create_directories(in_home);
  fs::create_directories(in_data);
  // 600 characters, 3 and then 597, with a tab second: too long for the limit of 500 and holding a
  // control character as well.
  const std::string response = "a\tb" + repeat("x", 597);
  std::ofstream(in_home / "chat_commands.json")
      << json{{"commands", {{{"id", "c1"}, {"trigger", "!hi"}, {"response", response}, {"description", ""},
                             {"cooldown_seconds", 5}, {"user_cooldown_seconds", 30}, {"enabled", true},
                             {"created_at", "2024-01-01T00:00:00Z"}, {"last_used", nullptr}, {"use_count", 0}}}}}
             .dump();
  // The queue's top is 1000 and a cost must be at least 1, so two values of this record are past
  // their rules at once; a change to a third field has to get past both.
  const json music = {{"maxQueueSize", 5000}, {"maxSongDuration", 900}, {"allowDuplicates", false},
                      {"requireChannelPoints", false}, {"channelPointCost", 0}};
  std::ofstream(in_data / "music_settings.json") << music.dump();
  // 172800000 ms is twice the top of 86400000. It stands once as a step's delay and once inside a
  // wait's config, so both places must let a stored value through.
  const json automation = {{"id", "a1"}, {"enabled", true}, {"name", "Go BRB"},
                           {"steps", json::array({{{"id", "s1"}, {"action_type", "send_chat"}, {"delay_ms", 172800000},
                                                   {"config", {{"chat_message", "back\tsoon"}}}},
                                                  {{"id", "s2"}, {"action_type", "wait"},
                                                   {"config", {{"wait_ms", 172800000}}}}})}};
  std::ofstream(in_data / "automations.json") << json{{"automations", {automation}}}.dump();
  const json timer = {{"id", "timer-1"}, {"name", "Break"}, {"type", "countdown"}, {"duration", 300},
                      {"remaining", 300}, {"isRunning", false}, {"startedAt", nullptr}, {"elapsedAtPause", 0},
                      {"position", {{"x", 50}, {"y", 50}}}, {"size", {{"width", 300}, {"height", 100}}},
                      {"color", "#FFF"}, {"fontSize", 16}, {"showLabel", true}};
  std::ofstream(in_data / "timers.json") << json::array({timer}).dump();

  auto command = [&](json changes) {
    json a = {{"id", "c1"}, {"trigger", "!hi"}, {"response", response}, {"description", ""},
              {"cooldownSeconds", 5}, {"userCooldownSeconds", 30}, {"enabled", true}};
    a.update(changes);
    return Call{"update_chat_command", a};
  };
  auto with = [](json record, json changes) { return record.merge_patch(changes), record; };
  std::string log;
  // Replies 1 to 4 each change an unrelated field, 5 to 7 alter a stored value into another its
  // rule refuses, and 8 to 11 read the four records back after those.
  auto r = run_driver(
      home.path,
      {command({{"enabled", false}}),
       {"save_music_settings", {{"settings", with(music, {{"allowDuplicates", true}})}}},
       {"save_automation", {{"automation", with(automation, {{"name", "Be right back"}})}}},
       {"save_timers", {{"timers", json::array({with(timer, {{"name", "Lunch"}})})}}},
       // A change is still read through its rule.
       command({{"response", response + "x"}}),
       {"save_music_settings", {{"settings", with(music, {{"maxQueueSize", 5001}})}}},
       {"save_timers", {{"timers", json::array({with(timer, {{"fontSize", 17}})})}}},
       {"get_chat_commands"}, {"get_music_settings"}, {"get_automations"}, {"load_timers"}},
      {}, &log);
  // The command's stored response is said once, with the command it is in.
  std::size_t said = 0;
  for (const auto& l : lines_of(log))
    said += l.find("Kept as stored") != std::string::npos && l.find("custom command c1") != std::string::npos &&
            l.find("Take out the tabs") != std::string::npos;
  EXPECT_EQ(said, 1u) << log;
  for (int id = 1; id <= 4; ++id) EXPECT_TRUE(r[id].contains("ok")) << id << ": " << r[id].dump();
  // 601 characters with a tab break two rules; the expected text shows that control characters are
  // reported ahead of the length.
  EXPECT_EQ(r[5]["err"], "Take out the tabs, line breaks and other control characters") << r[5].dump();
  // One more than the stored 5000 gets no allowance for being close: a value past its rule passes
  // when it is unchanged.
  EXPECT_EQ(r[6]["err"], "Enter a whole number from 1 to 1000") << r[6].dump();
  EXPECT_EQ(r[7]["err"], "Enter a whole number from 24 to 96") << r[7].dump();
  ASSERT_EQ(r[8]["ok"].size(), 1u) << r[8].dump();
  EXPECT_EQ(r[8]["ok"][0]["enabled"], false);
  // Still the 600 characters of the file: the accepted change sent them back unaltered, and the
  // refused one did not reach the store.
  EXPECT_EQ(r[8]["ok"][0]["response"], response);
  EXPECT_EQ(r[9]["ok"]["allowDuplicates"], true) << r[9].dump();
  EXPECT_EQ(r[9]["ok"]["maxQueueSize"], 5000);
  EXPECT_EQ(r[10]["ok"]["automations"][0]["name"], "Be right back") << r[10].dump();
  EXPECT_EQ(r[10]["ok"]["automations"][0]["steps"][1]["config"]["wait_ms"], 172800000);
  EXPECT_EQ(r[11]["ok"][0]["name"], "Lunch") << r[11].dump();
  EXPECT_EQ(r[11]["ok"][0]["fontSize"], 16);
}


}  // namespace corvane::testing
