// The JSON forms of automations, their steps, the older form and the reward mappings.
#include <gtest/gtest.h>

#include <cctype>

#include "commands/automations/records.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::automations {

// Fills all thirteen members by position, so moving a member of the struct silently moves these
// values too. None is left empty, which lets the round trip notice a key that is dropped on the
// way out or back. 65535 is the largest hue that fits, since 65536 is refused as too big for a
// u16.
StepConfig sample_step_config() {
  return {"Main", "Cam", "Blur", true, 30, "hi", "Mic", false, "3", 65535, 254, 1, 2500};
}
AutomationStep sample_step() { return {"s1", StepActionType::set_light_color, sample_step_config(), 750}; }
// The second step has an empty config and a delay of 0. Zero is a present value and must come back
// as 0, not as an absent delay.
Automation sample_automation() { return {"a1", true, "Intro", {sample_step(), {"s2", StepActionType::wait, {}, 0}}, "F7"}; }
// enabled is false here rather than absent, so a writer or reader that mixed up the two would fail
// the round trip.
LegacyAutomation sample_legacy() {
  return {"l1", true, "Old", LegacyActionType::send_chat, {"S", "So", "F", false, 5, "hello"}, "F8"};
}

CORVANE_ROUND_TRIP(StepActionType, StepActionType::set_light_brightness)
CORVANE_ROUND_TRIP(StepConfig, sample_step_config())
CORVANE_ROUND_TRIP(AutomationStep, sample_step())
CORVANE_ROUND_TRIP(Automation, sample_automation())
CORVANE_ROUND_TRIP(AutomationsConfig, AutomationsConfig{{sample_automation(), {"a2", false, "Empty", {}, {}}}})
CORVANE_ROUND_TRIP(LegacyActionType, LegacyActionType::switch_scene)
CORVANE_ROUND_TRIP(LegacyActionConfig, sample_legacy().action_config)
CORVANE_ROUND_TRIP(LegacyAutomation, sample_legacy())
CORVANE_ROUND_TRIP(LegacyAutomationsConfig, LegacyAutomationsConfig{{sample_legacy()}})
CORVANE_ROUND_TRIP(RewardAutomationMappings, RewardAutomationMappings{{{"reward-1", "a1"}, {"reward-2", "a2"}}})

namespace {

using records::read_text;
using records::read_value;
using records::write_compact;
using json = nlohmann::json;

// The exact tail of the unknown-variant message, compared in full below. Adding, renaming or
// reordering a step type changes that message, so this list has to follow it.
constexpr const char* kStepNames =
    "`switch_scene`, `toggle_source`, `toggle_filter`, `toggle_recording`, `toggle_stream`, `toggle_mute`, "
    "`save_replay_buffer`, `set_light_color`, `toggle_light`, `set_light_brightness`, `send_chat`, `wait`";

TEST(AutomationRecords, ArgumentsThatFailNameWhatWasWrong) {
  // A valid minimal step placed before the bad one, so the row shows that an error in a later
  // element is still found. `Wait` fails by its capital letter alone: names are matched by case.
  const std::string step = R"({"id":"s","action_type":"wait"})";
  // The array form takes id, enabled, name, steps and hotkey in that order. Three elements end
  // before steps and are refused with length 3, and six are one too many. Four are enough, because
  // the hotkey may be left out.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"id":"a","enabled":true,"name":"n"})", "missing field `steps`"},
      {R"({"enabled":true,"steps":[]})", "missing field `id`"},
      {R"({"id":"a","enabled":true,"name":"n","steps":[)" + step + R"(,{"id":"t","action_type":"Wait"}]})",
       std::string("unknown variant `Wait`, expected one of ") + kStepNames},
      {R"(["a",true,"n"])", "invalid length 3, expected struct Automation with 5 elements"},
      {R"(["a",true,"n",[],null,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"id":"a","enabled":true,"name":"n","steps":[{"id":"s","action_type":"wait","config":null}]})",
       "invalid type: null, expected struct StepConfig"},
      {R"({"id":"a","enabled":true,"name":"n","steps":[{"id":"s","action_type":"wait","delay_ms":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","enabled":true,"name":"n","steps":[{"id":"s","action_type":"wait","delay_ms":1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"a","enabled":true,"name":"n","steps":"none"})", "invalid type: string \"none\", expected a sequence"},
  };
  for (const auto& [text, error] : rows) {
    SCOPED_TRACE(text);
    auto read = read_value<Automation>(json::parse(text));
    // Ends the test if the read succeeded, since there is then no error to compare.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), error);
  }
}

