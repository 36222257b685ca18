// The chess game: commands, undo by replay, the flip, and the two files.
// The game is process-wide: ctest runs each test in a process of its own.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/chess/game.hpp"
#include "commands/chess/notation.hpp"
#include "commands/chess/rules.hpp"
#include "commands/eventsub/hooks.hpp"
#include "dispatch/bindings.hpp"
#include "records/codec.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
void bind_chess(dispatch::Bindings&);
}

namespace corvane::chess {
namespace {

// 40 plies with both castlings, an en passant capture and a promotion.
const char* kGame[] = {"e2e4", "d7d5", "e4e5", "f7f5", "e5f6", "b8c6", "f6g7", "c8e6", "g7h8", "d8d7",
                       "g1f3", "e8c8", "f1e2", "d5d4", "e1g1", "d7d6", "d2d3", "a7a6", "c1f4", "b7b5",
                       "f4d6", "c7d6", "b1d2", "g8f6", "h8h7", "f6h7", "a2a3", "e6d5", "f1e1", "c8b7",
                       "c2c3", "d4c3", "b2c3", "f8g7", "a1b1", "d8c8", "e2f1", "h7g5", "f3g5", "d5e4"};

// The state after each ply, made by the rules alone.
std::vector<ChessState> plies() {
  // Entry n is the state after n plies and entry 0 is the start, so the forty moves give 41
  // entries.
  std::vector<ChessState> out{starting_chess_state(1)};
  for (const char* m : kGame) {
    auto next = out.back();
    // The player name comes from the origin rank, not from the side: White's e5f6 is labelled
    // "black". What matters is that the undo test labels its moves by the same rule, because the
    // names are part of the states it compares.
    auto made = make_chess_move(next, *parse_coordinate_move(m, m[1] < '5' ? "white" : "black"));
    EXPECT_TRUE(made) << m << ": " << (made ? "" : made.error());
    out.push_back(std::move(next));
  }
  return out;
}

class ChessGame : public corvane::testing::TempHome {
 protected:
  // Undo and flip are both off by default, so tests that need them call this first. It saves
  // through the real command and so also writes the settings file.
  void enable_rewards(std::string streamer_color = "white") {
    ChessSettings s;
    s.undo_move_enabled = s.flip_board_enabled = true;
    s.streamer_color = std::move(streamer_color);
    ASSERT_TRUE(save_chess_settings(s).wait());
  }
};

TEST_F(ChessGame, AFreshInstallationHasNoGame) {
  auto s = get_chess_state();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, empty_chess_state());
  EXPECT_EQ(submit_chess_move("e2e4", "amy").error(), "No game in progress. Start a game first!");
  EXPECT_FALSE(is_chess_game_active());
  EXPECT_EQ(*get_chess_settings(), default_chess_settings());
}

TEST_F(ChessGame, MovesRefusalsAndTheEnd) {
  ASSERT_TRUE(start_chess_game());
  EXPECT_TRUE(is_chess_game_active());
  // Refused moves leave the game as it was, so the mate below can still be played from the start
  // position.
  EXPECT_EQ(submit_chess_move("e2e5", "amy").error(), "Invalid pawn move");
  EXPECT_EQ(submit_chess_move("e8q", "amy").error(), explain_unparsed_move("e8q"));
  for (const char* m : {"f2f3", "e7e5", "g2g4"}) ASSERT_TRUE(submit_chess_move(m, "amy"));
  // Moves are also accepted in algebraic notation, mate sign included. The queen on h4 attacks e1
  // along the diagonal that f2f3 and g2g4 opened.
  auto mated = submit_chess_move("Qh4#", "bob");
  ASSERT_TRUE(mated);
  EXPECT_EQ(mated->status, (ChessGameStatus{status::Checkmate{PieceColor::Black, "bob"}}));
  EXPECT_FALSE(is_chess_game_active());
  EXPECT_EQ(submit_chess_move("e2e4", "amy").error(), "Game is already over");
  enable_rewards();
  EXPECT_EQ(undo_chess_move("amy").error(), "Game is not in progress");

  auto ended = end_chess_game();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, (ChessGameStatus{status::NotStarted{}}));
  EXPECT_EQ(ended->move_history.size(), 4u);  // board and history stay
  // The saved game goes when the game is ended, so a restart does not bring it back.
  EXPECT_FALSE(on_disk(home_file("chess_game_state.json")));
  auto again = start_chess_game();
  EXPECT_EQ(again->game_number, 1u);
  EXPECT_EQ(*again, starting_chess_state(1));
}

