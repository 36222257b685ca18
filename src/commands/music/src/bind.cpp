// The music queue commands, the overlay's music source and skip route, and
// the listener's song-request step.
#include "commands/chat_commands/music_command.hpp"
#include "commands/music/music.hpp"
#include "commands/overlay_server/sources.hpp"
#include "dispatch/bindings.hpp"
#include "rules/triggers.hpp"

namespace corvane::commands {

// Binds the queue commands to the functions in state.cpp, then hands the same functions to the
// overlay. The names given to arg are the argument names in call order.
void bind_music(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace m = music;
  b.sync("init_music_state", m::init_music_state);
  b.sync("get_music_state", m::get_music_state);
  // Empties only the waiting songs; the current song and the history stay.
  b.sync("clear_queue", m::clear_queue);
  // The index counts positions after the song has been taken out, and one past the end means last.
  // With A, B, C queued, moving A to 1 gives B, A, C, and moving it to 9 gives B, C, A.
  b.sync("reorder_queue", m::reorder_queue, arg<std::string>("songId"), arg<std::uint64_t>("newIndex"));
  b.sync("remove_song_from_queue", m::remove_song_from_queue, arg<std::string>("songId"));
  b.sync("skip_song", m::skip_song);
  b.sync("toggle_playback", m::toggle_playback);
  // Values above 100 are stored as 100, so 250 becomes 100.
  b.sync("set_music_volume", m::set_music_volume, arg<std::uint32_t>("volume"));
  b.sync("toggle_stream_mute", m::toggle_stream_mute);
  // Changes the position in memory and asks for no write, so frequent updates do not rewrite the
  // file.
  b.sync("update_playback_position", m::update_playback_position, arg<std::uint32_t>("position"));
  b.sync("get_music_history", m::get_music_history);
  b.sync("get_music_settings", m::get_music_settings);
  b.sync("save_music_settings", m::save_music_settings, arg<m::MusicSettings>("settings"));
  b.async("add_song_to_queue", m::add_song_to_queue, arg<std::string>("url"), arg<std::string>("requestedBy"));

  // get_music_state falls back to the default state when its read fails, so this source always
  // answers a value, never the error text.
  overlay_server::sources().music.install(
      []() -> std::expected<m::MusicQueueState, std::string> { return m::get_music_state(); });
  overlay_server::sources().skip_song.install([] { (void)m::skip_song(); });
  chat_commands::install_music_chat_step();
  rules::answer_in_chat("music", [] {
    auto word = [](std::string trigger, std::string description, bool moderators, std::vector<std::string> also) {
      return rules::TriggerInUse{.trigger = std::move(trigger), .owner = "song requests",
                                 .description = std::move(description), .group = "Music", .moderators = moderators,
                                 .also = std::move(also)};
    };
    // One row covers both directions of playback: !play is listed under !pause.
    return std::vector{word("!sr", "Request a song", false, {"!song", "!songrequest"}),
                       word("!np", "Show current song", false, {"!playing", "!nowplaying"}),
                       word("!skip", "Skip current song", true, {"!next"}),
                       word("!pause", "Pause music (!play resumes)", true, {"!play"}),
                       word("!queue", "Show song queue", false, {"!q"})};
  });
}

}  // namespace corvane::commands
