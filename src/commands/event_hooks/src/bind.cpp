/*
 * Binds the event hook store and the hook test as commands, and installs the dispatch where
 * eventsub can call it.
 */
#include "commands/event_hooks/event_hooks.hpp"
#include "commands/eventsub/hooks.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

void bind_event_hooks(dispatch::Bindings& b) {
  using namespace event_hooks;
  using dispatch::arg;
  b.sync("delete_event_hook", delete_event_hook, arg<std::string>("hookId"));
  b.sync("get_event_hooks", get_event_hooks);
  b.sync("save_event_hook", save_event_hook, arg<EventHook>("hook"));
  b.async("test_event_hook", test_event_hook, arg<std::string>("hookId"));
  b.sync("toggle_event_hook", toggle_event_hook, arg<std::string>("hookId"), arg<bool>("enabled"));

  // Stream events reach the dispatch through this slot, not through a command name.
  eventsub::hooks().trigger_event_hooks.install(trigger_event_hooks);
}

}  // namespace corvane::commands
