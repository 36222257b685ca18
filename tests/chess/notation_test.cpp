// Reading move text: coordinates, castling forms, short algebraic notation,
// the hints for text that makes no move, and the coordinate form.
#include <gtest/gtest.h>

#include "chess_testing.hpp"
#include "commands/chess/notation.hpp"

namespace corvane::chess {
namespace {

using testing::from_fen;

// Checks that move text becomes a start square, an end square and an optional promotion, and that
// text which makes no move gets the right hint. The table tests go through read, which tries the
// coordinate reader first and the reader that knows the position second, then writes the move back
// as coordinates so that one string can be compared. Reading does not judge legality, which is why
// e2e5 comes through. Squares are given as file then rank, both counted from zero.
const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Both readers in the order the game uses them; "" when neither makes a move.
std::string read(const char* fen, std::string_view text) {
  const auto state = from_fen(fen);
  auto move = parse_coordinate_move(text, "amy");
  // Only this reader gets the position: short text such as "Nd2" names no start square, so the
  // pieces on the board must supply it.
  if (!move) move = parse_chess_move_input(text, "amy", state);
  if (!move) return "";
  EXPECT_EQ(move->user_name, "amy");
  return chess_move_to_uci(*move);
}

TEST(MoveInput, EdgeCases) {
  // Both the f3 and the b1 knight reach d2, so plain "Nd2" makes no move, while the file b or the
  // rank 1 picks out the b1 knight.
  const char* knights = "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1";
  const char* capture = "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1";
  // The bishop takes on e5 with or without the "x" in the text.
  const char* bishop = "4k3/8/8/4p3/8/8/1B6/4K3 w - - 0 1";
  // Short text needs "=" before a lower-case piece letter: "e8Q" promotes, "e8q" does not parse.
  // Plain "e8" parses with no promotion set.
  const char* promote = "8/4P3/8/8/8/8/k7/4K3 w - - 0 1";
  // The two castling positions differ only in the side to move, which decides between e1 and e8 as
  // the king's start.
  const char* castles = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const char* castles_black = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1";
  struct Case {
    const char* fen;
    const char* text;
    const char* uci;
  } cases[] = {
      {kStart, "E2-E4", "e2e4"},     {kStart, "e2e4", "e2e4"},       {kStart, "e2 e4", "e2e4"},
      {kStart, "e7e8Q", "e7e8q"},    {kStart, "e7 e8 q", "e7e8q"},   {kStart, "e2e4+", "e2e4"},
      {kStart, "E4", ""},            {kStart, "e4", "e2e4"},         {kStart, "e5", ""},
      {kStart, "e2e5", "e2e5"},  // a move the rules refuse later
      {castles, "0-0", "e1g1"},      {castles, "O-O", "e1g1"},       {castles, "o-o", "e1g1"},
      {castles, "OO", "e1g1"},       {castles, "O-O+", "e1g1"},      {castles, "0-0-0", "e1c1"},
      {castles, "O-O-O", "e1c1"},    {castles, "OOO", "e1c1"},       {castles_black, "O-O", "e8g8"},
      {castles_black, "0-0-0", "e8c8"},
      {knights, "Nbd2", "b1d2"},     {knights, "Nd2", ""},           {knights, "N1d2", "b1d2"},
      {capture, "exd5", "e4d5"},     {bishop, "Bxe5", "b2e5"},       {bishop, "Be5", "b2e5"},
      {promote, "e8=Q", "e7e8q"},    {promote, "e8=q", "e7e8q"},     {promote, "e8Q", "e7e8q"},
      {promote, "e8=N", "e7e8n"},    {promote, "e8", "e7e8"},        {promote, "e8q", ""},
      {promote, "e8=K", ""},         {promote, "e8=Q=Q", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.fen, c.text), c.uci) << c.fen << " '" << c.text << "'";
  EXPECT_FALSE(parse_coordinate_move("e7e8k", "amy"));
  // The table reads this same text as e2e4, so it is the second reader that accepts the check
  // sign.
  EXPECT_FALSE(parse_coordinate_move("e2e4+", "amy"));
  EXPECT_FALSE(parse_coordinate_move("é2e4", "amy"));  // outside ASCII: no coordinate move, no failure
}

TEST(MoveInput, Squares) {
  EXPECT_EQ(parse_square("A1"), (Square{0, 0}));
  EXPECT_EQ(parse_square("h8"), (Square{7, 7}));
  // The text must be exactly two characters, so the trailing space in "a1 " is enough to refuse
  // it.
  for (const char* bad : {"i1", "a9", "a0", "a", "a1 ", ""}) EXPECT_FALSE(parse_square(bad)) << bad;
}

TEST(MoveInput, HintsInRuleOrder) {
  const std::string four_lines =
      "Invalid move. You can use:\n• Coordinates: 'e2e4', 'g1f3'\n• Standard notation: 'e4', 'Nf3', 'Bxe5'\n"
      "• Castling: 'O-O' or '0-0'";
  const std::string castling =
      "Castling isn't legal right now. Check that: the king and rook haven't moved, no pieces are in between, and "
      "you're not in check or passing through check.";
  const std::string capture =
      "That capture isn't possible. Make sure there's an enemy piece at the destination and your piece can reach it.";
  auto piece = [](const char* name) {
    return std::string("No ") + name +
           " can legally move there. Check if the path is clear or if it would put your king in check. You can also "
           "use coordinates like 'g1f3'.";
  };
  // The hint depends on the text alone, with no position passed in. A leading piece letter decides
  // before the "x" does: "Bxe5" and even "Kx" get the piece hint, and "exd6" gets the capture
  // hint. The pawn hint repeats the text as typed, so the spaces around " d5 " stay.
  struct Case {
    const char* text;
    std::string hint;
  } cases[] = {
      {"E4", "No pawn can move to E4. Either specify the full move (e.g., 'd7d5') or make sure a pawn can legally "
             "reach that square."},
      {" d5 ", "No pawn can move to  d5 . Either specify the full move (e.g., 'd7d5') or make sure a pawn can "
               "legally reach that square."},
      {"Nd2", piece("knight")},  {"Bxe5", piece("bishop")}, {"Kx", piece("king")},
      {"Qh5", piece("queen")},   {"Rook", piece("rook")},   {"exd6", capture},
      {"0-0", castling},         {"ooo", castling},         {"e8q", four_lines},
      {"hello", four_lines},     {"", four_lines},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_unparsed_move(c.text), c.hint) << "'" << c.text << "'";
}

TEST(MoveInput, CoordinateText) {
  EXPECT_EQ(chess_move_to_uci({{4, 1}, {4, 3}, std::nullopt, ""}), "e2e4");
  EXPECT_EQ(chess_move_to_uci({{4, 6}, {4, 7}, PieceType::Rook, ""}), "e7e8r");
  // King and pawn are no promotion choices in coordinate text, so they add no letter.
  EXPECT_EQ(chess_move_to_uci({{4, 6}, {4, 7}, PieceType::King, ""}), "e7e8");
  EXPECT_EQ(chess_move_to_uci({{4, 6}, {4, 7}, PieceType::Pawn, ""}), "e7e8");
}

}  // namespace
}  // namespace corvane::chess
