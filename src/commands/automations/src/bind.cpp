/*
 * Connects the automations functions to the command dispatcher and to the hooks of other modules.
 * Window requests arrive by command name, while start-up and redeemed rewards come in through
 * installed hooks, and chat lines leave through the installed sender.
 */
#include "automations_log.hpp"
#include "app/late_hooks.hpp"
#include "commands/automations/automations.hpp"
#include "commands/eventsub/hooks.hpp"
#include "commands/twitch_chat/chat.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {
namespace {

// Shortcuts work from start-up on, not only once the Automations view opened.
void sync_at_setup(fw::App& app) {
  // Refused hotkeys are only warned about inside the sync, so an error here means the automations
  // could not be loaded.
  if (auto done = automations::sync_automation_shortcuts(app); !done)
    automations::automations_log().error("[Automations] Failed to register automation hotkeys at start-up: {}",
                                         done.error());
}

}  // namespace

void bind_automations(dispatch::Bindings& b) {
  using namespace automations;
  using dispatch::app_handle;
  using dispatch::arg;
  b.sync("delete_automation", delete_automation, arg<std::string>("automationId"));
  b.sync("get_automations", get_automations);
  b.sync("get_automation_hotkeys_not_in_force", get_automation_hotkeys_not_in_force);
  // Arguments are matched to parameters by position; both are strings, so swapping them would
  // still compile.
  b.sync("register_automation_shortcut", register_automation_shortcut, app_handle,
               arg<std::string>("automationId"), arg<std::string>("hotkey"));
  // Bound as async because a run is an awaitable that may pause between steps.
  b.async("run_automation", run_automation, arg<std::string>("automationId"));
  b.sync("save_automation", save_automation, arg<Automation>("automation"));
  b.sync("save_automation_reward_mapping", save_automation_reward_mapping, arg<std::string>("rewardId"),
               arg<std::string>("automationId"));
  b.sync("sync_automation_shortcuts", sync_automation_shortcuts, app_handle);
  b.sync("toggle_automation", toggle_automation, arg<std::string>("automationId"), arg<bool>("enabled"));
  b.sync("unregister_automation_shortcut", unregister_automation_shortcut, app_handle,
               arg<std::string>("automationId"));

  set_chat_sender(&twitch_chat::send_chat_line);
  // Registering needs the App, which is not at hand here, so the work waits for the hook's call.
  late_hooks::get().sync_automation_shortcuts.install(sync_at_setup);
  // A redeemed reward with an automation mapped to it runs that automation,
  // set off by the viewer who redeemed it.
  eventsub::hooks().get_automation_for_reward.install(get_automation_for_reward);
  eventsub::hooks().execute_automation.install(
      [](std::string id) { return execute_automation(std::move(id), twitch_chat::ChatCause::viewer_event); });
}

}  // namespace corvane::commands
