/*
 * Judges and plays moves on a state the caller passes in. A move goes through validate, which
 * checks the side, the piece's pattern and its path, then plays it on a light copy to see whether
 * the mover's king is left attacked. make_chess_move then applies it to the real state, records
 * it, passes the turn and works out the status from check and the replies left. Check, castling
 * and status all rest on attacked. Squares are used as array indexes without a range check, so
 * callers must pass squares on the board.
 */
#include "commands/chess/rules.hpp"

#include <cstdlib>

namespace corvane::chess {
namespace {

// What the king-safety simulation copies: the position without the history,
// so checking a move costs the same however long the game has run.
struct Position {
  Board board{};
  PieceColor current_turn = PieceColor::White;
  bool can_castle_white_kingside = false;
  bool can_castle_white_queenside = false;
  bool can_castle_black_kingside = false;
  bool can_castle_black_queenside = false;
  std::optional<Square> en_passant_target;
};

// The values meet Position's fields by order alone, so a field added or moved there needs the same
// place here.
template <class S>
Position position_of(const S& s) {
  return {s.board,
          s.current_turn,
          s.can_castle_white_kingside,
          s.can_castle_white_queenside,
          s.can_castle_black_kingside,
          s.can_castle_black_queenside,
          s.en_passant_target};
}

// The board is indexed rank first, while a Square is written file first: {4, 0} is e1 and lives at
// b[0][4].
const std::optional<Piece>& at(const Board& b, Square s) { return b[s.rank][s.file]; }
std::optional<Piece>& at(Board& b, Square s) { return b[s.rank][s.file]; }

// White's pawns move towards higher ranks, Black's towards lower ones.
int forward(PieceColor c) { return c == PieceColor::White ? 1 : -1; }

// The squares must differ and lie on one diagonal, since the loop stops on the file alone and
// would otherwise run past the target. From a1 to d4 it looks at b2 and c3; the ends are left out,
// so a piece to be captured does not block.
bool diagonal_clear(const Board& b, Square from, Square to) {
  const int sf = to.file > from.file ? 1 : -1, sr = to.rank > from.rank ? 1 : -1;
  int f = from.file + sf, r = from.rank + sr;
  for (; f != to.file; f += sf, r += sr)
    if (b[r][f]) return false;
  return true;
}

// Both ends are left out, so neighbouring squares are clear and a piece on the target does not
// block. The squares must share a rank or a file.
bool straight_clear(const Board& b, Square from, Square to) {
  if (from.rank == to.rank) {
    const int lo = std::min<int>(from.file, to.file), hi = std::max<int>(from.file, to.file);
    for (int f = lo + 1; f < hi; ++f)
      if (b[from.rank][f]) return false;
    return true;
  }
  const int lo = std::min<int>(from.rank, to.rank), hi = std::max<int>(from.rank, to.rank);
  for (int r = lo + 1; r < hi; ++r)
    if (b[r][from.file]) return false;
  return true;
}

// Asks of each piece of `by` whether its pattern reaches the square, whatever stands there, so it
// also serves the empty squares a king crosses in castling. A pinned piece still attacks, as chess
// has it.
bool attacked(const Board& b, Square sq, PieceColor by) {
  for (int r = 0; r < kBoardSize; ++r)
    for (int f = 0; f < kBoardSize; ++f) {
      const auto& p = b[r][f];
      if (!p || p->color != by) continue;
      // `dr` keeps its sign for the pawns, which attack forward only: a white pawn on e4 reaches
      // d5 and f5 with df 1 and dr +1.
      const int df = std::abs(int(sq.file) - f), dr = int(sq.rank) - r, adr = std::abs(dr);
      const Square from{std::uint8_t(f), std::uint8_t(r)};
      switch (p->piece_type) {
        case PieceType::Pawn:
          if (df == 1 && dr == forward(by)) return true;
          break;
        case PieceType::Knight:
          if ((df == 1 && adr == 2) || (df == 2 && adr == 1)) return true;
          break;
        case PieceType::King:
          if (df <= 1 && adr <= 1 && (df | adr) != 0) return true;
          break;
        case PieceType::Rook:
          // True when exactly one distance is zero, which means a straight line and not the
          // piece's own square.
          if ((df == 0) != (adr == 0) && straight_clear(b, from, sq)) return true;
          break;
        case PieceType::Bishop:
          if (df == adr && df != 0 && diagonal_clear(b, from, sq)) return true;
          break;
        case PieceType::Queen:
          if ((df == 0) != (adr == 0) && straight_clear(b, from, sq)) return true;
          if (df == adr && df != 0 && diagonal_clear(b, from, sq)) return true;
          break;
      }
    }
  return false;
}

// Stops at the first king of the colour; a board without one counts as not in check.
bool king_in_check(const Board& b, PieceColor color) {
  for (std::uint8_t r = 0; r < kBoardSize; ++r)
    for (std::uint8_t f = 0; f < kBoardSize; ++f) {
      const auto& p = b[r][f];
      if (p && p->piece_type == PieceType::King && p->color == color) return attacked(b, {f, r}, opponent(color));
    }
  return false;
}

template <class S>
bool castle_flag(const S& p, PieceColor c, bool kingside) {
  if (c == PieceColor::White) return kingside ? p.can_castle_white_kingside : p.can_castle_white_queenside;
  return kingside ? p.can_castle_black_kingside : p.can_castle_black_queenside;
}

// One template plays the move on the real state and on the trial copy, so both follow the same
// steps. It leaves the turn, the history, the move number and the status to make_chess_move. The
// piece is copied first because its square is emptied further down.
template <class S>
void apply(S& s, const ChessMove& m) {
  const Piece piece = *at(s.board, m.from);
  const int df = int(m.to.file) - int(m.from.file);
  // A king moving two files is castling, so the rook comes along: for e1g1 from file 7 to file 5,
  // for e1c1 from file 0 to file 3.
  if (piece.piece_type == PieceType::King && std::abs(df) == 2) {
    const std::uint8_t corner = df > 0 ? 7 : 0, landing = df > 0 ? 5 : 3;
    auto& rook = s.board[m.from.rank][corner];
    s.board[m.from.rank][landing] = rook;
    rook.reset();
  }
  // The captured pawn stands behind the target, not on it: white e5 takes d6, and the pawn on d5
  // goes (rank 5 - 1 = 4). This must run before the target is cleared below.
  if (piece.piece_type == PieceType::Pawn && s.en_passant_target && m.to == *s.en_passant_target)
    s.board[int(m.to.rank) - forward(piece.color)][m.to.file].reset();
  // The right to capture en passant lasts for one move, so the old target goes whatever is played.
  s.en_passant_target.reset();
  // The target is the square jumped over: e2e4 gives (1 + 3) / 2 = 2, which is e3. It is set
  // whether or not an enemy pawn stands ready.
  if (piece.piece_type == PieceType::Pawn && std::abs(int(m.to.rank) - int(m.from.rank)) == 2)
    s.en_passant_target = Square{m.from.file, std::uint8_t((m.from.rank + m.to.rank) / 2)};
  const std::uint8_t last_rank = piece.color == PieceColor::White ? 7 : 0;
  // Without a promotion the pawn stays a pawn even on the last rank. That does for the trial in
  // validate, where the kind of piece landing can't change whether its own king is attacked.
  Piece landed = piece;
  if (m.promotion && piece.piece_type == PieceType::Pawn && m.to.rank == last_rank)
    landed = {*m.promotion, piece.color};
  at(s.board, m.from).reset();
  at(s.board, m.to) = landed;

  auto clear_corner = [&](Square sq) {
    if (sq == Square{0, 0}) s.can_castle_white_queenside = false;
    if (sq == Square{7, 0}) s.can_castle_white_kingside = false;
    if (sq == Square{0, 7}) s.can_castle_black_queenside = false;
    if (sq == Square{7, 7}) s.can_castle_black_kingside = false;
  };
  // Both rights go with the first king move, castling included, so a right still held means the
  // king has not moved.
  if (piece.piece_type == PieceType::King) {
    if (piece.color == PieceColor::White)
      s.can_castle_white_kingside = s.can_castle_white_queenside = false;
    else
      s.can_castle_black_kingside = s.can_castle_black_queenside = false;
  }
  if (piece.piece_type == PieceType::Rook) clear_corner(m.from);
  // Runs for whatever piece lands, because a capture on a corner takes the rook there: a bishop
  // capturing on h8 ends Black's kingside castling.
  clear_corner(m.to);
}

using Verdict = std::expected<void, std::string>;
Verdict refuse(const char* text) { return std::unexpected(std::string(text)); }

// Gives the reason for the first rule broken: piece and side, then pattern and path, then
// castling, and last the safety of the king. The promotion is not looked at, which lets
// has_legal_move probe without one.
template <class S>
Verdict validate(const S& s, const ChessMove& m) {
  const auto& moving = at(s.board, m.from);
  if (!moving) return refuse("No piece at starting square");
  const Piece piece = *moving;
  if (piece.color != s.current_turn) return std::unexpected("It's " + lower_name(s.current_turn) + "'s turn");
  const auto& target = at(s.board, m.to);
  // Also stops a move from a square to itself, since the piece there is its own colour. The tests
  // below, such as the queen's df == dr, count on the squares being different.
  if (target && target->color == piece.color) return refuse("Cannot capture your own piece");

  const int df = std::abs(int(m.to.file) - int(m.from.file));
  const int dr_signed = int(m.to.rank) - int(m.from.rank), dr = std::abs(dr_signed);
  bool castling = false;
  switch (piece.piece_type) {
    case PieceType::Knight:
      if (!((df == 1 && dr == 2) || (df == 2 && dr == 1))) return refuse("Invalid knight move");
      break;
    case PieceType::Bishop:
      if (df != dr || df == 0) return refuse("Bishop must move diagonally");
      if (!diagonal_clear(s.board, m.from, m.to)) return refuse("Path is blocked");
      break;
    case PieceType::Rook:
      if (df != 0 && dr != 0) return refuse("Rook must move in a straight line");
      if (!straight_clear(s.board, m.from, m.to)) return refuse("Path is blocked");
      break;
    case PieceType::Queen:
      if (df == dr) {
        if (!diagonal_clear(s.board, m.from, m.to)) return refuse("Path is blocked");
      } else if (df == 0 || dr == 0) {
        if (!straight_clear(s.board, m.from, m.to)) return refuse("Path is blocked");
      } else {
        return refuse("Invalid queen move");
      }
      break;
    case PieceType::Pawn: {
      const int fwd = forward(piece.color);
      // The second rank of each side, counted from zero; the double step is open from there alone.
      const int start = piece.color == PieceColor::White ? 1 : 6;
      if (df == 0 && dr_signed == fwd) {
        if (target) return refuse("Cannot move pawn forward onto occupied square");
      } else if (df == 0 && dr_signed == 2 * fwd && m.from.rank == start) {
        // Both the target and the square in between must be empty, as a pawn can't jump.
        if (target || s.board[m.from.rank + fwd][m.from.file]) return refuse("Path is blocked");
      } else if (df == 1 && dr_signed == fwd) {
        // A diagonal step needs an enemy piece on the target or the en passant square, which is
        // itself empty.
        if (!target && !(s.en_passant_target && *s.en_passant_target == m.to))
          return refuse("Pawn can only move diagonally when capturing");
      } else {
        return refuse("Invalid pawn move");
      }
      break;
    }
    case PieceType::King:
      // Two files sideways is taken as castling wherever the king stands; the castling right
      // checked below ties it to the home square.
      if (dr == 0 && df == 2) {
        castling = true;
      } else if (df > 1 || dr > 1) {
        return refuse("King can only move one square");
      }
      break;
  }

  if (castling) {
    const bool kingside = m.to.file > m.from.file;
    if (!castle_flag(s, piece.color, kingside)) return refuse("Castling not available");
    if (king_in_check(s.board, piece.color)) return refuse("Cannot castle while in check");
    // The squares between king and rook: f and g on the king's side, b, c and d on the queen's
    // side.
    static constexpr std::uint8_t king_files[] = {5, 6}, queen_files[] = {1, 2, 3};
    const auto opponent_color = opponent(piece.color);
    auto examine = [&](std::uint8_t file) -> Verdict {
      const Square sq{file, m.from.rank};
      if (at(s.board, sq)) return refuse("Cannot castle through pieces");
      // The b file must be empty but may be attacked, because the king doesn't cross it. The
      // king's own square was covered by the check test above.
      if (file != 1 && attacked(s.board, sq, opponent_color)) return refuse("Cannot castle through check");
      return {};
    };
    if (kingside) {
      for (auto f : king_files)
        if (auto v = examine(f); !v) return v;
    } else {
      for (auto f : queen_files)
        if (auto v = examine(f); !v) return v;
    }
  }

  // Playing the move on a copy catches what the patterns can't see: a pinned piece, a king
  // stepping into attack, a check left unanswered, and an en passant capture that opens a line by
  // taking two pawns off a rank.
  Position after = position_of(s);
  apply(after, m);
  if (king_in_check(after.board, piece.color)) return refuse("Move would leave your king in check");
  return {};
}

// Tries the 64 squares for each piece of the side to move and stops at the first legal move, so
// the full search is paid just when there is none, at most 16 x 64 = 1024 tries for a normal set.
// From the starting position it ends at the b1 knight going to a3.
bool has_legal_move(const ChessState& s) {
  ChessMove probe;
  for (std::uint8_t r = 0; r < kBoardSize; ++r)
    for (std::uint8_t f = 0; f < kBoardSize; ++f) {
      const auto& p = s.board[r][f];
      if (!p || p->color != s.current_turn) continue;
      probe.from = {f, r};
      for (std::uint8_t tr = 0; tr < kBoardSize; ++tr)
        for (std::uint8_t tf = 0; tf < kBoardSize; ++tf) {
          probe.to = {tf, tr};
          if (validate(s, probe)) return true;
        }
    }
  return false;
}

// Listed from the a file to the h file; both colours use it as it stands, so the queens face each
// other on file 3.
constexpr PieceType kBackRank[] = {PieceType::Rook, PieceType::Knight, PieceType::Bishop, PieceType::Queen,
                                   PieceType::King, PieceType::Bishop, PieceType::Knight, PieceType::Rook};

}  // namespace

PieceColor opponent(PieceColor c) { return c == PieceColor::White ? PieceColor::Black : PieceColor::White; }
std::string lower_name(PieceColor c) { return c == PieceColor::White ? "white" : "black"; }

// The castling rights are already set here, since starting_chess_state builds on this state and
// adds the pieces, the status and the number.
ChessState empty_chess_state() {
  ChessState s;
  s.status = status::NotStarted{};
  s.can_castle_white_kingside = s.can_castle_white_queenside = true;
  s.can_castle_black_kingside = s.can_castle_black_queenside = true;
  s.full_move_number = 1;
  return s;
}

ChessState starting_chess_state(std::uint32_t game_number) {
  ChessState s = empty_chess_state();
  for (std::uint8_t f = 0; f < kBoardSize; ++f) {
    s.board[0][f] = Piece{kBackRank[f], PieceColor::White};
    s.board[1][f] = Piece{PieceType::Pawn, PieceColor::White};
    s.board[6][f] = Piece{PieceType::Pawn, PieceColor::Black};
    s.board[7][f] = Piece{kBackRank[f], PieceColor::Black};
  }
  s.status = status::InProgress{};
  s.game_number = game_number;
  return s;
}

std::expected<void, std::string> validate_chess_move(const ChessState& state, const ChessMove& move) {
  return validate(state, move);
}

void apply_chess_move(ChessState& state, const ChessMove& move) { apply(state, move); }

// The one way here to play a move in full. The refusal comes before anything is changed, which the
// callers that work on the live game count on.
std::expected<void, std::string> make_chess_move(ChessState& state, ChessMove move) {
  if (auto v = validate(state, move); !v) return v;
  const Piece piece = *at(state.board, move.from);
  const bool promoting =
      piece.piece_type == PieceType::Pawn && move.to.rank == (piece.color == PieceColor::White ? 7 : 0);
  // A promotion given with an ordinary move is dropped and a missing one becomes a queen, so the
  // history holds what was really played: 'e7e8' by a pawn is stored as e7e8q.
  if (!promoting)
    move.promotion.reset();
  else if (!move.promotion)
    move.promotion = PieceType::Queen;
  apply(state, move);
  // Kept before the turn passes, because the move number and the winner of a mate need the side
  // that moved.
  const auto mover = state.current_turn;
  state.move_history.push_back(move);
  state.current_turn = opponent(mover);
  // A full move ends with Black's reply: after e4 and e5 the number goes from 1 to 2.
  if (mover == PieceColor::Black) ++state.full_move_number;

  // Both questions are about the side now to move, so the turn must have passed already. No move
  // left means mate when in check and stalemate when not.
  const bool check = king_in_check(state.board, state.current_turn);
  const bool can_move = has_legal_move(state);
  if (!can_move && check)
    state.status = status::Checkmate{mover, state.move_history.back().user_name};
  else if (!can_move)
    state.status = status::Stalemate{};
  else if (check)
    state.status = status::Check{state.current_turn};
  else
    state.status = status::InProgress{};
  return {};
}

bool is_king_in_check(const ChessState& state, PieceColor color) { return king_in_check(state.board, color); }

bool is_square_attacked(const ChessState& state, Square square, PieceColor by_color) {
  return attacked(state.board, square, by_color);
}

bool is_path_clear(const ChessState& state, Square from, Square to) { return straight_clear(state.board, from, to); }

}  // namespace corvane::chess
