#pragma once
// The records of event_hooks.json: hooks that run one action when a stream
// event passes their filter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace corvane::event_hooks {

namespace records = corvane::records;

enum class EventType { subscribe, follow, cheer, raid, redemption };
inline auto json_mapping(records::tag<EventType>) {
  using E = EventType;
  return records::declare::unit_enum<E>("EventType", {{E::subscribe, "subscribe"},
                                                      {E::follow, "follow"},
                                                      {E::cheer, "cheer"},
                                                      {E::raid, "raid"},
                                                      {E::redemption, "redemption"}});
}

enum class ActionType { toggle_filter, toggle_source, switch_scene, play_sound, send_chat, run_automation };
inline auto json_mapping(records::tag<ActionType>) {
  using E = ActionType;
  return records::declare::unit_enum<E>("ActionType", {{E::toggle_filter, "toggle_filter"},
                                                       {E::toggle_source, "toggle_source"},
                                                       {E::switch_scene, "switch_scene"},
                                                       {E::play_sound, "play_sound"},
                                                       {E::send_chat, "send_chat"},
                                                       {E::run_automation, "run_automation"}});
}
// The name log lines use ("ToggleFilter").
constexpr std::string_view log_name(ActionType t) {
  using E = ActionType;
  switch (t) {
    case E::toggle_filter: return "ToggleFilter";
    case E::toggle_source: return "ToggleSource";
    case E::switch_scene: return "SwitchScene";
    case E::play_sound: return "PlaySound";
    case E::send_chat: return "SendChat";
    case E::run_automation: return "RunAutomation";
  }
  return "";
}

// Conditions an event must meet; none of them is written when it holds none.
struct EventFilter {
  std::optional<std::uint32_t> min_bits;     // none counts as 0
  std::optional<std::uint32_t> min_viewers;  // none counts as 0
  std::optional<std::string> reward_id;
  std::optional<std::string> reward_name;  // kept for the page; not tested
  bool operator==(const EventFilter&) const = default;
};
inline auto json_mapping(records::tag<EventFilter>) {
  using namespace records::declare;
  using R = EventFilter;
  return record<R>("EventFilter", key_style::snake_case, field("min_bits", &R::min_bits, omit_none),
                   field("min_viewers", &R::min_viewers, omit_none), field("reward_id", &R::reward_id, omit_none),
                   field("reward_name", &R::reward_name, omit_none));
}

// A hook action's parameters. Declared source, filter, scene: not the order
// of a step's parameters, and the array form follows this order.
struct ActionConfig {
  std::optional<std::string> source_name;
  std::optional<std::string> filter_name;
  std::optional<std::string> scene_name;
  std::optional<bool> enabled;
  std::optional<std::uint32_t> duration_seconds;
  std::optional<std::string> chat_message;  // "{user}" becomes the triggering user's name
  std::optional<std::string> automation_id;
  bool operator==(const ActionConfig&) const = default;
};
inline auto json_mapping(records::tag<ActionConfig>) {
  using namespace records::declare;
  using R = ActionConfig;
  return record<R>("ActionConfig", key_style::snake_case, field("source_name", &R::source_name, omit_none),
                   field("filter_name", &R::filter_name, omit_none), field("scene_name", &R::scene_name, omit_none),
                   field("enabled", &R::enabled, omit_none), field("duration_seconds", &R::duration_seconds, omit_none),
                   field("chat_message", &R::chat_message, omit_none),
                   field("automation_id", &R::automation_id, omit_none));
}

struct EventHook {
  std::string id;
  bool enabled = false;
  std::string name;
  EventType event_type = EventType::subscribe;
  EventFilter event_filter;
  ActionType action_type = ActionType::toggle_filter;
  ActionConfig action_config;
  bool operator==(const EventHook&) const = default;
};
inline auto json_mapping(records::tag<EventHook>) {
  using namespace records::declare;
  using R = EventHook;
  return record<R>("EventHook", key_style::snake_case, field("id", &R::id), field("enabled", &R::enabled),
                   field("name", &R::name), field("event_type", &R::event_type),
                   field("event_filter", &R::event_filter, default_init), field("action_type", &R::action_type),
                   field("action_config", &R::action_config, default_init));
}

// One stream event handed to trigger_event_hooks with its EventType.
struct HookEventData {
  std::string user_name;
  std::optional<std::string> reward_id;
  std::optional<std::string> user_input;  // what the viewer typed
  std::optional<std::uint32_t> bits;
  std::optional<std::uint32_t> viewers;
  bool operator==(const HookEventData&) const = default;
};

// The whole of event_hooks.json, and the reply of get_event_hooks.
struct EventHooksConfig {
  std::vector<EventHook> hooks;  // in the order they were added
  bool operator==(const EventHooksConfig&) const = default;
};
inline auto json_mapping(records::tag<EventHooksConfig>) {
  using namespace records::declare;
  return record<EventHooksConfig>("EventHooksConfig", key_style::snake_case,
                                  field("hooks", &EventHooksConfig::hooks));
}

}  // namespace corvane::event_hooks
