#include "app/late_hooks.hpp"
#include "commands/eventsub/client.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

void bind_eventsub(dispatch::Bindings& b) {
  using namespace eventsub;
  using dispatch::state;
  plan_eventsub_exit();
  b.async("start_eventsub", start_eventsub, state<AppState>);
  b.async("is_eventsub_connected", is_eventsub_connected);
  // A sign-out must not leave the session running on the old token.
  late_hooks::get().on_twitch_signed_out.add("eventsub", [] { eventsub_sign_out(); });
}

}  // namespace corvane::commands
