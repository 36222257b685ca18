/*
 * Test-reads each JSON element as a VoiceCommand and drops the parsed record, so only the first
 * failure's message comes out.
 */
#include "commands/whisper/records.hpp"

namespace corvane::whisper {

std::expected<void, std::string> validate_voice_commands(const std::vector<nlohmann::json>& commands) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto command = records::read_value<VoiceCommand>(commands[i]);
    if (!command) return std::unexpected("Invalid voice command at index " + std::to_string(i) + ": " + command.error());
  }
  // An empty list also passes.
  return {};
}

}  // namespace corvane::whisper
