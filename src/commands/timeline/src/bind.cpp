// The eleven timeline commands, all on the runtime.
#include "app/late_hooks.hpp"
#include "commands/timeline/timeline.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

// Registers each command's name with the function that serves it; the arg entries stand in the
// order of that function's parameters.
void bind_timeline(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace t = timeline;

  b.async("timeline_init", t::timeline_init);
  b.async("timeline_get_state", t::timeline_get_state);
  b.async("timeline_start", t::timeline_start);
  b.async("timeline_pause", t::timeline_pause);
  b.async("timeline_reset", t::timeline_reset);
  b.async("timeline_jump_to", t::timeline_jump_to, arg<std::uint64_t>("seconds"));
  b.async("timeline_update_config", t::timeline_update_config,
             arg<t::TimelineConfig>("config"));
  b.async("timeline_set_theme", t::timeline_set_theme, arg<t::TimelineTheme>("theme"));
  // These arguments go by camelCase names, whereas the fields inside the section that
  // timeline_update_section takes are snake_case, as its record mapping declares.
  b.async("timeline_add_section", t::timeline_add_section, arg<std::string>("key"),
             arg<std::optional<std::string>>("subkey"), arg<std::uint32_t>("startMinutes"),
             arg<std::uint32_t>("durationMinutes"), arg<std::string>("color"));
  b.async("timeline_update_section", t::timeline_update_section,
             arg<t::TimelineSection>("section"));
  b.async("timeline_remove_section", t::timeline_remove_section,
             arg<std::string>("sectionId"));
  // Hands the exit save over as a hook, so whoever runs save_timeline needs no call into the
  // timeline by name.
  late_hooks::get().save_timeline.install(t::save_running_timeline);
}

}  // namespace corvane::commands
