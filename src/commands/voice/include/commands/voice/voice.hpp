#pragma once
// The wake-phrase voice commands on the voice part of the application state.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/voice/records.hpp"
#include "state/app_state.hpp"

namespace corvane::voice {

inline constexpr const char* kWakePhrase = "hey corvane";

bool stop_listening(AppState& state);
std::expected<bool, std::string> start_listening(AppState& state);
bool set_voice_enabled(bool enabled, AppState& state);
VoiceStatus get_voice_status(AppState& state);
std::vector<BuiltinVoiceCommand> get_voice_commands();
// The action text for what follows the wake phrase, or nothing.
std::optional<std::string> process_voice_command(const std::string& transcript, AppState& state);

// The phrase table alone: the action for a lower-cased command, or nothing.
std::optional<std::string> match_voice_phrase(std::string_view command);

}  // namespace corvane::voice
