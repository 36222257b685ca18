#pragma once
// Move text as chat and the interface type it: coordinates (e2e4, e7e8q),
// the castling forms (O-O, 0-0-0) and short algebraic notation (Nf3, exd5,
// e8=Q), the hint for text that makes no move, and the coordinate form.
#include <optional>
#include <string>
#include <string_view>

#include "commands/chess/records.hpp"

namespace corvane::chess {

std::optional<ChessMove> parse_coordinate_move(std::string_view text, std::string_view user_name);
std::optional<Square> parse_square(std::string_view text);
// Castling and short algebraic notation; reads the position and the side to move.
std::optional<ChessMove> parse_chess_move_input(std::string_view text, std::string_view user_name,
                                                const ChessState& state);
// The hint for text from which neither reader made a move.
std::string explain_unparsed_move(std::string_view text);
// e2e4, e7e8q, e1g1.
std::string chess_move_to_uci(const ChessMove& move);

}  // namespace corvane::chess
