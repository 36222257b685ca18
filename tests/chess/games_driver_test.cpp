// Both chat games through the headless driver: a fool's mate from the
// interface, the word game won by command, then won through chat against
// the fake chat service.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "commands/settings/settings.hpp"
#include "support/driver_session.hpp"
#include "fakes/twitch_helix.hpp"
#include "fakes/twitch_irc.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Plays both games the way the program's callers would, by sending named calls to a DriverSession
// and checking the JSON replies. The fixture's root directory is the shared state: whatever one
// session leaves there is what the next session on the same root can pick up. In the chat test the
// fake services come up first, because their addresses go into the session's arguments, and the
// account settings are stored before the session opens.
class ChatGamesDriver : public TempHome {};

json empty_board() {
  json board = json::array();
  for (int r = 0; r < 8; ++r) board.push_back(json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
  return board;
}

TEST_F(ChatGamesDriver, FoolsMateAndAFinishedGameIsNotRestored) {
  {
    // The inner block ends this session before the second one opens on the same root, so the later
    // state can only come from what was left on disk.
    DriverSession driver(CORVANE_DRIVER, root);
    ASSERT_EQ(driver.call("start_chess_game")["ok"]["status"], "InProgress");
    for (const char* m : {"f2f3", "e7e5", "g2g4"})
      ASSERT_TRUE(driver.call("submit_chess_move", {{"moveNotation", m}, {"userName", "Streamer"}}).contains("ok")) << m;
    auto mate = driver.call("submit_chess_move", {{"moveNotation", "d8h4"}, {"userName", "amy"}});
    // The parentheses around the expected JSON keep its commas from splitting the macro's
    // arguments.
    EXPECT_EQ(mate["ok"]["status"], (json{{"Checkmate", {{"winner", "Black"}, {"winning_user", "amy"}}}})) << mate;
    EXPECT_EQ(mate["ok"]["current_turn"], "White");
    // The number rises after Black's moves: it is 1 for f2f3, 2 after e7e5 and 3 after d8h4.
    EXPECT_EQ(mate["ok"]["full_move_number"], 3);
    // White is in check and e2e4 would not answer it, so this text shows that the finished game is
    // noticed before the move is judged.
    EXPECT_EQ(driver.call("submit_chess_move", {{"moveNotation", "e2e4"}, {"userName", "amy"}})["err"],
              "Game is already over");
  }
  DriverSession second(CORVANE_DRIVER, root);
  auto state = second.call("get_chess_state")["ok"];
  EXPECT_EQ(state["status"], "NotStarted");
  EXPECT_EQ(state["board"], empty_board());
}

// When `text` first arrived on the connection.
std::optional<std::chrono::steady_clock::time_point> arrival(const fakes::TwitchIrc& irc, std::size_t conn,
                                                             const std::string& text) {
  // Matches the whole text, line ending included, so the caller must pass the same string it
  // waited for.
  for (const auto& l : irc.lines(conn))
    if (l.text == text) return l.at;
  return std::nullopt;
}

TEST_F(ChatGamesDriver, TheWordGameByCommandAndThroughChat) {
  fakes::TwitchHelix helix;
  fakes::TwitchIrc irc;
  // The wait lets the store finish before the session below opens on the same root.
  ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}).wait());
  DriverSession driver(CORVANE_DRIVER, root,
                       {"--endpoint", "twitch_helix=" + helix.helix_url(), "--endpoint", "twitch_irc=" + irc.url()},
                       {{"SSL_CERT_FILE", irc.ca_file()}});
  json settings = driver.call("get_wordle_settings")["ok"];
  settings["reveal_letter_enabled"] = true;
  ASSERT_EQ(driver.call("save_wordle_settings", {{"settings", settings}})["ok"], nullptr);

  // Each target shows through the reveal's whole view.
  auto reveal_target = [&] {
    // Starting a game hides its word; the reveal's reply is what gives the test a word it can win
    // with.
    EXPECT_EQ(driver.call("start_wordle_game")["ok"]["target_word"], "");
    auto shown = driver.call("reveal_wordle_letter", {{"userName", "amy"}});
    return shown["ok"]["target_word"].get<std::string>();
  };
  const std::string first = reveal_target();
  ASSERT_EQ(first.size(), 5u);
  auto won = driver.call("submit_wordle_guess", {{"word", first}, {"userName", "amy"}});
  EXPECT_EQ(won["ok"]["status"], (json{{"Won", {{"winner", "amy"}}}})) << won;

  ASSERT_EQ(driver.call("restore_twitch")["ok"]["connected"], true);
  ASSERT_EQ(driver.call("connect_twitch_chat")["ok"]["connected"], true);
  bool ready = false;
  // Up to 500 polls with 20 ms sleeps give the bot at least ten seconds to become ready after the
  // connect call has returned.
  for (int i = 0; i < 500 && !ready; ++i) {
    ready = driver.call("get_chat_bot_status")["ok"]["ready"] == true;
    if (!ready) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ready);
  const std::string second = reveal_target();
  irc.deliver("", "amy", "!guess " + second);
  // The total is 1 although amy already won by command, so that earlier win is not counted here or
  // in the leaderboard below.
  const std::string win = "PRIVMSG #amy :🎉 amy won Ruru Vudo! The word was " + second + "! 🏆 Total wins: 1\r\n";
  const std::string board = "PRIVMSG #amy :🏆 Leaderboard: 1. amy (1)\r\n";
  const std::string next = "PRIVMSG #amy :🎮 New Ruru Vudo started! Type !guess WORD to play!\r\n";
  EXPECT_TRUE(irc.wait_for_text(1, win)) << ::testing::PrintToString(irc.texts(1));
  EXPECT_TRUE(irc.wait_for_text(1, board));
  EXPECT_TRUE(irc.wait_for_text(1, next)) << ::testing::PrintToString(irc.texts(1));
  // The pause between games, by the fake's own arrival times.
  const auto board_at = arrival(irc, 1, board), next_at = arrival(irc, 1, next);
  ASSERT_TRUE(board_at && next_at);
  EXPECT_GE(*next_at - *board_at, 2500ms);
  EXPECT_EQ(driver.call("get_leaderboard")["ok"], (json::array({{{"user_name", "amy"}, {"wins", 1}, {"rank", 1}}})));
  EXPECT_EQ(driver.call("get_wordle_state")["ok"]["status"], "InProgress");
}

}  // namespace
}  // namespace corvane::testing