TEST(AutomationRecords, StepEdgeCases) {
  // Range rows sit just past or well past the limit: 65536 is one more than a u16 holds, 300 is
  // over the 255 of a u8. Twelve nulls are refused although each parameter may be absent, because
  // a config given as an array needs all thirteen places.
  const std::pair<const char*, const char*> failing[] = {
      {R"(["s","wait"])", "expected struct AutomationStep with 4 elements"},  // config defaults, delay_ms does not
      {R"({"id":"s","action_type":{"wait":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"s","action_type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"s","action_type":"wait","config":{"hue":65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({"id":"s","action_type":"wait","config":{"saturation":300}})", "invalid value: integer `300`, expected u8"},
      {R"({"id":"s","action_type":"wait","config":{"enabled":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"s","action_type":"wait","config":[null,null,null,null,null,null,null,null,null,null,null,null]})",
       "invalid length 12, expected struct StepConfig with 13 elements"},
  };
  for (const auto& [text, error] : failing) {
    SCOPED_TRACE(text);
    auto read = read_value<AutomationStep>(json::parse(text));
    ASSERT_FALSE(read);
    // These rows fix a fragment of the message, not its whole text, so the full message is printed
    // when the fragment is missing.
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }

  // Absent config, an empty config and unknown keys all give no parameters.
  const AutomationStep bare{"s", StepActionType::wait, {}, std::nullopt};
  // `{"wait":null}` is the map spelling of a type without data, and equals the plain string.
  // `Scene_Name` differs from the real key by case, so it counts as unknown and is skipped without
  // filling scene_name.
  for (const char* text : {R"({"id":"s","action_type":"wait"})", R"({"id":"s","action_type":{"wait":null},"delay_ms":null})",
                           R"({"id":"s","action_type":"wait","config":{"Scene_Name":"x"},"extra":[1]})",
                           R"(["s","wait",{},null])"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_value<AutomationStep>(json::parse(text)).value(), bare);
  }

  // Position decides the member: place 0 is scene_name, 3 is enabled, 4 is duration_seconds and 9
  // is hue. A null in any other place reads as absent.
  auto array_config = read_value<StepConfig>(
      json::parse(R"(["Main",null,null,true,10,null,null,null,null,65535,null,null,null])")).value();
  // Whole structs are compared, so a value that slipped into a neighbouring member fails as well.
  EXPECT_EQ(array_config, (StepConfig{.scene_name = "Main", .enabled = true, .duration_seconds = 10, .hue = 65535}));
  auto object_config = read_value<StepConfig>(json::parse(R"({"scene_name":null,"wait_ms":2500})")).value();
  EXPECT_EQ(object_config, StepConfig{.wait_ms = 2500});
}

TEST(AutomationRecords, HotkeyAbsentOrNullIsNoneAndIsLeftOutWhenWritten) {
  // The third text is the array form with four elements, where the missing fifth place stands for
  // no hotkey.
  for (const char* text : {R"({"id":"a","enabled":false,"name":"n","steps":[]})",
                           R"({"id":"a","enabled":false,"name":"n","steps":[],"hotkey":null})",
                           R"(["a",false,"n",[]])"}) {
    SCOPED_TRACE(text);
    auto read = read_text<Automation>(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->hotkey, std::nullopt);
    EXPECT_EQ(write_compact(*read), R"({"id":"a","enabled":false,"name":"n","steps":[]})");
  }
}

// A step's parameters are declared scene, source, filter (a hook's are not);
// none-valued keys are left out at every level, other optionals of the older form are not.
TEST(AutomationRecords, GoldenTexts) {
  // Step s1 has no delay and s2 has wait_ms 0. The expected text leaves out the first and keeps
  // the second, because 0 is a value and not an absence.
  Automation a{"a1", true, "Intro",
               {{"s1", StepActionType::toggle_filter, {.scene_name = "S", .source_name = "So", .filter_name = "F"}, {}},
                {"s2", StepActionType::wait, {.wait_ms = 0}, 250}},
               "Control+F1"};
  // Compared as text, not as parsed JSON, so key order and spacing are fixed here too.
  EXPECT_EQ(write_compact(AutomationsConfig{{a}}),
            R"({"automations":[{"id":"a1","enabled":true,"name":"Intro","steps":[)"
            R"({"id":"s1","action_type":"toggle_filter","config":{"scene_name":"S","source_name":"So","filter_name":"F"}},)"
            R"({"id":"s2","action_type":"wait","config":{"wait_ms":0},"delay_ms":250}],"hotkey":"Control+F1"}]})");
  EXPECT_EQ(write_compact(LegacyAutomation{"l", false, "n", LegacyActionType::send_chat, {}, {}}),
            R"({"id":"l","enabled":false,"name":"n","action_type":"send_chat","action_config":{"scene_name":null,)"
            R"("source_name":null,"filter_name":null,"enabled":null,"duration_seconds":null,"chat_message":null},)"
            R"("hotkey":null})");
  // The key is written even for an empty list. It has to be, since a file holding `{}` is refused
  // by the store.
  EXPECT_EQ(write_compact(AutomationsConfig{}), R"({"automations":[]})");
}

TEST(AutomationRecords, LegacyFormTakesItsOwnNamesOnly) {
  auto legacy = read_text<LegacyAutomationsConfig>(
      R"({"automations":[{"id":"l","enabled":true,"name":"n","action_type":"switch_scene"}]})");
  ASSERT_TRUE(legacy) << legacy.error();
  // A missing action_config reads as one with no parameters rather than as an error.
  EXPECT_EQ(legacy->automations.at(0).action_config, LegacyActionConfig{});
  // `wait` is a valid type in the current form, yet the older form knows just its own four names.
  auto wait = read_value<LegacyAutomation>(json::parse(R"({"id":"l","enabled":true,"name":"n","action_type":"wait"})"));
  EXPECT_EQ(wait.error(),
            "unknown variant `wait`, expected one of `toggle_filter`, `toggle_source`, `switch_scene`, `send_chat`");
}

TEST(AutomationRecords, LogNamesAreTheWireNamesInUpperCamelCase) {
  // Walks the enumerators by number from 0 to wait, so wait must stay the last one and the numbers
  // must have no gaps. A type declared after it would go unchecked.
  for (int i = 0; i <= static_cast<int>(StepActionType::wait); ++i) {
    const auto t = static_cast<StepActionType>(i);
    // The type is written as a JSON string and read back as plain text, which gives the wire name
    // without a second table of names.
    std::string wire = read_value<std::string>(records::write_value(t)).value(), camel;
    // Starts true so that the first letter is raised. An underscore is dropped and raises the
    // letter after it: toggle_source becomes ToggleSource.
    bool up = true;
    for (char c : wire) {
      if (c == '_') up = true;
      else camel.push_back(up ? static_cast<char>(std::toupper(c)) : c), up = false;
    }
    EXPECT_EQ(log_name(t), camel);
  }
}

}  // namespace
}  // namespace corvane::automations
