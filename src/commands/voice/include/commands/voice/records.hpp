#pragma once
// The replies of the wake-phrase voice commands.
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace corvane::voice {

namespace records = corvane::records;

// One entry of the fixed phrase table, for display.
struct BuiltinVoiceCommand {
  std::string id;
  std::string trigger;
  std::string action;  // a description for people
  bool enabled = false;
  bool operator==(const BuiltinVoiceCommand&) const = default;
};
inline auto json_mapping(records::tag<BuiltinVoiceCommand>) {
  using namespace records::declare;
  using R = BuiltinVoiceCommand;
  return record<R>("BuiltinVoiceCommand", key_style::snake_case, field("id", &R::id), field("trigger", &R::trigger),
                   field("action", &R::action), field("enabled", &R::enabled));
}

// What get_voice_commands answers, always these five in this order.
inline std::vector<BuiltinVoiceCommand> builtin_voice_commands() {
  return {{"1", "switch to brb", "Switch to BRB scene", true},
          {"2", "go live", "Start streaming", true},
          {"3", "dim the lights", "Set lights to 30%", true},
          {"4", "switch to main", "Switch to Main scene", true},
          {"5", "mute", "Mute microphone", true}};
}

struct VoiceStatus {
  bool enabled = false;  // wake-phrase voice commands on
  bool listening = false;
  std::string wake_word;
  std::optional<std::string> last_command;  // heard after the wake phrase
  bool operator==(const VoiceStatus&) const = default;
};
inline auto json_mapping(records::tag<VoiceStatus>) {
  using namespace records::declare;
  using R = VoiceStatus;
  return record<R>("VoiceStatus", key_style::snake_case, field("enabled", &R::enabled),
                   field("listening", &R::listening), field("wake_word", &R::wake_word),
                   field("last_command", &R::last_command));
}

}  // namespace corvane::voice
