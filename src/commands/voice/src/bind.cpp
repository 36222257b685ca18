/*
 * Registers the voice functions as commands under their own names, with the arguments and state
 * each one takes.
 */
#include "commands/voice/actions.hpp"
#include "commands/voice/voice.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

void bind_voice(dispatch::Bindings& b) {
  using namespace voice;
  using dispatch::arg;
  using dispatch::state;
  // The only async one, since it returns an awaitable. process_voice_command merely finds the
  // action text; carrying it out takes this separate command.
  b.async("execute_voice_action", execute_voice_action, arg<std::string>("action"), state<AppState>);
  b.sync("get_voice_commands", get_voice_commands);
  b.sync("get_voice_status", get_voice_status, state<AppState>);
  b.sync("process_voice_command", process_voice_command, arg<std::string>("transcript"), state<AppState>);
  b.sync("set_voice_enabled", set_voice_enabled, arg<bool>("enabled"), state<AppState>);
  b.sync("start_listening", start_listening, state<AppState>);
  b.sync("stop_listening", stop_listening, state<AppState>);
}

}  // namespace corvane::commands
