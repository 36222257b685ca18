// The subtitle commands; the shell's start hook; the task and timeline sources.
#include "app/late_hooks.hpp"
#include "commands/overlay_server/overlay_server.hpp"
#include "commands/overlay_server/sources.hpp"
#include "commands/overlay_server/subtitles.hpp"
#include "commands/task_list/task_list.hpp"
#include "commands/timeline/timeline.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

// Besides the two subtitle commands, this connects the late hooks, through which other code can
// start the server or wait for it. Calls made through a hook reach the server only once this has
// run.
void bind_overlay_server(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace o = overlay_server;
  b.sync("set_subtitle_style", o::set_subtitle_style, arg<std::string>("style"));
  b.sync("set_subtitle_background", o::set_subtitle_background, arg<bool>("enabled"), arg<float>("opacity"),
         arg<std::string>("color"));
  late_hooks::get().start_overlay_server.install(o::start_overlay_server);
  late_hooks::get().overlay_server_ready.install(o::overlay_server_ready);
  // Only tasks and timeline are connected here; the other sources keep their fallback until
  // something else installs them.
  o::sources().tasks.install([] { return task_list::get_task_overlay_data(); });
  // The spelled-out return type gives the lambda the expected type that the hook's signature asks
  // for.
  o::sources().timeline.install(
      []() -> std::expected<timeline::TimelineState, std::string> { return timeline::get_timeline_state(); });
}

}  // namespace corvane::commands