TEST_F(ChessGame, ChatsMoveIsRefusedOnTheStreamersTurnWithoutAChange) {
  ASSERT_TRUE(start_chess_game());
  // The third argument is the side chat plays. White is to move, so chat as Black is refused, and
  // wrong_side lets a caller tell this from an illegal move.
  auto refused = submit_chess_move("e2e4", "amy", PieceColor::Black);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().wrong_side);
  EXPECT_EQ(get_chess_state()->move_history.size(), 0u);
  EXPECT_TRUE(submit_chess_move("e2e4", "amy", PieceColor::White));
}

TEST_F(ChessGame, UndoingKMovesGivesThePositionAfterFortyMinusKPlies) {
  const auto expected = plies();
  ASSERT_EQ(expected.size(), 41u);
  ASSERT_EQ(expected.back().move_history.back().promotion, std::nullopt);
  // The text g7h8 names no piece, so this also shows that the queen is the default promotion. The
  // two checks guard the move list: without a promotion in it, the undo loop would prove less.
  ASSERT_EQ(expected[9].move_history.back().promotion, PieceType::Queen);  // g7h8 promoted
  enable_rewards();
  ASSERT_TRUE(start_chess_game());
  for (const char* m : kGame) ASSERT_TRUE(submit_chess_move(m, m[1] < '5' ? "white" : "black")) << m;
  // The game driven by commands must match the one made by the rules alone before undoing starts.
  EXPECT_EQ(*get_chess_state(), expected[40]);
  // After k undos the state must equal entry 40 - k in full, castling rights and en passant square
  // included. At k = 32 that is entry 8: the promotion is gone, the pawn is back on g7 and the
  // captured rook on h8.
  for (int k = 1; k <= 40; ++k) {
    auto undone = undo_chess_move("viewer");
    ASSERT_TRUE(undone) << k << ": " << undone.error();
    EXPECT_EQ(*undone, expected[40 - k]) << "after undoing " << k;
  }
  EXPECT_EQ(undo_chess_move("viewer").error(), "No moves to undo");
}

TEST_F(ChessGame, UndoRefusesInOrderSettingsFirst) {
  // Each step removes just one reason for refusal, so the messages reveal the order of the checks:
  // settings, then a running game, then the history.
  EXPECT_EQ(undo_chess_move("amy").error(), "Undo move is not enabled");
  enable_rewards();
  EXPECT_EQ(undo_chess_move("amy").error(), "Game is not in progress");
  ASSERT_TRUE(start_chess_game());
  EXPECT_EQ(undo_chess_move("amy").error(), "No moves to undo");
}

TEST_F(ChessGame, AGameInCheckComesBackAfterARestartAFinishedOneDoesNot) {
  auto s = starting_chess_state(1);
  for (const char* m : {"e2e4", "f7f6", "d1h5"}) ASSERT_TRUE(make_chess_move(s, *parse_coordinate_move(m, "amy")));
  // The colour in Check is the side under attack, while in Checkmate it is the side that won.
  // Swapping the two meanings would break both this test and the mate test.
  ASSERT_EQ(s.status, (ChessGameStatus{status::Check{PieceColor::Black}}));
  ASSERT_TRUE(save_chess_game(s).wait());
  EXPECT_EQ(load_chess_game(), s);
  // Only the status is changed and the board stays the same, so it is the status that decides
  // whether a saved game comes back.
  s.status = status::Checkmate{PieceColor::White, "amy"};
  ASSERT_TRUE(save_chess_game(s).wait());
  EXPECT_EQ(load_chess_game(), empty_chess_state());
}

