// The mouse-tracker commands, and the shell's tracking flag.
#include "app/late_hooks.hpp"
#include "commands/mouse_tracker/mouse_tracker.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

// The two tracking commands are coroutines that wait for OBS, hence async. The argument names are
// the keys callers send, listed in the order of the function's parameters.
void bind_mouse_tracker(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace m = mouse_tracker;
  b.sync("get_mouse_tracker_settings", m::get_mouse_tracker_settings);
  b.sync("save_mouse_tracker_settings", m::save_mouse_tracker_settings, arg<m::MouseTrackerSettings>("settings"));
  b.async("start_mouse_tracking", m::start_mouse_tracking, arg<std::string>("sceneName"), arg<std::int64_t>("sceneItemId"),
          arg<std::int32_t>("sourceWidth"), arg<std::int32_t>("sourceHeight"));
  b.async("stop_mouse_tracking", m::stop_mouse_tracking);
  b.sync_blocking("get_mouse_tracker_url", m::get_mouse_tracker_url);
  // The shell's own is_mouse_tracking_active asks this hook, so it answers from the tracker's
  // flag.
  late_hooks::get().mouse_tracking_active.install(m::is_mouse_tracking_active);
}

}  // namespace corvane::commands
