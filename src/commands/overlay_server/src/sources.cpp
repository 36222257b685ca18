/*
 * Holds the single process-wide table of callbacks that the overlay server calls to get its data.
 * Ten of them start out answering with an error; the others start with an empty list, default
 * settings, a default origin or no action, so a caller gets an answer before any real callback is
 * in place.
 */
#include "commands/overlay_server/sources.hpp"

namespace corvane::overlay_server {
namespace {

template <class T>
Source<T> unavailable() {
  return {[]() -> std::expected<T, std::string> { return std::unexpected(kUnavailable); }};
}

}  // namespace

Sources& sources() {
  // Built once, on the first call, and never deleted, so a reference handed out stays valid even
  // while static destructors run.
  static Sources* s = new Sources{
      .chat = unavailable<chat::ChatOverlayData>(),
      .wordle_state = unavailable<wordle::WordleState>(),
      .leaderboard = unavailable<std::vector<wordle::LeaderboardEntry>>(),
      .loser_board = unavailable<std::vector<wordle::LoserBoardEntry>>(),
      .tasks = unavailable<task_list::TaskOverlayData>(),
      .chess_state = unavailable<chess::ChessState>(),
      .chess_settings = unavailable<chess::ChessSettings>(),
      .music = unavailable<music::MusicQueueState>(),
      .tts = unavailable<tts::TtsOverlayState>(),
      .timeline = unavailable<timeline::TimelineState>(),
      .pending_chat_notifications = {[] { return std::vector<chat_notifications::ChatNotification>{}; }},
      .chat_notification_settings = {[] { return chat_notifications::default_chat_notification_settings(); }},
      .notification_window_origin = {[] { return WindowOrigin{}; }},
      .skip_song = {[] {}},
      .hide_chat_notifications_window = {[] {}},
  };
  return *s;
}

// The members are named one by one: a source added to the table above needs its own line here, or
// it keeps its callback across a reset.
void reset_sources() {
  auto& s = sources();
  s.chat.reset();
  s.wordle_state.reset();
  s.leaderboard.reset();
  s.loser_board.reset();
  s.tasks.reset();
  s.chess_state.reset();
  s.chess_settings.reset();
  s.music.reset();
  s.tts.reset();
  s.timeline.reset();
  s.pending_chat_notifications.reset();
  s.chat_notification_settings.reset();
  s.notification_window_origin.reset();
  s.skip_song.reset();
  s.hide_chat_notifications_window.reset();
}

}  // namespace corvane::overlay_server
