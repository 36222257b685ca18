// The listener's Ruru Vudo and chess steps against the fake chat service:
// every reply as the fake receives it, in order.
#include <gtest/gtest.h>

#include <atomic>

#include "chat_bot_fixture.hpp"
#include "commands/chess/game.hpp"
#include "commands/twitch_chat/game_steps.hpp"
#include "commands/settings/small_files.hpp"
#include "commands/wordle/game.hpp"
#include "support/held_disk.hpp"

namespace corvane::twitch_chat {
namespace {

using namespace chat_testing;
using namespace std::chrono_literals;

// Seconds on the held clock. It is not reset between tests, so each test in a process starts where
// the last one left it; tests only add to it. It is atomic because the steps may read it from
// other threads.
std::atomic<std::uint64_t> g_now{1'700'000'000};


// Messages go straight into the handler through say(), and what comes back is read from the fake
// connection through replies(). The game steps are installed only after the connection and its
// sender are up, since otherwise the first replies would have nowhere to go.
class GameSteps : public ChatBot {
 protected:
  void SetUp() override {
    ChatBot::SetUp();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(sender_ready());
    install_game_steps();
    // The steps read g_now instead of the wall clock, and the pause before the next game shrinks
    // to 10 ms so that the wait in TearDown stays short.
    set_game_step_timings({[] { return g_now.load(); }, 10ms});
  }
  void TearDown() override {
    // A finished game starts the next one on a task of its own, after the
    // pause: one still waiting would run in the next test, or during the
    // process's exit, on stores already destroyed.
    EXPECT_TRUE(eventually([this] { return games_ended() == printed_count("🎮 New game started!"); }))
        << "a finished game's next game never started";
    set_game_step_timings({});
    chat_commands::set_cooldown_clock(nullptr);
    hooks().start_wordle_game.reset();
    hooks().wordle_trigger.reset();
    ChatBot::TearDown();
  }

  // Counts finished word games by their console lines; a chess mate prints another status and is
  // not counted. TearDown compares the sum with the automatic starts, which works because a game
  // started by word_game() does not print "New game started!".
  std::size_t games_ended() {
    return printed_count("submitted successfully. Status: Won") + printed_count("submitted successfully. Status: Lost");
  }

  // Runs the handler to its end on the calling thread, so the steps of two say() calls never
  // overlap. The replies are written by the sender later, which is why the tests wait for them.
  void say(std::string text, std::string user = "amy") {
    run(handle_chat_message({user, std::move(text), std::nullopt, std::nullopt, 0, user}));
  }
  // The chat lines the sender wrote, without the PRIVMSG framing.
  std::vector<std::string> replies() {
    std::vector<std::string> out;
    const std::string prefix = "PRIVMSG #amy :";
    // The length taken leaves out the prefix and the closing CR LF: "PRIVMSG #amy :hi\r\n" has 18
    // characters, and 18 - 14 - 2 leaves the two of "hi".
    for (const auto& t : irc.texts(1))
      if (t.starts_with(prefix)) out.push_back(t.substr(prefix.size(), t.size() - prefix.size() - 2));
    return out;
  }
  // The list must hold all replies since the test began, not just the newest ones. The wait ends
  // once enough have come; a surplus reply already there fails the size check, and too few by the
  // timeout give false.
  bool replies_are(const std::vector<std::string>& want) {
    return irc.wait_until([&] { return replies().size() >= want.size(); }) && in_road_order(replies(), want);
  }
  // The replies as wanted, in order; the app's announcement of the next game
  // takes the streamer's road, ahead of replies still waiting (the game's
  // end among them on a loaded machine), so it may come sooner than wanted.
  static bool in_road_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    auto announced = [](const std::string& line) { return line.starts_with("🎮 New Ruru Vudo started!"); };
    auto without = [&](const std::vector<std::string>& lines) {
      std::vector<std::string> out;
      for (const auto& l : lines)
        if (!announced(l)) out.push_back(l);
      return out;
    };
    // Equal sizes make up for the lines taken out: with the rest equal, both lists must hold the
    // same number of announcements. So {win, next, board} matches {win, board, next}, but a
    // missing or doubled announcement fails.
    return got.size() == want.size() && without(got) == without(want);
  }

  // Starts a real game, then overwrites its word inside the store, so a guess has a known result.
  // A failed ASSERT here leaves only this helper, not the calling test.
  void word_game(const std::string& target, std::uint64_t max_guesses = 6) {
    ASSERT_TRUE(wordle::start_wordle_game());
    ASSERT_TRUE(wordle::wordle_store().state.with([&](wordle::WordleState& s) {
      s.target_word = target;
      s.max_guesses = max_guesses;
    }));
  }
  void chess_settings(std::string streamer_color, bool enabled = true, std::string trigger = "!move") {
    chess::ChessSettings s;
    s.streamer_color = std::move(streamer_color);
    s.enabled = enabled;
    s.trigger_command = std::move(trigger);
    // Waits for the save to finish, so this must not be called while a test holds the disk.
    ASSERT_TRUE(chess::save_chess_settings(s).wait());
  }
};

TEST_F(GameSteps, GuessesAreScreenedAndCooledDown) {
  word_game("CRANE");
  say("!guess cranes");
  say("!GUESS slate");  // the length refusal left no cooldown
  // The accepted "slate" started the cooldown. Four seconds later one is left, so "trace" is only
  // noted on the console; at five seconds "zzzzz" gets through and is refused as a word instead.
  g_now += 4;
  say("!guess trace");
  g_now += 1;
  say("!guess zzzzz");
  g_now += 5;
  // The letter count is in bytes: five É of two bytes each are reported as 10 letters, so the
  // guess is refused although it shows five characters. The blank guess after it is expected to
  // get no reply.
  say("!guess ÉÉÉÉÉ");
  say("!guess   ");
  EXPECT_TRUE(replies_are({"@amy Your guess 'cranes' must be exactly 5 letters! (6 letters)",
                           "@amy Invalid guess: Not a valid word",
                           "@amy Your guess 'ÉÉÉÉÉ' must be exactly 5 letters! (10 letters)"}))
      << ::testing::PrintToString(replies());
  EXPECT_EQ(printed_count("⚠️ amy guessed 'cranes' - not 5 letters"), 1u);
  EXPECT_EQ(printed_count("🎯 Wordle guess from amy: slate"), 1u);
  EXPECT_EQ(printed_count("⏳ amy is on cooldown (1 secs)"), 1u);
  EXPECT_EQ(printed_count("🎯 Wordle guess from amy: trace"), 0u);
  // Only "slate" reached the game's list; refused guesses must not use up a turn.
  EXPECT_EQ(wordle::wordle_store().state.copy()->guesses.size(), 1u);
}

TEST_F(GameSteps, ARefusedGuessEchoesAtMostTwentyVisibleCharacters) {
  word_game("CRANE");
  const std::string twenty_e = [] {
    std::string e;
    for (int i = 0; i < 20; ++i) e += "é";
    return e;
  }();
  struct Case {
    std::string guess, echo;
  };
  const Case cases[] = {
      {"visit https://evil.example/now", "visit https://evil.e…"},
      {"exactly twenty chars", "exactly twenty chars"},
      {twenty_e + "é", twenty_e + "…"},  // characters are counted, not bytes
      // An unclosed right-to-left override would turn the rest of the bot's
      // line; it and the other invisible format characters are left out.
      {"ab\u202Ecdefgh", "abcdefgh"},
      {"\u2066x\u200By\u00ADz\uFEFF\u202A", "xyz"},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    say("!guess " + c.guess);
    // The echo is shortened and cleaned, but the number is the byte size of the guess as sent: 21
    // é give 42, and the "xyz" case gives 17. The clock can stand still in this loop because a
    // length refusal starts no cooldown.
    want.push_back(fmt::format("@amy Your guess '{}' must be exactly 5 letters! ({} letters)", c.echo, c.guess.size()));
  }
  EXPECT_TRUE(replies_are(want)) << ::testing::PrintToString(replies());
}

TEST_F(GameSteps, AGuessIsPrintedWithItsControlCharactersEscaped) {
  word_game("CRANE");
  // Delivered through the fake connection rather than say(), so that the listener's own "received"
  // line is printed too. The guess has 11 bytes: three for the override, one for ESC and seven
  // plain ones.
  irc.deliver("", "bidi11", "!guess \u202Eab\x1b[2Jcd");
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :@bidi11 Your guess 'ab[2Jcd' must be exactly 5 letters! (11 letters)\r\n"));
  // Chat and console differ on purpose: the chat reply drops the override and the ESC, while the
  // console shows them as readable escapes.
  EXPECT_EQ(printed_count("⚠️ bidi11 guessed '\\u202eab\\x1b[2Jcd' - not 5 letters"), 1u);
  EXPECT_EQ(printed_count("🔔 LISTENER received: '!guess \\u202eab\\x1b[2Jcd' from bidi11"), 1u);
  const std::string out = printed();
  EXPECT_EQ(out.find("\u202E"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(GameSteps, AViewersNameIsPrintedEscapedOnTheLinesAboutThem) {
  // The seconds left are counted on a held clock: the wall clock may pass a
  // second between the two uses.
  chat_commands::set_cooldown_clock([] { return g_now.load(); });
  // The last argument is the 60 seconds of user cooldown. With the clock held, the second "!hi"
  // finds all 60 remaining, which the printed line below repeats.
  ASSERT_TRUE(chat_commands::add_chat_command("!hi", "hello", "", 0, 60).wait());
  word_game("CRANE");
  const std::string tags = "display-name=\u202Eeve\x1b[2J";
  irc.deliver(tags, "eve", "!hi");
  irc.deliver(tags, "eve", "!hi");  // on its user cooldown
  irc.deliver(tags, "eve", "!guess crane");
  // The board in chat shows the name in lower case and without its invisible characters, while the
  // console line keeps its case and escapes them.
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :🏆 Leaderboard: 1. eve[2j (1)\r\n"));
  EXPECT_EQ(printed_count("🏆 \\u202eeve\\x1b[2J now has 1 win(s)!"), 1u);
  EXPECT_EQ(printed_count("⏳ [ChatCommands] !hi on user cooldown for \\u202eeve\\x1b[2J (60s remaining)"), 1u);
  const std::string out = printed();
  EXPECT_EQ(out.find("\u202E"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

TEST_F(GameSteps, TheListenerGoesOnDuringThePauseBeforeTheNextGame) {
  // Three seconds leave room for bob's guess to arrive between the end of one game and the start
  // of the next. Bob has not guessed yet, so amy's cooldown does not stop him and he gets the
  // game's own refusal.
  set_game_step_timings({[] { return g_now.load(); }, 3s});
  word_game("CRANE");
  say("!guess crane");
  // Handled at once, while the finished game waits for the next one.
  say("!guess slate", "bob");
  EXPECT_TRUE(replies_are({"🎉 amy won Ruru Vudo! The word was CRANE! 🏆 Total wins: 1", "🏆 Leaderboard: 1. amy (1)",
                           "@bob Invalid guess: No game in progress",
                           "🎮 New Ruru Vudo started! Type !guess WORD to play!"}))
      << ::testing::PrintToString(replies());
  EXPECT_EQ(wordle::get_wordle_state()->status, (wordle::GameStatus{wordle::status::InProgress{}}));
}

TEST_F(GameSteps, AWinAndALossEachEndWithTheBoardsAndANewGame) {
  wordle::WordleSettings settings;
  settings.trigger_command = "!w";
  ASSERT_TRUE(wordle::save_wordle_settings(settings));
  word_game("CRANE");
  say("!w crane");
  const std::string next = "🎮 New Ruru Vudo started! Type !guess WORD to play!";
  // Waiting for the announcement matters for what follows: a next game that started later would
  // replace the one word_game() sets up below.
  ASSERT_TRUE(replies_are({"🎉 amy won Ruru Vudo! The word was CRANE! 🏆 Total wins: 1", "🏆 Leaderboard: 1. amy (1)",
                           next}))
      << ::testing::PrintToString(replies());
  EXPECT_EQ(printed_count("🎮 New game started! Word has 5 letters"), 1u);
  EXPECT_EQ(wordle::get_wordle_state()->status, (wordle::GameStatus{wordle::status::InProgress{}}));

  // With a single guess allowed, one wrong word loses the game. The trigger is then sent as "!W"
  // to show that its case does not matter.
  word_game("CRANE", 1);
  g_now += 10;
  say("!W slate", "bob");
  // The first three lines are those of the win, since replies() starts from the beginning of the
  // test. The loss leaves amy's win on the board and adds a board of losers.
  EXPECT_TRUE(replies_are({"🎉 amy won Ruru Vudo! The word was CRANE! 🏆 Total wins: 1", "🏆 Leaderboard: 1. amy (1)",
                           next,
                           "💀 Game Over! The word was: CRANE | bob made the final wrong guess! (Total losses: 1)",
                           "🏆 Leaderboard: 1. amy (1)", "💩 Biggest Losers: 1. bob (1)", next}))
      << ::testing::PrintToString(replies());
}

TEST_F(GameSteps, TheNextGamesAnnouncementGoesAheadOfABusyChatsReplies) {
  ChatTimings t = chat_timings();
  t.pace_window = 2s;
  t.pace_margin = 0ms;
  // Three lines fit in each two-second window and one place is reserved, so viewer replies get
  // two. The win's own lines queue behind the busy ones, and the announcement takes the third
  // place.
  t.pace_limit = 3;
  t.pace_reserved = 1;
  set_chat_timings(t);
  word_game("CRANE");
  // Replies take the two places they may; eight wait, past what a reply may wait.
  for (int i = 1; i <= 10; ++i) queue_chat_line("busy " + std::to_string(i), ChatCause::viewer_command);
  // Both reply places must be used before the game is won; otherwise the win line could take one
  // and the announcement would not be third.
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :busy 2\r\n"));
  say("!guess crane");
  const std::string next = "🎮 New Ruru Vudo started! Type !guess WORD to play!";
  ASSERT_TRUE(irc.wait_for_text(1, "PRIVMSG #amy :" + next + "\r\n", 1, 10s)) << ::testing::PrintToString(replies());
  EXPECT_EQ(replies()[2], next);  // the place kept for the streamer's road
  EXPECT_EQ(printed_count("dropped the reply '" + next), 0u);
}

TEST_F(GameSteps, ChatPlaysTheSideTheStreamerDoesNot) {
  std::vector<std::string> want;
  for (const std::string color : {"white", "black", "White", "random"})
    for (const bool black_to_move : {false, true}) {
      chess_settings(color);
      ASSERT_TRUE(chess::start_chess_game());
      if (black_to_move) { ASSERT_TRUE(chess::submit_chess_move("e2e4", "Streamer")); }
      say(black_to_move ? "!move e7e5" : "!move d2d4");
      // Only the exact setting "white" gives chat the black pieces; "black" and "White" both give
      // it White, and "random" lets chat move either side.
      const bool chat_is_black = color == "white";
      // A refusal is due when chat's colour is not the one to move. With "white" chat is Black, so
      // d2d4 at the start is refused, while e7e5 after the streamer's e2e4 is played.
      if (color != "random" && chat_is_black != black_to_move)
        want.push_back(std::string("@amy It's the streamer's turn! Chat plays ") + (chat_is_black ? "Black" : "White") +
                       " pieces.");
      else
        want.push_back(black_to_move ? "♟️ amy played e7e5. White's turn!" : "♟️ amy played d2d4. Black's turn!");
    }
  EXPECT_TRUE(replies_are(want)) << ::testing::PrintToString(replies());
}

TEST_F(GameSteps, ChessRepliesFromSilenceToMate) {
  chess_settings("random", false);
  // Chess off: nothing, and the handling ends here (no watch step).
  EXPECT_EQ(run(chess_step({"amy", "!move e2e4", std::nullopt, std::nullopt, 0, "amy"}, "!move e2e4")),
            StepOutcome::Handled);
  // The trigger matches in any case, but the usage reply repeats it as it was set, "!Move".
  chess_settings("random", true, "!Move");
  say("!move e2e4");
  ASSERT_TRUE(chess::start_chess_game());
  say("!move");
  say("!MOVE zz");
  // Under "random" amy may move for both sides, and g_now stands still, so no cooldown comes
  // between her moves. "Qh5+" is answered as the squares it stands for, d1h5.
  for (const char* m : {"!move e2e4", "!move f7f6", "!move Qh5+"}) say(m);
  // Starts over from the opening position although the last game was unfinished. The moves below
  // are the shortest mate in chess, given by Black's second move.
  ASSERT_TRUE(chess::start_chess_game());
  for (const char* m : {"!move f2f3", "!move e7e5", "!move g2g4"}) say(m);
  say("!move d8h4", "bob");
  EXPECT_TRUE(replies_are({
      "@amy No chess game in progress! The streamer needs to start a game first.",
      "@amy Usage: !Move e2e4 (from square to square)",
      "@amy Invalid move: Invalid move. You can use: • Coordinates: 'e2e4', 'g1f3' • Standard notation: 'e4', 'Nf3', "
      "'Bxe5' • Castling: 'O-O' or '0-0'",
      "♟️ amy played e2e4. Black's turn!",
      "♟️ amy played f7f6. White's turn!",
      "♟️ amy played d1h5. CHECK! Black's turn.",
      "♟️ amy played f2f3. Black's turn!",
      "♟️ amy played e7e5. White's turn!",
      "♟️ amy played g2g4. Black's turn!",
      "♟️ CHECKMATE! Black (bob) wins! 🏆 Great game everyone!",
  })) << ::testing::PrintToString(replies());
  EXPECT_EQ(printed_count("✅ Chess move 'd8h4' submitted successfully. Status: Checkmate { winner: Black, "
                          "winning_user: \"bob\" }"),
            1u);
}

TEST_F(GameSteps, AChessMoveAndAWonWordGameFromChatHandTheirWritesOver) {
  chess_settings("random");
  ASSERT_TRUE(chess::start_chess_game());
  word_game("CRANE");
  // Declared before the held disk so that it is destroyed after it. The destructor of a future
  // from std::async waits for its task; in the other order a failed ASSERT could wait here with
  // the disk still held.
  std::future<void> handled;
  corvane::testing::HeldDisk disk;  // every write waits from here until released
  handled = std::async(std::launch::async, [&] {
    say("!move e2e4");
    say("!guess crane");
  });
  ASSERT_EQ(handled.wait_for(30s), std::future_status::ready) << "the listener waited for the disk";
  ASSERT_TRUE(disk.wait_for_writes());
  // Other roads read what the listener saved before it is on disk.
  EXPECT_EQ(chess::load_chess_game().move_history.size(), 1u);
  // A name not on the board would read as 0 wins here and fail the check.
  EXPECT_EQ(settings::load_leaderboard().wins["amy"], 1u);
  disk.release();
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  EXPECT_EQ(chess::load_chess_game().move_history.size(), 1u);
  // Reads the file itself, since the loaders above already gave the new values while the writes
  // were held.
  EXPECT_NE(slurp(home_file("leaderboard.json")).find("\"amy\": 1"), std::string::npos);
  EXPECT_TRUE(replies_are({"♟️ amy played e2e4. Black's turn!", "🎉 amy won Ruru Vudo! The word was CRANE! 🏆 Total wins: 1",
                           "🏆 Leaderboard: 1. amy (1)", "🎮 New Ruru Vudo started! Type !guess WORD to play!"}))
      << ::testing::PrintToString(replies());
}

}  // namespace
}  // namespace corvane::twitch_chat
