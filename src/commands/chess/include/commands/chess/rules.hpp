#pragma once
// The rules of chat chess: the two states a game begins from, the check of
// one move with a reason for every refusal, the move itself and the status
// after it. Nothing here keeps state; the callers hold the game lock.
#include <expected>
#include <string>

#include "commands/chess/records.hpp"

namespace corvane::chess {

// The standard starting position, White to move, status InProgress.
ChessState starting_chess_state(std::uint32_t game_number);
// No pieces, status NotStarted: the game before any start.
ChessState empty_chess_state();

// Accepts the move or answers why not; ignores promotion and user_name.
std::expected<void, std::string> validate_chess_move(const ChessState& state, const ChessMove& move);
// Validates, applies, records the move and sets the status; a refused move
// leaves the state as it was.
std::expected<void, std::string> make_chess_move(ChessState& state, ChessMove move);
// Changes the position for a move without any check; `from` must hold a piece.
void apply_chess_move(ChessState& state, const ChessMove& move);

bool is_king_in_check(const ChessState& state, PieceColor color);
bool is_square_attacked(const ChessState& state, Square square, PieceColor by_color);
// For two squares on one file or rank: every square strictly between is empty.
bool is_path_clear(const ChessState& state, Square from, Square to);

PieceColor opponent(PieceColor c);
// "white" or "black", as the rule texts write a colour.
std::string lower_name(PieceColor c);

}  // namespace corvane::chess
