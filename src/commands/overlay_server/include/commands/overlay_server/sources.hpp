#pragma once
// Where the overlay's state documents come from. Each source answers
// "unavailable" (or its neutral value) until its feature installs the real
// read operation, so the page gets the document's fallback meanwhile.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "app/late_hooks.hpp"
#include "commands/chat/records.hpp"
#include "commands/chat_notifications/records.hpp"
#include "commands/chess/records.hpp"
#include "commands/music/records.hpp"
#include "commands/task_list/records.hpp"
#include "commands/timeline/records.hpp"
#include "commands/tts/records.hpp"
#include "commands/wordle/records.hpp"

namespace corvane::overlay_server {

template <class T>
using Source = late_hooks::Hook<std::expected<T, std::string>()>;

inline constexpr const char* kUnavailable = "unavailable";

struct WindowOrigin {
  double x = 0;
  double y = 0;
};

struct Sources {
  Source<chat::ChatOverlayData> chat;
  Source<wordle::WordleState> wordle_state;
  Source<std::vector<wordle::LeaderboardEntry>> leaderboard;
  Source<std::vector<wordle::LoserBoardEntry>> loser_board;
  Source<task_list::TaskOverlayData> tasks;
  Source<chess::ChessState> chess_state;
  Source<chess::ChessSettings> chess_settings;
  Source<music::MusicQueueState> music;
  Source<tts::TtsOverlayState> tts;
  Source<timeline::TimelineState> timeline;
  // Takes the pending notifications (each is handed out once).
  late_hooks::Hook<std::vector<chat_notifications::ChatNotification>()> pending_chat_notifications;
  late_hooks::Hook<chat_notifications::ChatNotificationSettings()> chat_notification_settings;
  late_hooks::Hook<WindowOrigin()> notification_window_origin;
  // The two routes that act.
  late_hooks::Hook<void()> skip_song;
  late_hooks::Hook<void()> hide_chat_notifications_window;
};

Sources& sources();
// Puts every source back to its fallback (tests).
void reset_sources();

}  // namespace corvane::overlay_server
