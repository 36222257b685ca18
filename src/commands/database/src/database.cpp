/*
 * Answers both functions with fixed results and binds them as commands. Each binding names its
 * argument by arg, and a lambda passes that argument on to the function; the AppState it also
 * receives is not used.
 */
#include "commands/database/database.hpp"

#include "dispatch/bindings.hpp"
#include "state/app_state.hpp"

namespace corvane::database {

std::expected<bool, std::string> save_voice_command(const VoiceCommandEntry&) {
  return std::unexpected(std::string(
      "Voice command entries are not stored; voice commands are kept in the speech settings"));
}

// The limit stays unnamed because it cannot change an empty list: 5, -1 or none give the same
// reply.
std::vector<ActionHistoryEntry> get_action_history(std::optional<std::int32_t>) { return {}; }

}  // namespace corvane::database

// The surface lists the record by its own name; its decoding failures say "VoiceCommand".
template <>
struct corvane::dispatch::TypeLabel<corvane::database::VoiceCommandEntry> {
  // The specialization has to stand before bind_database, whose binding of the entry may
  // instantiate the label.
  static std::string get() { return "record `VoiceCommandEntry`"; }
};

namespace corvane::commands {

void bind_database(dispatch::Bindings& b) {
  using dispatch::arg;
  using dispatch::state;
  b.async(
      "get_action_history",
      [](std::optional<std::int32_t> limit, AppState&) { return database::get_action_history(limit); },
      arg<std::optional<std::int32_t>>("limit"), state<AppState>);
  b.async(
      "save_voice_command",
      [](const database::VoiceCommandEntry& command, AppState&) { return database::save_voice_command(command); },
      arg<database::VoiceCommandEntry>("command"), state<AppState>);
}

}  // namespace corvane::commands
