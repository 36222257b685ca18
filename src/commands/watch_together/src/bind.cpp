// The watch-together commands.
#include "commands/watch_together/watch_together.hpp"
#include "dispatch/bindings.hpp"
#include "rules/triggers.hpp"

namespace corvane::commands {

// Registers the watch_together functions as commands, giving the key and C++ type of each argument
// in parameter order. It then registers the chat trigger through a callback, so the trigger word
// is read from the settings each time the callback runs.
void bind_watch_together(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace w = watch_together;
  // The title lookup may take seconds: off the caller's thread.
  b.sync_blocking("add_to_queue", w::add_to_queue, arg<std::string>("url"), arg<std::string>("submittedBy"),
                  arg<bool>("autoApprove"));
  b.sync("approve_video", w::approve_video, arg<std::string>("videoId"));
  b.sync("remove_from_queue", w::remove_from_queue, arg<std::string>("videoId"));
  b.sync("reorder_queue_video", w::reorder_queue_video, arg<std::string>("videoId"),
               arg<std::uint64_t>("newIndex"));
  b.sync("skip_video", w::skip_video);
  b.sync("clear_played_videos", w::clear_played_videos);
  b.sync("toggle_watch_playback", w::toggle_watch_playback);
  b.sync("set_watch_volume", w::set_watch_volume, arg<std::uint8_t>("volume"));
  b.sync("get_watch_queue", w::get_watch_queue);
  b.sync("get_watch_settings", w::get_watch_settings);
  b.sync("save_watch_settings", w::save_watch_settings, arg<w::WatchSettings>("settings"));
  // Starts the server if needed and may wait up to 15 seconds for it to bind, so it goes through
  // sync_blocking too.
  b.sync_blocking("get_watch_overlay_url", w::get_watch_overlay_url);

  rules::answer_in_chat("watch", [] {
    // When the settings cannot be read, the callback still reports a trigger, the literal
    // "!watch".
    auto settings = w::get_watch_settings();
    return std::vector<rules::TriggerInUse>{{.trigger = settings ? settings->trigger_command : "!watch",
                                             .owner = "Watch Together", .description = "Add YouTube to queue",
                                             .group = "Games"}};
  });
}

}  // namespace corvane::commands
