#pragma once
// The one chess game of the application and its settings: the commands of
// the Chess view, the entry points of chat and the channel-point rewards,
// and the two files that keep them (chess_game_state.json, chess_settings.json
// in the home storage folder).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/chess/records.hpp"
#include "state/locked.hpp"
#include "storage/writer.hpp"

namespace corvane::chess {

// The process-wide values, created on first use from their files.
state::Locked<ChessState>& CHESS_GAME();

std::expected<ChessState, std::string> start_chess_game();
std::expected<ChessState, std::string> submit_chess_move(std::string_view move_notation, std::string_view user_name);
std::expected<ChessState, std::string> end_chess_game();
std::expected<ChessState, std::string> get_chess_state();
std::expected<ChessState, std::string> undo_chess_move(std::string_view user_name);
storage::after_write<std::expected<ChessSettings, std::string>> flip_chess_board(std::string_view user_name);
// The flip made and its save handed over, for a road that does not report the save.
std::expected<ChessSettings, std::string> flip_chess_board_now(std::string_view user_name);
std::expected<ChessSettings, std::string> get_chess_settings();
storage::after_write<std::expected<void, std::string>> save_chess_settings(ChessSettings settings);

// Chat's move: refused without a change when `chat_color` is given and it is
// not that side's turn. The turn is read and the move made under one hold of
// the game lock, so a streamer's move in between cannot hand chat the wrong side.
struct MoveRefusal {
  std::string text;
  bool wrong_side = false;
};
std::expected<ChessState, MoveRefusal> submit_chess_move(std::string_view move_notation, std::string_view user_name,
                                                         std::optional<PieceColor> chat_color);

// True while the game is InProgress or in Check; false when the lock is poisoned.
bool is_chess_game_active();

std::filesystem::path chess_game_path();
std::filesystem::path chess_settings_path();
ChessState load_chess_game();
storage::pending_write save_chess_game(const ChessState& state);
storage::pending_write clear_chess_game_file();
ChessSettings load_chess_settings();
storage::pending_write write_chess_settings(const ChessSettings& settings);

}  // namespace corvane::chess
