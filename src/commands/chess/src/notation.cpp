/*
 * Turns the text of a move into a ChessMove, and a ChessMove into coordinate text. Coordinates are
 * read from the text alone, while other notation is matched against the position by trying the
 * side's pieces with validate_chess_move. Callers try parse_coordinate_move first, then
 * parse_chess_move_input, and ask explain_unparsed_move for an answer when both give nothing. A
 * coordinate or castling move that comes back is well formed but not yet checked; make_chess_move
 * decides on it.
 */
#include "commands/chess/notation.hpp"

#include <algorithm>

#include "commands/chess/rules.hpp"
#include "text/unicode.hpp"

namespace corvane::chess {
namespace {

bool is_file_letter(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank_digit(char c) { return c >= '1' && c <= '8'; }

// Expects lower case, as coordinate text is lowered first; piece_letter expects a capital.
std::optional<PieceType> promotion_letter(char lower) {
  switch (lower) {
    case 'q': return PieceType::Queen;
    case 'r': return PieceType::Rook;
    case 'b': return PieceType::Bishop;
    case 'n': return PieceType::Knight;
    default: return std::nullopt;
  }
}

std::optional<PieceType> piece_letter(char upper) {
  switch (upper) {
    case 'K': return PieceType::King;
    case 'Q': return PieceType::Queen;
    case 'R': return PieceType::Rook;
    case 'B': return PieceType::Bishop;
    case 'N': return PieceType::Knight;
    default: return std::nullopt;
  }
}

// Zeros become the letter O, so '0-0', 'o-o' and 'O-O' compare as one form.
std::string castling_form(std::string_view text) {
  std::string s = text::to_upper(text);
  std::replace(s.begin(), s.end(), '0', 'O');
  return s;
}

bool is_square_text(std::string_view lowered) {
  return lowered.size() == 2 && is_file_letter(lowered[0]) && is_rank_digit(lowered[1]);
}

// Takes the text apart from both ends: the piece letter in front, the promotion at the back, then
// the target as the last two characters, with the rest as hints to the origin. The board is
// searched for a piece that fits, and exactly one legal move must remain. 'Nbd2' asks for a knight
// from the b file to d2.
std::optional<ChessMove> read_algebraic(std::string_view text, std::string_view user_name, const ChessState& state) {
  if (text.empty()) return std::nullopt;
  PieceType type = PieceType::Pawn;
  std::string rest;
  // Case matters here: 'bxc3' is a pawn from the b file, 'Bxc3' a bishop. A capital that names no
  // piece, as in 'E4', is refused.
  if (text[0] >= 'A' && text[0] <= 'Z') {
    auto named = piece_letter(text[0]);
    if (!named) return std::nullopt;
    type = *named;
    rest = text.substr(1);
  } else {
    rest = text;
  }
  std::erase(rest, 'x');

  std::optional<PieceType> promotion;
  std::string square_text;
  // After '=' exactly one letter must follow, in either case: 'e8=q' and 'e8=Q' are the same,
  // 'e8=K' is refused.
  if (auto eq = rest.find('='); eq != std::string::npos) {
    const std::string after = rest.substr(eq + 1);
    if (after.find('=') != std::string::npos || after.size() != 1) return std::nullopt;
    const char letter = after[0];
    const char upper = letter >= 'a' && letter <= 'z' ? char(letter - 'a' + 'A') : letter;
    promotion = upper == 'K' ? std::nullopt : piece_letter(upper);
    if (!promotion) return std::nullopt;
    square_text = rest.substr(0, eq);
  } else if (rest.size() > 2 && piece_letter(rest.back()) && rest.back() != 'K') {
    // Without '=' the letter must be a capital, as in 'e8Q'; a small 'b' could just as well be a
    // file.
    promotion = piece_letter(rest.back());
    square_text = rest.substr(0, rest.size() - 1);
  } else {
    square_text = rest;
  }

  square_text = text::to_lower(square_text);
  if (square_text.size() < 2) return std::nullopt;
  const auto target = parse_square(std::string_view(square_text).substr(square_text.size() - 2));
  if (!target) return std::nullopt;
  std::optional<std::uint8_t> from_file, from_rank;
  // Reads what stands before the target: the first file letter and the first rank digit count,
  // other characters are passed over. 'Ng1f3' gives file 6 and rank 0.
  for (std::size_t i = 0; i + 2 < square_text.size(); ++i) {
    const char c = square_text[i];
    if (!from_file && is_file_letter(c)) from_file = std::uint8_t(c - 'a');
    if (!from_rank && is_rank_digit(c)) from_rank = std::uint8_t(c - '1');
  }

  std::optional<ChessMove> found;
  for (std::uint8_t r = 0; r < kBoardSize; ++r)
    for (std::uint8_t f = 0; f < kBoardSize; ++f) {
      const auto& p = state.board[r][f];
      if (!p || p->piece_type != type || p->color != state.current_turn) continue;
      if ((from_file && *from_file != f) || (from_rank && *from_rank != r)) continue;
      ChessMove move{{f, r}, *target, promotion, std::string(user_name)};
      // Trying the full rules keeps a pinned piece from making the text ambiguous: if two knights
      // reach d2 but one must shield its king, 'Nd2' still finds the other. With both free the
      // search gives up, and the user has to write 'Nbd2'.
      if (!validate_chess_move(state, move)) continue;
      if (found) return std::nullopt;  // ambiguous
      found = std::move(move);
    }
  return found;
}

}  // namespace

// Files and ranks count from zero: 'e4' becomes file 4, rank 3.
std::optional<Square> parse_square(std::string_view text) {
  const std::string s = text::to_lower(text);
  if (!is_square_text(s)) return std::nullopt;
  return Square{std::uint8_t(s[0] - 'a'), std::uint8_t(s[1] - '1')};
}

// Spaces and hyphens are dropped, so 'e2-e4' and 'e2 e4' read as 'e2e4'. A fifth character must be
// a promotion letter, as in 'e7e8q'.
std::optional<ChessMove> parse_coordinate_move(std::string_view text, std::string_view user_name) {
  std::string s = text::to_lower(text);
  std::erase_if(s, [](char c) { return c == ' ' || c == '-'; });
  // The lengths below count bytes, so text with characters beyond ASCII is turned away before it
  // is measured and cut.
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  std::optional<PieceType> promotion;
  if (s.size() == 5) {
    promotion = promotion_letter(s[4]);
    if (!promotion) return std::nullopt;
  } else if (s.size() != 4) {
    return std::nullopt;
  }
  auto from = parse_square(s.substr(0, 2));
  auto to = parse_square(s.substr(2, 2));
  if (!from || !to) return std::nullopt;
  return ChessMove{*from, *to, promotion, std::string(user_name)};
}

std::optional<ChessMove> parse_chess_move_input(std::string_view text, std::string_view user_name,
                                                const ChessState& state) {
  // Check and mate marks go first, because castling is compared as a whole text and the target is
  // read from the end.
  std::string_view t = text::trim(text);
  while (!t.empty() && (t.back() == '+' || t.back() == '#')) t.remove_suffix(1);
  const std::string castle = castling_form(t);
  const bool kingside = castle == "O-O" || castle == "OO";
  const bool queenside = castle == "O-O-O" || castle == "OOO";
  if (kingside || queenside) {
    const std::uint8_t rank = state.current_turn == PieceColor::White ? 0 : 7;
    // The king starts on file 4 of its home rank and goes to file 6 or 2. Whether castling is
    // allowed is left to validation, which can name the exact reason.
    return ChessMove{{4, rank}, {std::uint8_t(kingside ? 6 : 2), rank}, std::nullopt, std::string(user_name)};
  }
  return read_algebraic(t, user_name, state);
}

// The order of the tests picks the text: a bare square, a leading piece letter, an 'x', then
// castling. 'Bxe5' therefore gets the bishop's answer and 'dxe5' the one about captures.
std::string explain_unparsed_move(std::string_view text) {
  const std::string lowered = text::to_lower(text::trim(text));
  if (is_square_text(lowered))
    return "No pawn can move to " + std::string(text) +
           ". Either specify the full move (e.g., 'd7d5') or make sure a pawn can legally reach that square.";
  if (!text.empty()) {
    const char* name = nullptr;
    switch (text[0]) {
      case 'B': name = "bishop"; break;
      case 'K': name = "king"; break;
      case 'N': name = "knight"; break;
      case 'Q': name = "queen"; break;
      case 'R': name = "rook"; break;
      default: break;
    }
    if (name)
      return std::string("No ") + name +
             " can legally move there. Check if the path is clear or if it would put your king in check. You can "
             "also use coordinates like 'g1f3'.";
  }
  if (lowered.find('x') != std::string::npos)
    return "That capture isn't possible. Make sure there's an enemy piece at the destination and your piece can "
           "reach it.";
  const std::string castle = castling_form(text);
  if (castle.find("O-O") != std::string::npos || castle.find("OO") != std::string::npos)
    return "Castling isn't legal right now. Check that: the king and rook haven't moved, no pieces are in between, "
           "and you're not in check or passing through check.";
  return "Invalid move. You can use:\n• Coordinates: 'e2e4', 'g1f3'\n• Standard notation: 'e4', 'Nf3', 'Bxe5'\n"
         "• Castling: 'O-O' or '0-0'";
}

// The reverse of parse_coordinate_move: from {4, 6} to {4, 7} with a queen gives 'e7e8q'. A
// promotion to a king or a pawn adds no letter.
std::string chess_move_to_uci(const ChessMove& move) {
  std::string s{char('a' + move.from.file), char('1' + move.from.rank), char('a' + move.to.file),
                char('1' + move.to.rank)};
  if (move.promotion) switch (*move.promotion) {
      case PieceType::Queen: s += 'q'; break;
      case PieceType::Rook: s += 'r'; break;
      case PieceType::Bishop: s += 'b'; break;
      case PieceType::Knight: s += 'n'; break;
      default: break;
    }
  return s;
}

}  // namespace corvane::chess