TEST_F(ChessGame, AnEditedFileCannotBreakTheGame) {
  auto s = starting_chess_state(1);
  for (const char* m : {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4"})
    ASSERT_TRUE(make_chess_move(s, *parse_coordinate_move(m, "amy")));
  auto after_two = starting_chess_state(1);
  for (const char* m : {"e2e4", "e7e5"}) ASSERT_TRUE(make_chess_move(after_two, *parse_coordinate_move(m, "amy")));

  auto king_promotion = s;
  // No pawn may become a king, and a file that says so is rejected as a whole on loading.
  king_promotion.move_history[1].promotion = PieceType::King;
  ASSERT_TRUE(save_chess_game(king_promotion).wait());
  EXPECT_EQ(load_chess_game(), empty_chess_state());

  // Zero-based squares: d4 to d5, from an empty square. Loading does not replay the history, so
  // the bad entry goes unnoticed until the undo does. The replay then stops at the third move,
  // which leaves the position after two plies instead of the four an undo would normally give.
  s.move_history[2] = {{3, 3}, {3, 4}, std::nullopt, "edited"};  // d4 is empty
  ASSERT_TRUE(save_chess_game(s).wait());
  enable_rewards();
  ASSERT_EQ(get_chess_state()->move_history.size(), 5u);  // restored as stored
  auto undone = undo_chess_move("amy");
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, after_two);
  // The shortened game is a playable one: White is to move and the knight is back on g1.
  EXPECT_TRUE(submit_chess_move("g1f3", "amy"));
}

TEST_F(ChessGame, AnUnparsableGameFileIsSetAsideNotOverwritten) {
  std::filesystem::create_directories(home / ".corvane");
  std::ofstream(home_file("chess_game_state.json")) << "{ not json";
  EXPECT_EQ(*get_chess_state(), empty_chess_state());
  ASSERT_TRUE(start_chess_game());
  // The unreadable text is kept under a second name before the new game takes the normal one, so
  // nothing the user had is lost.
  EXPECT_EQ(slurp(home_file("chess_game_state.json.bad")), "{ not json");
  EXPECT_EQ(*records::read_text<ChessState>(slurp(home_file("chess_game_state.json"))), starting_chess_state(1));
}

TEST_F(ChessGame, FlipWorksWithoutAGame) {
  EXPECT_EQ(flip_chess_board("amy").wait().error(), "Flip board is not enabled");
  enable_rewards("random");
  // "random" names no side, so the first flip settles on white; from there a flip swaps the sides.
  EXPECT_EQ(flip_chess_board("amy").wait()->streamer_color, "white");
  EXPECT_EQ(flip_chess_board("amy").wait()->streamer_color, "black");
  EXPECT_EQ(records::read_text<ChessSettings>(slurp(home_file("chess_settings.json")))->streamer_color, "black");
  // The flip changes the settings only and does not start or need a game.
  EXPECT_EQ(get_chess_state()->status, (ChessGameStatus{status::NotStarted{}}));
}

TEST_F(ChessGame, AnUnwritableHomeFailsTheSavesAndKeepsNothingOfThem) {
  enable_rewards("white");
  const auto before = *get_chess_settings();
  // With a regular file where the folder belongs, every later save in this test must fail.
  std::filesystem::remove_all(home / ".corvane");
  std::ofstream(home / ".corvane") << "a file where the folder belongs";
  ChessSettings changed = before;
  changed.trigger_command = "!chess";
  auto saved = save_chess_settings(changed).wait();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save settings: ")) << saved.error();
  // Told it failed, the change is not kept: the settings are as the file has them.
  EXPECT_EQ(*get_chess_settings(), before);
  auto flipped = flip_chess_board("amy").wait();
  ASSERT_FALSE(flipped);
  EXPECT_TRUE(flipped.error().starts_with("Failed to save settings: ")) << flipped.error();
  // A flip that had changed memory before its save failed would show "black" here.
  EXPECT_EQ(get_chess_settings()->streamer_color, "white");
}

TEST_F(ChessGame, APoisonedGameLockReadsAsNoGame) {
  ASSERT_TRUE(start_chess_game());
  // An exception that leaves the callback marks the lock as poisoned for later users in the
  // process.
  EXPECT_THROW((void)CHESS_GAME().with([](ChessState&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  // This function returns a plain bool and cannot report the error, so it answers false; the two
  // calls below pass the message on.
  EXPECT_FALSE(is_chess_game_active());
  EXPECT_EQ(get_chess_state().error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(submit_chess_move("e2e4", "amy").error(), "poisoned lock: another task failed inside");
}

TEST_F(ChessGame, TheRewardsReachTheGameOnceBound) {
  // The hooks are process-wide, so this first check holds only while nothing in the process has
  // bound the chess module.
  EXPECT_FALSE(eventsub::hooks().get_chess_settings());  // not configured before the module is bound
  dispatch::Bindings b;
  commands::bind_chess(b);
  auto& rewards = eventsub::hooks();
  EXPECT_EQ(*rewards.get_chess_settings(), default_chess_settings());
  EXPECT_EQ(rewards.undo_chess_move("amy").error(), "Undo move is not enabled");
  EXPECT_EQ(rewards.flip_chess_board("amy").error(), "Flip board is not enabled");
  enable_rewards("white");
  ASSERT_TRUE(start_chess_game());
  ASSERT_TRUE(submit_chess_move("e2e4", "amy"));
  // The move was made directly and is undone through the hook, which shows that both work on the
  // same game.
  EXPECT_TRUE(rewards.undo_chess_move("amy"));
  EXPECT_TRUE(get_chess_state()->move_history.empty());
  EXPECT_TRUE(rewards.flip_chess_board("amy"));
  EXPECT_EQ(get_chess_settings()->streamer_color, "black");
}

}  // namespace
}  // namespace corvane::chess

