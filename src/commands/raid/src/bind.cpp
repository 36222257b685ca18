// The raid finder's commands; the shell answers is_auto_raid_running and
// stop_auto_raid_scheduler through the hooks installed here.
#include "app/late_hooks.hpp"
#include "commands/raid/raid.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

// Argument names are listed in the order of each function's own parameters, so changing a
// parameter order in a handler means changing it here too.
void bind_raid(dispatch::Bindings& b) {
  using dispatch::arg;
  using dispatch::state;
  namespace r = raid;
  using Text = std::string;

  // The async entries include coroutines that wait on the network or a write, such as
  // get_raid_candidates; the sync ones return at once, with a value or a save still pending.
  b.async("cancel_raid", r::cancel_raid, state<AppState>);
  b.sync("exclude_streamer", r::exclude_streamer, arg<r::RaidStreamerEntry>("entry"));
  b.sync("get_auto_raid_config", r::get_auto_raid_config);
  b.async("get_auto_raid_status", r::get_auto_raid_status, state<AppState>);
  b.async("get_followed_streams", r::get_followed_streams, state<AppState>);
  b.sync("get_matching_preferences", r::get_matching_preferences);
  b.async("get_raid_candidates", r::get_raid_candidates, state<AppState>);
  b.sync("get_raid_history", r::get_raid_history);
  b.sync("get_raid_preferences", r::get_raid_preferences);
  // userId, displayName and profileImageUrl are all plain text, so swapping two of them would
  // still compile and store the wrong field.
  b.async("record_raid", r::record_raid, arg<Text>("userId"), arg<Text>("displayName"),
             arg<Text>("profileImageUrl"), arg<std::uint32_t>("viewerCount"), arg<Text>("raidType"));
  b.sync("save_auto_raid_config", r::save_auto_raid_config, arg<r::AutoRaidConfig>("config"));
  b.sync("save_matching_prefs", r::save_matching_prefs, arg<r::RaidMatchingPreferences>("prefs"));
  b.sync("star_streamer", r::star_streamer, arg<r::RaidStreamerEntry>("entry"));
  // A start while the watch is already running answers success and adds no second task.
  b.async("start_auto_raid_scheduler", r::start_auto_raid_scheduler, state<AppState>);
  b.async("start_raid", r::start_raid, state<AppState>, arg<Text>("toBroadcasterId"));
  b.sync("unexclude_streamer", r::unexclude_streamer, arg<Text>("userId"));
  b.sync("unstar_streamer", r::unstar_streamer, arg<Text>("userId"));

  late_hooks::get().auto_raid_running.install(r::auto_raid_running);
  // This drops the flag and advances the generation; the sleeping task ends later, at its next
  // wake-up.
  late_hooks::get().clear_auto_raid_running.install(r::clear_auto_raid_running);
}

}  // namespace corvane::commands
