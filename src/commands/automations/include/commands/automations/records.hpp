/*
 * Describes the data kept in the two JSON files as value structs, and pairs each type with a
 * json_mapping overload that tells the codec its field names and defaults. The overloads are told
 * apart by their tag argument, so nested records are found by type: a config holds automations, an
 * automation holds steps, a step holds its StepConfig. On loading, the text is tried as
 * AutomationsConfig first and as LegacyAutomationsConfig only when that fails;
 * convert_legacy_automation then turns each old entry into an automation with one step. The quoted
 * names are the stored format, so changing one affects files already written.
 */
#pragma once
// The records of automations.json and reward_automation_mappings.json: the
// multi-step automations, the older single-action form still found in old
// files, and the mapping from channel-point rewards to automations.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace corvane::automations {

namespace records = corvane::records;

// A new kind of step needs its stored name in json_mapping and its log spelling in log_name.
// Converted old files yield just four of these: toggle_filter, toggle_source, switch_scene and
// send_chat.
enum class StepActionType {
  switch_scene,
  toggle_source,
  toggle_filter,
  toggle_recording,
  toggle_stream,
  toggle_mute,
  save_replay_buffer,
  set_light_color,
  toggle_light,
  set_light_brightness,
  send_chat,
  wait,
};
// These strings are what the file holds, apart from the spelling in log_name: the same value is
// stored as "switch_scene" and logged as "SwitchScene".
inline auto json_mapping(records::tag<StepActionType>) {
  using E = StepActionType;
  return records::declare::unit_enum<E>(
      "StepActionType", {{E::switch_scene, "switch_scene"},
                         {E::toggle_source, "toggle_source"},
                         {E::toggle_filter, "toggle_filter"},
                         {E::toggle_recording, "toggle_recording"},
                         {E::toggle_stream, "toggle_stream"},
                         {E::toggle_mute, "toggle_mute"},
                         {E::save_replay_buffer, "save_replay_buffer"},
                         {E::set_light_color, "set_light_color"},
                         {E::toggle_light, "toggle_light"},
                         {E::set_light_brightness, "set_light_brightness"},
                         {E::send_chat, "send_chat"},
                         {E::wait, "wait"}});
}
// The name log lines use ("SwitchScene").
constexpr std::string_view log_name(StepActionType t) {
  using E = StepActionType;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out
  // an action added without a log name.
  switch (t) {
    case E::switch_scene: return "SwitchScene";
    case E::toggle_source: return "ToggleSource";
    case E::toggle_filter: return "ToggleFilter";
    case E::toggle_recording: return "ToggleRecording";
    case E::toggle_stream: return "ToggleStream";
    case E::toggle_mute: return "ToggleMute";
    case E::save_replay_buffer: return "SaveReplayBuffer";
    case E::set_light_color: return "SetLightColor";
    case E::toggle_light: return "ToggleLight";
    case E::set_light_brightness: return "SetLightBrightness";
    case E::send_chat: return "SendChat";
    case E::wait: return "Wait";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; without it the
  // function would run off its end.
  return "";
}

// A step's parameters; each action type reads only the fields it needs.
// None of them is written when it holds none.
struct StepConfig {
  std::optional<std::string> scene_name;
  std::optional<std::string> source_name;
  std::optional<std::string> filter_name;
  // For a filter step none counts as on, so only an explicit false switches the filter off.
  std::optional<bool> enabled;
  std::optional<std::uint32_t> duration_seconds;  // none: the change stays
  std::optional<std::string> chat_message;
  // This field and those below have no counterpart in LegacyActionConfig, so they stay none in a
  // converted step; the six above are copied across.
  std::optional<std::string> input_name;
  std::optional<bool> muted;
  std::optional<std::string> light_id;
  // Wider than the two fields below: 16 bits reach 65535, while saturation and brightness end at
  // 255.
  std::optional<std::uint16_t> hue;
  std::optional<std::uint8_t> saturation;
  std::optional<std::uint8_t> brightness;
  // None means something else here than in AutomationStep::delay_ms: a wait step without wait_ms
  // still pauses for a second, while a step without delay_ms starts at once.
  std::optional<std::uint64_t> wait_ms;  // none: 1000
  bool operator==(const StepConfig&) const = default;
};
inline auto json_mapping(records::tag<StepConfig>) {
  using namespace records::declare;
  using R = StepConfig;
  return record<R>("StepConfig", key_style::snake_case, field("scene_name", &R::scene_name, omit_none),
                   field("source_name", &R::source_name, omit_none), field("filter_name", &R::filter_name, omit_none),
                   field("enabled", &R::enabled, omit_none), field("duration_seconds", &R::duration_seconds, omit_none),
                   field("chat_message", &R::chat_message, omit_none), field("input_name", &R::input_name, omit_none),
                   field("muted", &R::muted, omit_none), field("light_id", &R::light_id, omit_none),
                   field("hue", &R::hue, omit_none), field("saturation", &R::saturation, omit_none),
                   field("brightness", &R::brightness, omit_none), field("wait_ms", &R::wait_ms, omit_none));
}

struct AutomationStep {
  // A converted step gets a new random UUID, since the older form had no steps to take an id from.
  std::string id;
  // Only the starting value of a step built in code; the mapping declares no default for
  // action_type.
  StepActionType action_type = StepActionType::switch_scene;
  StepConfig config;
  std::optional<std::uint64_t> delay_ms;  // none or 0: no wait before the step
  // Compares member by member, so two steps that behave alike can still differ: delay_ms of none
  // and delay_ms of 0 are unequal.
  bool operator==(const AutomationStep&) const = default;
};
inline auto json_mapping(records::tag<AutomationStep>) {
  using namespace records::declare;
  using R = AutomationStep;
  // delay_ms has no default, so the array form needs all four positions.
  return record<R>("AutomationStep", key_style::snake_case, field("id", &R::id),
                   field("action_type", &R::action_type), field("config", &R::config, default_init),
                   field("delay_ms", &R::delay_ms, omit_none));
}

struct Automation {
  // Kept unchanged by the conversion, so reward mappings that name this id still match after an
  // old file is migrated.
  std::string id;
  bool enabled = false;
  std::string name;
  // A converted automation has exactly one entry here; the type itself also allows an empty list.
  std::vector<AutomationStep> steps;
  // None and an empty string both count as no hotkey: the sync and the not-in-force list skip
  // either.
  std::optional<std::string> hotkey;  // in the form parse_hotkey reads
  bool operator==(const Automation&) const = default;
};
inline auto json_mapping(records::tag<Automation>) {
  using namespace records::declare;
  using R = Automation;
  // steps has no default on purpose of telling the two forms apart: an old entry has action_type
  // at this level and no steps. With a default, such an entry could be read as a current
  // automation without steps, and load_automations would never reach the conversion.
  return record<R>("Automation", key_style::snake_case, field("id", &R::id), field("enabled", &R::enabled),
                   field("name", &R::name), field("steps", &R::steps),
                   field("hotkey", &R::hotkey, default_none, omit_none));
}

// An enabled automation's saved hotkey that is not registered, and why.
struct AutomationHotkeyNotInForce {
  std::string automation_id;
  std::string hotkey;
  // The refusal of the hotkey text itself comes first, then the error of the last failed
  // registration, then "Not registered yet".
  std::string refused;
  bool operator==(const AutomationHotkeyNotInForce&) const = default;
};
inline auto json_mapping(records::tag<AutomationHotkeyNotInForce>) {
  using namespace records::declare;
  using R = AutomationHotkeyNotInForce;
  // Uses camel_case keys, unlike the stored records: this one is a reply to the window and belongs
  // to neither file.
  return record<R>("AutomationHotkeyNotInForce", key_style::camel_case, field("automation_id", &R::automation_id),
                   field("hotkey", &R::hotkey), field("refused", &R::refused));
}

// The whole of automations.json, and the reply of get_automations.
struct AutomationsConfig {
  std::vector<Automation> automations;  // in the order they were added
  bool operator==(const AutomationsConfig&) const = default;
};
inline auto json_mapping(records::tag<AutomationsConfig>) {
  using namespace records::declare;
  return record<AutomationsConfig>("AutomationsConfig", key_style::snake_case,
                                   field("automations", &AutomationsConfig::automations));
}

// The older single-action form, only read to be converted.
enum class LegacyActionType { toggle_filter, toggle_source, switch_scene, send_chat };
// The order of the enumerators matters as well as their names: convert_legacy_automation uses the
// value as an index into kStepOf. switch_scene is 2 and so picks the third entry; a reordered or
// added enumerator needs the same change in that table.
inline auto json_mapping(records::tag<LegacyActionType>) {
  using E = LegacyActionType;
  return records::declare::unit_enum<E>("LegacyActionType", {{E::toggle_filter, "toggle_filter"},
                                                             {E::toggle_source, "toggle_source"},
                                                             {E::switch_scene, "switch_scene"},
                                                             {E::send_chat, "send_chat"}});
}

struct LegacyActionConfig {
  std::optional<std::string> scene_name;
  std::optional<std::string> source_name;
  std::optional<std::string> filter_name;
  std::optional<bool> enabled;
  std::optional<std::uint32_t> duration_seconds;
  std::optional<std::string> chat_message;
  bool operator==(const LegacyActionConfig&) const = default;
};
inline auto json_mapping(records::tag<LegacyActionConfig>) {
  using namespace records::declare;
  using R = LegacyActionConfig;
  // No omit_none marks here, because these fields are read for the conversion and their written
  // form plays no part.
  return record<R>("LegacyActionConfig", key_style::snake_case, field("scene_name", &R::scene_name),
                   field("source_name", &R::source_name), field("filter_name", &R::filter_name),
                   field("enabled", &R::enabled), field("duration_seconds", &R::duration_seconds),
                   field("chat_message", &R::chat_message));
}

// Holds its single action directly where Automation holds a list of steps. The action fields move
// into the one new step, while id, enabled, name and hotkey pass over as they are.
struct LegacyAutomation {
  std::string id;
  bool enabled = false;
  std::string name;
  LegacyActionType action_type = LegacyActionType::toggle_filter;
  LegacyActionConfig action_config;
  std::optional<std::string> hotkey;
  bool operator==(const LegacyAutomation&) const = default;
};
inline auto json_mapping(records::tag<LegacyAutomation>) {
  using namespace records::declare;
  using R = LegacyAutomation;
  // With default_init a missing action_config becomes an empty one, so the converted step has an
  // action but no parameters.
  return record<R>("LegacyAutomation", key_style::snake_case, field("id", &R::id), field("enabled", &R::enabled),
                   field("name", &R::name), field("action_type", &R::action_type),
                   field("action_config", &R::action_config, default_init),
                   field("hotkey", &R::hotkey, default_none));
}

struct LegacyAutomationsConfig {
  std::vector<LegacyAutomation> automations;
  bool operator==(const LegacyAutomationsConfig&) const = default;
};
inline auto json_mapping(records::tag<LegacyAutomationsConfig>) {
  using namespace records::declare;
  // The top-level key is the same as in AutomationsConfig, so only the entries tell the forms
  // apart. A file with an empty list reads as the current form and is neither converted nor backed
  // up.
  return record<LegacyAutomationsConfig>("LegacyAutomationsConfig", key_style::snake_case,
                                         field("automations", &LegacyAutomationsConfig::automations));
}

// The whole of reward_automation_mappings.json: at most one automation per
// reward. Held sorted so the file comes out the same on every save.
struct RewardAutomationMappings {
  // A reward is a key and so holds one automation id, but several rewards may name the same
  // automation. Nothing in the record checks that the automation exists.
  std::map<std::string, std::string> mappings;  // reward id -> automation id
  bool operator==(const RewardAutomationMappings&) const = default;
};
inline auto json_mapping(records::tag<RewardAutomationMappings>) {
  using namespace records::declare;
  return record<RewardAutomationMappings>("RewardAutomationMappings", key_style::snake_case,
                                          field("mappings", &RewardAutomationMappings::mappings));
}

}  // namespace corvane::automations
