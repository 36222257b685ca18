// The JSON forms of the word game's settings, state and ranked boards.
#include "commands/wordle/records.hpp"

#include <gtest/gtest.h>

#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::wordle;
using corvane::records::read_value;
using corvane::records::write_compact;
using nlohmann::json;

// Fields are filled by position, in the order the JSON writes them. Each value differs from
// default_wordle_settings(), such as word length 6 against 5 and cooldown 0 against 30, so a field
// that wrongly fell back to its default would show in a comparison.
WordleSettings sample_settings() {
  return WordleSettings{"!w", 6, 8, 5, false, 0, "#0f0", "#ff0", "#888", false, true, "reward-1"};
}

// One guess is enough to cover the nested list, the letter states written as names and the Won
// variant, which carries a winner.
WordleState sample_state() {
  return WordleState{"crane",
                     {WordleGuess{"cried",
                                  {LetterState::Correct, LetterState::Present, LetterState::Absent,
                                   LetterState::Present, LetterState::Absent},
                                  "amy"}},
                     6,
                     status::Won{"amy"},
                     3,
                     {0, 4}};
}

TEST(WordleRecords, SettingsArgument) {
  // The rows start from a complete, readable object, so an error can come only from the change the
  // row makes.
  const json base = corvane::records::write_value(sample_settings());
  struct Row {
    json change;
    std::vector<const char*> removed;
    std::string error;
  };
  // Null is fine for the optional reward ID but not for the flag. A float is the wrong type even
  // when whole, while -5 is an integer out of range, hence "invalid value". The last row removes
  // two keys and expects the error to name trigger_command, which comes first in field order.
  const Row rows[] = {
      {{{"reveal_letter_reward_id", nullptr}}, {}, ""},
      {{{"word_length", 5.0}}, {}, "invalid type: floating point `5.0`, expected u64"},
      {{{"word_length", -5}}, {}, "invalid value: integer `-5`, expected u64"},
      {{{"reveal_letter_enabled", nullptr}}, {}, "invalid type: null, expected a boolean"},
      {json::object(), {"gray_color"}, "missing field `gray_color`"},
      {json::object(), {"enabled", "trigger_command"}, "missing field `trigger_command`"},
  };
  for (const auto& row : rows) {
    json value = base;
    // Overwrites just the keys in the row; an empty object changes nothing.
    value.update(row.change);
    for (const char* key : row.removed) value.erase(key);
    auto read = read_value<WordleSettings>(value);
    // A successful read compares as an empty text, so a row with no error demands success.
    EXPECT_EQ(read ? "" : read.error(), row.error) << value.dump();
  }

  // Without the reveal-letter keys, as an object or a ten-element array.
  WordleSettings expected = sample_settings();
  // These are the values the reader must supply when the two keys are absent.
  expected.reveal_letter_enabled = false;
  expected.reveal_letter_reward_id = std::nullopt;
  json ten = base;
  ten.erase("reveal_letter_enabled");
  ten.erase("reveal_letter_reward_id");
  EXPECT_EQ(read_value<WordleSettings>(ten).value(), expected);
  // An array is read by position, so only trailing fields can be left out. Ten elements reach
  // `enabled`; nine stop before it, and it has no default.
  const json array = json::parse(R"(["!w",6,8,5,false,0,"#0f0","#ff0","#888",false])");
  EXPECT_EQ(read_value<WordleSettings>(array).value(), expected);
  EXPECT_EQ(read_value<WordleSettings>(json::parse(R"(["!w",6,8,5,false,0,"#0f0","#ff0","#888"])")).error(),
            "invalid length 9, expected struct WordleSettings with 12 elements");

  // The keys must appear in this order, and an unset reward ID is written as null, not dropped.
  EXPECT_EQ(write_compact(default_wordle_settings()),
            R"({"trigger_command":"!guess","word_length":5,"max_guesses":6,"winner_points":100,"auto_new_game":true,)"
            R"("cooldown_seconds":30,"green_color":"#538d4e","yellow_color":"#b59f3b","gray_color":"#3a3a3c",)"
            R"("enabled":true,"reveal_letter_enabled":false,"reveal_letter_reward_id":null})");
}

TEST(WordleRecords, StateAndStatusForms) {
  EXPECT_EQ(write_compact(sample_state()),
            R"({"target_word":"crane","guesses":[{"word":"cried","feedback":["Correct","Present","Absent","Present",)"
            R"("Absent"],"user_name":"amy"}],"max_guesses":6,"status":{"Won":{"winner":"amy"}},"game_number":3,)"
            R"("revealed_positions":[0,4]})");
  EXPECT_EQ(write_compact(GameStatus(status::Lost{})), R"("Lost")");
  // The log form is not the JSON form: the winner is quoted and a quote inside the name gets a
  // backslash.
  EXPECT_EQ(log_name(GameStatus(status::Won{"a\"my"})), R"(Won { winner: "a\"my" })");
  EXPECT_EQ(log_name(GameStatus(status::InProgress{})), "InProgress");
  // Won carries a field, so its bare name is refused, unlike "Lost".
  EXPECT_EQ(read_value<GameStatus>("Won").error(), "invalid type: unit variant, expected struct variant");
}

TEST(WordleRecords, RankedBoards) {
  corvane::settings::LeaderboardData data;
  // Thirteen players in all: p1 to p12 with 10 to 120 wins, and "tie" level with p11 at 110. Ten
  // are kept, so 30, 20 and 10 fall off and rows[9] holds 40.
  for (std::uint32_t i = 1; i <= 12; ++i) data.wins["p" + std::to_string(i)] = i * 10;
  data.wins["tie"] = 110;
  data.losses = {{"amy", 2}, {"bob", 9}};

  const auto rows = leaderboard_rows(data);
  // Stops the test here on a short list, since the lines below index into it.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], (LeaderboardEntry{"p12", 120, 1}));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The rank is the position plus one, so tied players still get different ranks.
    EXPECT_EQ(rows[i].rank, i + 1);
    if (i > 0) {
      EXPECT_GE(rows[i - 1].wins, rows[i].wins);
    }
  }
  // The two with 110 get ranks 2 and 3 in either order; the lowest three are cut.
  EXPECT_EQ(rows[1].wins, 110u);
  EXPECT_EQ(rows[2].wins, 110u);
  EXPECT_EQ(rows[9].wins, 40u);

  const auto losers = loser_board_rows(data);
  ASSERT_EQ(losers.size(), 2u);
  EXPECT_EQ(write_compact(losers[0]), R"({"user_name":"bob","losses":9,"rank":1})");
  EXPECT_EQ(write_compact(rows[0]), R"({"user_name":"p12","wins":120,"rank":1})");
  EXPECT_TRUE(leaderboard_rows({}).empty());
}

CORVANE_ROUND_TRIP(WordleSettings, sample_settings())
CORVANE_ROUND_TRIP(LetterState, LetterState::Absent)
CORVANE_ROUND_TRIP(GameStatus, GameStatus(status::Won{"amy"}))
CORVANE_ROUND_TRIP(WordleGuess, sample_state().guesses[0])
CORVANE_ROUND_TRIP(WordleState, sample_state())
CORVANE_ROUND_TRIP(LeaderboardEntry, LeaderboardEntry{"amy", 4294967295u, 7})
CORVANE_ROUND_TRIP(LoserBoardEntry, LoserBoardEntry{"bob", 3, 10})

}  // namespace
