// The chess rules: perft counts against published figures, every refusal
// text with a small position, the special moves and the game statuses.
#include <gtest/gtest.h>

#include "chess_testing.hpp"
#include "commands/chess/notation.hpp"
#include "commands/chess/rules.hpp"

namespace corvane::chess {
namespace {

using testing::from_fen;

// Tests the rules on positions given as FEN text, in three ways. Perft counts the move sequences
// to a fixed depth and compares totals, which catches a rule that allows or refuses one move too
// many. The refusal table asks validate_chess_move about a single move and compares the first
// error text. The remaining tests change a state through make_chess_move, mostly by way of play,
// and then look at the board, rights, history and status; each call goes on from the position the
// last one left.
struct PerftCase {
  const char* name;
  const char* fen;
  std::vector<std::uint64_t> counts;  // depth 1, 2, ...
  int only_depth = 0;                 // when set, counts holds that depth alone
};

class Perft : public ::testing::TestWithParam<PerftCase> {};

TEST_P(Perft, CountsLegalMovesFoundByValidation) {
  const auto& c = GetParam();
  const auto start = from_fen(c.fen);
  for (std::size_t i = 0; i < c.counts.size(); ++i) {
    // Without only_depth the counts run from depth 1, so the start position's fourth count,
    // 197281, belongs to depth 4. With it, a lone count such as 1134888 is checked at depth 6 and
    // the shallower depths are skipped.
    const int depth = c.only_depth ? c.only_depth : int(i + 1);
    EXPECT_EQ(testing::perft(start, depth), c.counts[i]) << c.name << " depth " << depth;
  }
}

// In en_passant_exposes_king, Black's d7d5 invites c5xd6. That capture takes both pawns off the
// fifth rank at once and opens the line from the h5 rook to the king on a5, so it must be refused.
// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Published, Perft,
    ::testing::Values(
        PerftCase{"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {20, 400, 8902, 197281}},
        PerftCase{"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", {48, 2039, 97862}},
        PerftCase{"rook_endgame", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {14, 191, 2812, 43238, 674624}},
        PerftCase{"promotions", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                  {6, 264, 9467, 422333}},
        PerftCase{"position5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", {44, 1486, 62379}},
        PerftCase{"position6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
                  {46, 2079, 89890}},
        PerftCase{"en_passant_exposes_king", "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", {1134888}, 6},
        PerftCase{"castling_gives_check", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", {661072}, 6},
        PerftCase{"castling_past_attacks", "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", {1720476}, 4},
        PerftCase{"promote_out_of_check", "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", {3821001}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Perft, EightCheckmatesAtDepthFourFromTheStart) {
  testing::PerftCount c;
  testing::perft(from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"), 4, true, c);
  EXPECT_EQ(c.nodes, 197281u);
  // Black mates with the queen on h4 after White has moved the f and g pawns. White's f pawn goes
  // one or two squares, the two pawn moves come in either order, and Black's e pawn goes one or
  // two squares: 2 x 2 x 2 = 8.
  EXPECT_EQ(c.checkmates, 8u);
}

// The result is used without a check, so the text must be a well-formed coordinate move.
ChessMove mv(const char* uci, std::string user = "amy") { return *parse_coordinate_move(uci, user); }

struct Refusal {
  const char* fen;
  const char* move;
  const char* text;  // nullptr: accepted
};

TEST(Validation, EachRefusalTextInStepOrder) {
  const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  // Several rows break two rules at once to fix which text wins. The castling squares are examined
  // one by one from the king: with a bishop on f1 and g1 attacked the answer is "through pieces",
  // while with f1 attacked and a knight on g1 it is "through check". On the queen's side b1 must
  // be empty but may be attacked, since the king does not cross it.
  const Refusal cases[] = {
      {start, "e3e4", "No piece at starting square"},
      {start, "e7e5", "It's white's turn"},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "d2d4", "It's black's turn"},
      {start, "a1a2", "Cannot capture your own piece"},  // before the rook's own rule
      {start, "e2e2", "Cannot capture your own piece"},  // its own start square
      {start, "g1f4", "Invalid knight move"},
      {"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", "c1c3", "Bishop must move diagonally"},
      {start, "c1e3", "Path is blocked"},
      {start, "a1b3", "Rook must move in a straight line"},
      {start, "a1a3", "Path is blocked"},
      {start, "d1e3", "Invalid queen move"},
      {start, "d1d3", "Path is blocked"},
      {start, "d1f3", "Path is blocked"},
      {"4k3/8/8/4p3/4P3/8/8/4K3 w - - 0 1", "e4e5", "Cannot move pawn forward onto occupied square"},
      {"rnbqkbnr/pppppppp/8/8/8/4N3/PPPPPPPP/R1BQKBNR w KQkq - 0 1", "e2e4", "Path is blocked"},
      {"rnbqkbnr/pppppppp/8/8/4n3/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", "Path is blocked"},
      {"4k3/8/8/8/8/4P3/8/4K3 w - - 0 1", "e3e5", "Invalid pawn move"},
      {"4k3/8/8/8/8/4P3/8/4K3 w - - 0 1", "e3e2", "Invalid pawn move"},
      {"4k3/8/8/8/8/4P3/8/4K3 w - - 0 1", "e3d3", "Invalid pawn move"},
      {start, "e2d3", "Pawn can only move diagonally when capturing"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1e3", "King can only move one square"},
      {"4r1k1/8/8/8/8/8/4B3/4K3 w - - 0 1", "e2d3", "Move would leave your king in check"},  // pinned
      {"4r1k1/8/8/8/8/8/4B3/4K3 w - - 0 1", "e2e4", "Bishop must move diagonally"},  // shape before safety
      {"4k3/8/8/8/8/8/r7/4K3 w - - 0 1", "e1e2", "Move would leave your king in check"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", "e1g1", "Castling not available"},
      {"4r1k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", "Cannot castle while in check"},
      {"5rk1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", "Cannot castle through check"},
      {"5r1k/8/8/8/8/8/8/R3K1nR w KQ - 0 1", "e1g1", "Cannot castle through check"},  // f is examined before g
      {"6rk/8/8/8/8/8/8/R3KB1R w KQ - 0 1", "e1g1", "Cannot castle through pieces"},
      {"4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", "e1c1", "Cannot castle through pieces"},
      {"1r4k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", nullptr},  // b1 attacked but empty
      {"2r3k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", "Cannot castle through check"},
  };
  for (const auto& c : cases) {
    auto verdict = validate_chess_move(from_fen(c.fen), mv(c.move));
    if (!c.text)
      EXPECT_TRUE(verdict) << c.fen << " " << c.move << ": " << verdict.error();
    else
      EXPECT_EQ(verdict ? std::string("accepted") : verdict.error(), c.text) << c.fen << " " << c.move;
  }
}

void play(ChessState& s, std::initializer_list<const char*> moves) {
  // A failed assertion leaves this function only, so the calling test runs on. The second
  // make_chess_move is evaluated only after a refusal, to get the text for the message.
  for (const char* m : moves) ASSERT_TRUE(make_chess_move(s, mv(m))) << m << ": " << make_chess_move(s, mv(m)).error();
}

TEST(SpecialMoves, EnPassantIsOnlyForTheNextMove) {
  auto s = from_fen("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1");
  play(s, {"e2e4"});
  EXPECT_EQ(s.en_passant_target, (Square{4, 2}));
  // The copy splits the game in two: here Black captures at once, while the original plays on and
  // lets the chance pass.
  auto taken = s;
  play(taken, {"d4e3"});
  EXPECT_FALSE(taken.board[3][4]);  // the e4 pawn is gone
  EXPECT_EQ(taken.board[2][4], (Piece{PieceType::Pawn, PieceColor::Black}));
  // One king move each brings Black back to the turn with both pawns where they were, so the
  // lapsed target is what makes the difference.
  play(s, {"e8d8", "e1d1"});
  EXPECT_FALSE(s.en_passant_target);
  // Once the target is gone, the capture is an ordinary diagonal step to an empty square and gets
  // that text.
  EXPECT_EQ(validate_chess_move(s, mv("d4e3")).error(), "Pawn can only move diagonally when capturing");
}

TEST(SpecialMoves, PromotionsAsRecordedInTheHistory) {
  const char* fen = "4k3/P7/8/8/8/8/8/N3K3 w - - 0 1";
  auto queen = from_fen(fen);
  // The move names no promotion piece. The pawn becomes a queen, and the history records the
  // queen, not the empty choice that was passed in.
  play(queen, {"a7a8"});
  EXPECT_EQ(queen.board[7][0], (Piece{PieceType::Queen, PieceColor::White}));
  EXPECT_EQ(queen.move_history.back().promotion, PieceType::Queen);
  auto knight = from_fen(fen);
  ASSERT_TRUE(make_chess_move(knight, {{0, 6}, {0, 7}, PieceType::Knight, "amy"}));
  EXPECT_EQ(knight.board[7][0], (Piece{PieceType::Knight, PieceColor::White}));
  auto plain = from_fen(fen);
  // A promotion given with a move that does not promote is dropped, from the piece and from the
  // history alike.
  ASSERT_TRUE(make_chess_move(plain, {{0, 0}, {1, 2}, PieceType::Rook, "amy"}));  // a knight move
  EXPECT_EQ(plain.board[2][1], (Piece{PieceType::Knight, PieceColor::White}));
  EXPECT_EQ(plain.move_history.back().promotion, std::nullopt);
}

TEST(SpecialMoves, CastlingMovesTheRookAndTheFlagsFollowKingAndCorners) {
  auto s = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  // After g1 and c8 for the kings, the rooks must stand on f1 and d8, next to them, with their
  // corners empty.
  play(s, {"e1g1", "e8c8"});
  EXPECT_EQ(s.board[0][5], (Piece{PieceType::Rook, PieceColor::White}));
  EXPECT_FALSE(s.board[0][7]);
  EXPECT_EQ(s.board[7][3], (Piece{PieceType::Rook, PieceColor::Black}));
  EXPECT_FALSE(s.board[7][0]);
  EXPECT_FALSE(s.can_castle_white_kingside || s.can_castle_white_queenside || s.can_castle_black_kingside ||
               s.can_castle_black_queenside);

  auto returned = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  // King and rooks are all back on their starting squares, so the refusal can come only from the
  // lost rights.
  play(returned, {"e1f1", "e8f8", "f1e1", "f8e8"});
  EXPECT_EQ(validate_chess_move(returned, mv("e1g1")).error(), "Castling not available");

  auto captured = from_fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
  // Taking the h1 rook ends White's right on that side though White has not moved. The rook now
  // also gives check along the first rank, so the text below shows that the right is tested before
  // the check.
  play(captured, {"h8h1"});
  EXPECT_FALSE(captured.can_castle_white_kingside);
  EXPECT_TRUE(captured.can_castle_white_queenside);
  EXPECT_EQ(validate_chess_move(captured, mv("e1g1")).error(), "Castling not available");
}

TEST(Status, FoolsMateStalemateAndCheck) {
  auto s = starting_chess_state(1);
  play(s, {"f2f3", "e7e5", "g2g4"});
  // Another user plays the mating move, which shows that the winner's name is taken from that
  // move.
  ASSERT_TRUE(make_chess_move(s, mv("d8h4", "queenie")));
  EXPECT_EQ(s.status, (ChessGameStatus{status::Checkmate{PieceColor::Black, "queenie"}}));
  EXPECT_EQ(s.current_turn, PieceColor::White);
  EXPECT_EQ(s.full_move_number, 3u);

  auto stale = from_fen("7k/5Q2/8/8/8/8/8/4K3 w - - 0 1");
  // From g6 the queen covers g7, g8 and h7 without attacking h8, which leaves Black no move and no
  // check.
  play(stale, {"f7g6"});
  EXPECT_EQ(stale.status, (ChessGameStatus{status::Stalemate{}}));

  auto check = from_fen("4k3/8/8/8/8/8/8/4K2R w K - 0 1");
  play(check, {"h1h8"});
  // Check carries the colour of the side in check, whereas Checkmate carries the winner's.
  EXPECT_EQ(check.status, (ChessGameStatus{status::Check{PieceColor::Black}}));

  const auto empty = empty_chess_state();
  // A board without kings must answer no for both colours instead of failing.
  EXPECT_FALSE(is_king_in_check(empty, PieceColor::White));
  EXPECT_FALSE(is_king_in_check(empty, PieceColor::Black));
}

TEST(Status, NoDrawRules) {
  auto s = starting_chess_state(1);
  // The position stands once at the start and again after each round of four moves, which makes
  // three times.
  for (int i = 0; i < 2; ++i) play(s, {"g1f3", "g8f6", "f3g1", "f6g8"});  // the start position a third time
  EXPECT_EQ(s.status, (ChessGameStatus{status::InProgress{}}));
  // 2 x 4 plies above and 28 x 4 here make 120, beyond the 100 without a capture or pawn move at
  // which a fifty-move draw could be claimed.
  for (int i = 0; i < 28; ++i) play(s, {"b1c3", "b8c6", "c3b1", "c6b8"});  // 120 plies in all, no capture
  EXPECT_EQ(s.move_history.size(), 120u);
  EXPECT_EQ(s.status, (ChessGameStatus{status::InProgress{}}));
  // These moves leave the clock at zero, so it cannot be used to tell how long the knights have
  // been moving.
  EXPECT_EQ(s.half_move_clock, 0u);
}

}  // namespace
}  // namespace corvane::chess
