/*
 * Builds chess positions from text and counts the move sequences that follow from them, as a check
 * on the rules. A state from from_fen goes to perft, which asks legal_moves for candidates, plays
 * each on a copy and recurses until one ply is left. Moves are found by validate_chess_move but
 * played by make_chess_move, so a disagreement between the two surfaces as an exception instead of
 * a wrong count. No state passed in is changed.
 */
#pragma once
// Test tooling for the chess rules: positions from FEN text and a perft that
// finds legal moves only through validate_chess_move (each piece of the side
// to move against each of the 64 targets, four promotions on the last rank).
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/chess/rules.hpp"

namespace corvane::chess::testing {

// The first four fields must be present. The two counters may be left out, in which case the full
// move number stays 1.
inline ChessState from_fen(const std::string& fen) {
  std::istringstream in(fen);
  std::string placement, side, castling, ep;
  std::uint32_t half = 0, full = 1;
  in >> placement >> side >> castling >> ep >> half >> full;
  ChessState s = empty_chess_state();
  // FEN starts with the eighth rank, index 7 on the board, and works down; within a rank the files
  // run from a, index 0.
  int rank = 7, file = 0;
  for (char c : placement) {
    if (c == '/') {
      --rank;
      file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
    } else {
      const PieceColor color = (c >= 'A' && c <= 'Z') ? PieceColor::White : PieceColor::Black;
      PieceType type;
      // Setting bit 0x20 turns an ASCII capital into its small letter, so one case serves both
      // colours.
      switch (c | 0x20) {
        case 'k': type = PieceType::King; break;
        case 'q': type = PieceType::Queen; break;
        case 'r': type = PieceType::Rook; break;
        case 'b': type = PieceType::Bishop; break;
        case 'n': type = PieceType::Knight; break;
        case 'p': type = PieceType::Pawn; break;
        default: throw std::invalid_argument("bad FEN piece");
      }
      s.board[rank][file++] = Piece{type, color};
    }
  }
  s.current_turn = side == "w" ? PieceColor::White : PieceColor::Black;
  s.can_castle_white_kingside = castling.find('K') != std::string::npos;
  s.can_castle_white_queenside = castling.find('Q') != std::string::npos;
  s.can_castle_black_kingside = castling.find('k') != std::string::npos;
  s.can_castle_black_queenside = castling.find('q') != std::string::npos;
  // Squares count from zero: "e3" becomes file 4, rank 2.
  if (ep != "-") s.en_passant_target = Square{std::uint8_t(ep[0] - 'a'), std::uint8_t(ep[1] - '1')};
  // Set for any position, even one where the side to move is in check, since nothing here derives
  // the status from the board.
  s.status = status::InProgress{};
  s.full_move_number = full;
  (void)half;  // the rules keep no half-move clock
  return s;
}

inline std::vector<ChessMove> legal_moves(const ChessState& s) {
  std::vector<ChessMove> moves;
  for (std::uint8_t r = 0; r < kBoardSize; ++r)
    for (std::uint8_t f = 0; f < kBoardSize; ++f) {
      const auto& p = s.board[r][f];
      if (!p || p->color != s.current_turn) continue;
      const std::uint8_t last = p->color == PieceColor::White ? 7 : 0;
      for (std::uint8_t tr = 0; tr < kBoardSize; ++tr)
        for (std::uint8_t tf = 0; tf < kBoardSize; ++tf) {
          // A pawn move to the last rank is validated once without a promotion and then listed
          // four times, so it counts as four moves.
          ChessMove m{{f, r}, {tf, tr}, std::nullopt, "perft"};
          if (!validate_chess_move(s, m)) continue;
          if (p->piece_type == PieceType::Pawn && tr == last) {
            for (auto t : {PieceType::Queen, PieceType::Rook, PieceType::Bishop, PieceType::Knight}) {
              m.promotion = t;
              moves.push_back(m);
            }
          } else {
            moves.push_back(m);
          }
        }
    }
  return moves;
}

struct PerftCount {
  std::uint64_t nodes = 0;
  std::uint64_t checkmates = 0;  // only when the last ply is made
};

// Leaves at `depth`; the last ply is counted in bulk unless `make_last`.
inline void perft(const ChessState& s, int depth, bool make_last, PerftCount& out) {
  const auto moves = legal_moves(s);
  // With one ply left the number of legal moves is the number of leaves, so none has to be played;
  // the starting position adds 20 at once. Checkmates are not seen this way. The depth must be at
  // least 1, because the recursion stops at exactly 1.
  if (depth == 1 && !make_last) {
    out.nodes += moves.size();
    return;
  }
  for (const auto& m : moves) {
    // Playing a move changes the state, so each sibling needs its own copy of the position.
    ChessState next = s;
    if (!make_chess_move(next, m)) throw std::logic_error("a legal move was refused");
    if (depth == 1) {
      ++out.nodes;
      if (std::holds_alternative<status::Checkmate>(next.status)) ++out.checkmates;
    } else {
      perft(next, depth - 1, make_last, out);
    }
  }
}

inline std::uint64_t perft(const ChessState& s, int depth) {
  PerftCount c;
  perft(s, depth, false, c);
  return c.nodes;
}

}  // namespace corvane::chess::testing
