// The JSON forms of event hooks, their filters and action parameters.
#include <gtest/gtest.h>

#include "commands/event_hooks/records.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::event_hooks {

// Checks the JSON text that event hooks are read from and written to. A fully filled sample hook
// feeds the round-trip cases, both whole and through its filter and action parts. The other tests
// hold exact texts: inputs that must fail with a given message, sparse inputs that must equal a
// bare hook, and compact output in which the order of members counts. Reading starts from parsed
// JSON and gives either a value or an error string, so a failing read is checked through its
// message.
EventHook sample_hook() {
  return {"h1", true, "Big cheers", EventType::cheer, {100, 5, "r1", "Hydrate"}, ActionType::run_automation,
          {"Cam", "Blur", "Main", true, 10, "Thanks {user}!", "a1"}};
}

CORVANE_ROUND_TRIP(EventType, EventType::redemption)
CORVANE_ROUND_TRIP(ActionType, ActionType::play_sound)
CORVANE_ROUND_TRIP(EventFilter, sample_hook().event_filter)
CORVANE_ROUND_TRIP(ActionConfig, sample_hook().action_config)
CORVANE_ROUND_TRIP(EventHook, sample_hook())
CORVANE_ROUND_TRIP(EventHooksConfig, EventHooksConfig{{sample_hook(), {"h2", false, "Follows", EventType::follow, {},
                                                                         ActionType::send_chat, {}}}})

namespace {

using records::read_value;
using records::write_compact;
using json = nlohmann::json;

TEST(EventHookRecords, ReadingEdgeCases) {
  // Each row pairs a text with a part of the error it must give. Required members are looked for
  // in declared order, so the first row names `name` and not the later event_type.
  const std::pair<const char*, const char*> failing[] = {
      {R"({"id":"h","enabled":true})", "missing field `name`"},  // event_type is absent too
      {R"({"id":"h","enabled":true,"name":"n","event_type":"cheer","event_filter":null,"action_type":"send_chat"})",
       "invalid type: null, expected struct EventFilter"},
      {R"({"id":"h","enabled":true,"name":"n","event_type":"Cheer","action_type":"send_chat"})",
       "unknown variant `Cheer`, expected one of `subscribe`, `follow`, `cheer`, `raid`, `redemption`"},
      {R"({"id":"h","enabled":true,"name":"n","event_type":"cheer","action_type":"wait"})",
       "unknown variant `wait`, expected one of `toggle_filter`, `toggle_source`, `switch_scene`, `play_sound`, "
       "`send_chat`, `run_automation`"},
      {R"({"id":"h","enabled":true,"name":"n","event_type":"cheer","action_type":"send_chat",)"
       R"("event_filter":{"min_bits":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"h","enabled":true,"name":"n","event_type":"cheer","action_type":"send_chat",)"
       R"("event_filter":{"min_bits":-5}})",
       "invalid value: integer `-5`, expected u32"},
      {R"({"id":"h","enabled":true,"name":"n","event_type":"cheer","action_type":"send_chat",)"
       R"("event_filter":{"min_bits":100.0}})",
       "invalid type: floating point `100.0`, expected u32"},
      {R"(["h",true,"n","cheer"])", "expected struct EventHook with 7 elements"},
      {R"({"id":"h","enabled":true,"name":"n","event_type":"cheer","action_type":"send_chat","action_config":)"
       R"(["S","F","Sc",null,null,null]})",
       "invalid length 6, expected struct ActionConfig with 7 elements"},
  };
  // The message is searched for the expected part, so text around it may vary. The ASSERT stops
  // the test before error() is called on a result that holds a value.
  for (const auto& [text, error] : failing) {
    SCOPED_TRACE(text);
    auto read = read_value<EventHook>(json::parse(text));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }

  // Absent filter and parameters, null members and unknown keys all give no conditions.
  const EventHook bare{"h", true, "n", EventType::raid, {}, ActionType::send_chat, {}};
  // "Min_Bits" differs from min_bits in case, so it counts as an unknown key; were it matched, the
  // filter would hold 3 and differ from bare. The array form has six of seven elements and still
  // reads, because the one left out at the end is the defaulted action_config.
  for (const char* text :
       {R"({"id":"h","enabled":true,"name":"n","event_type":"raid","action_type":"send_chat"})",
        R"({"id":"h","enabled":true,"name":"n","event_type":"raid","action_type":"send_chat","x":1,)"
        R"("event_filter":{"reward_id":null,"Min_Bits":3},"action_config":{"automation_id":null}})",
        R"(["h",true,"n","raid",{},"send_chat"])"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_value<EventHook>(json::parse(text)).value(), bare);
  }

  // 4294967295 is the largest u32 and must read; the failing rows above hold the next integer,
  // 4294967296.
  EXPECT_EQ(read_value<EventFilter>(json::parse(R"({"min_bits":4294967295})")).value(),
            EventFilter{.min_bits = 4294967295u});
  // An explicit false is kept as a value, distinct from an absent `enabled`.
  EXPECT_EQ(read_value<ActionConfig>(json::parse(R"({"automation_id":"a1","enabled":false})")).value(),
            (ActionConfig{.enabled = false, .automation_id = "a1"}));
}

// A hook's parameters are declared source, filter, scene (a step's are scene,
// source, filter), on both the written and the array form; the defaulted
// members are written as empty objects.
TEST(EventHookRecords, GoldenTexts) {
  EventHook hook{"h", true, "n", EventType::cheer, {.min_bits = 100}, ActionType::toggle_filter,
                 {.source_name = "So", .filter_name = "F", .scene_name = "S", .duration_seconds = 3}};
  // Unset optional members are left out, not written as null: the filter shows min_bits alone.
  EXPECT_EQ(write_compact(EventHooksConfig{{hook}}),
            R"({"hooks":[{"id":"h","enabled":true,"name":"n","event_type":"cheer","event_filter":{"min_bits":100},)"
            R"("action_type":"toggle_filter","action_config":{"source_name":"So","filter_name":"F","scene_name":"S",)"
            R"("duration_seconds":3}}]})");
  EXPECT_EQ(write_compact(EventHook{"h", false, "n", EventType::follow, {}, ActionType::send_chat, {}}),
            R"({"id":"h","enabled":false,"name":"n","event_type":"follow","event_filter":{},)"
            R"("action_type":"send_chat","action_config":{}})");
  // The array form of the parameters needs all seven places, so nulls stand for the four unset
  // ones; six elements fail in ReadingEdgeCases.
  EXPECT_EQ(read_value<ActionConfig>(json::parse(R"(["So","F","S",null,null,null,null])")).value(),
            (ActionConfig{.source_name = "So", .filter_name = "F", .scene_name = "S"}));
  // An empty list of hooks is still written as [], not dropped.
  EXPECT_EQ(write_compact(EventHooksConfig{}), R"({"hooks":[]})");
}

// Log names are separate from the JSON names: the action read and written as toggle_filter is
// logged as ToggleFilter.
TEST(EventHookRecords, LogNamesAreUpperCamelCase) {
  const std::pair<ActionType, const char*> rows[] = {
      {ActionType::toggle_filter, "ToggleFilter"}, {ActionType::toggle_source, "ToggleSource"},
      {ActionType::switch_scene, "SwitchScene"},   {ActionType::play_sound, "PlaySound"},
      {ActionType::send_chat, "SendChat"},         {ActionType::run_automation, "RunAutomation"},
  };
  for (const auto& [t, name] : rows) EXPECT_EQ(log_name(t), name);
}

}  // namespace
}  // namespace corvane::event_hooks
