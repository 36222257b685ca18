// The word game: scoring, the order of a guess's checks, limits, reveals,
// the two views; the word data and the profanity check; the leaderboard.
// The game is process-wide: each test starts from a new process's values.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "commands/eventsub/hooks.hpp"
#include "commands/settings/small_files.hpp"
#include "commands/wordle/game.hpp"
#include "dispatch/bindings.hpp"
#include "commands/wordle/words.hpp"
#include "records/codec.hpp"
#include "storage/folders.hpp"
#include "support/temp_home.hpp"
#include "text/unicode.hpp"
#include "log/print.hpp"

namespace corvane::commands {
// Tests the word game through its process-wide store, from the scoring of one guess to the ranked
// boards kept in leaderboard.json. WordGame puts the state, the settings and the reward hooks back
// before each test; set_game then starts a game and replaces its target, so that guesses have
// known results. Leaderboard works in a temporary home, loads the tallies from there and captures
// the printed progress. The scoring, word data and profanity tests need no fixture.
void bind_wordle(dispatch::Bindings&);
}

namespace corvane::wordle {
namespace {

using L = LetterState;

// The game's values as a new process holds them, taken before any test runs.
const WordleState kFreshState = *wordle_store().state.copy();
// Held by value, like the state above, so later changes to the store do not reach it.
const WordleSettings kFreshSettings = *wordle_store().settings.copy();

// One game, its settings and the reward hooks, as a new process has them.
class WordGame : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both values are replaced because a test may leave a running game or changed settings behind.
    // The random engine is not reset here, so a test that depends on its draws seeds it first.
    ASSERT_TRUE(wordle_store().state.replace(kFreshState));
    ASSERT_TRUE(wordle_store().settings.replace(kFreshSettings));
    // The binding test expects to find this hook empty at its start.
    eventsub::hooks().get_wordle_settings.reset();
    eventsub::hooks().reveal_wordle_letter.reset();
  }
};

// A running game with a known target.
void set_game(const std::string& target, std::uint64_t max_guesses = 6) {
  // The game is started first because a start takes its limit from the settings; values written
  // before it would be lost.
  ASSERT_TRUE(start_wordle_game());
  ASSERT_TRUE(wordle_store().state.with([&](WordleState& s) {
    s.target_word = target;
    s.max_guesses = max_guesses;
  }));
}

TEST(Scoring, RepeatedLettersServeExactMatchesFirst) {
  // The B in the third place is an exact match and uses one B of ABBEY. The first B takes the
  // other, so the fourth finds none left and is Absent.
  EXPECT_EQ(score_wordle_guess("BOBBY", "ABBEY"), (std::vector{L::Present, L::Absent, L::Correct, L::Absent, L::Correct}));
  // The last E matches exactly and uses up the only E of CRANE, so the two leading ones are
  // Absent.
  EXPECT_EQ(score_wordle_guess("EERIE", "CRANE"), (std::vector{L::Absent, L::Absent, L::Present, L::Absent, L::Correct}));
  // Case is ignored, and CRANE's single A serves the first A of the guess only.
  EXPECT_EQ(score_wordle_guess("alpha", "crane"), (std::vector{L::Present, L::Absent, L::Absent, L::Absent, L::Absent}));
}

TEST_F(WordGame, AGuessIsCheckedInOrder) {
  // Without a game even a good word is refused for that reason.
  EXPECT_EQ(submit_wordle_guess("crane", "amy").error(), "No game in progress");
  set_game("CRANE");
  // The rows follow the order of the checks: length, letters, profanity, word list. "HELLO!"
  // breaks both of the first two rules and gets the length message, which shows that length is
  // checked first.
  const struct {
    const char* word;
    const char* refusal;
  } cases[] = {
      {"HELLO!", "Word must be 5 letters"},
      {"HELL0", "Word must contain only letters"},
      {"HÉLO", "Word must contain only letters"},  // four letters in five bytes
      {"HÉLLO", "Word must be 5 letters"},  // five letters in six bytes
      {"BITCH", "Keep it clean! 🧼"},  // refused before the word list is asked
      {"ZZZZZ", "Not a valid word"},
  };
  for (const auto& c : cases) EXPECT_EQ(submit_wordle_guess(c.word, "amy").error(), c.refusal) << c.word;
  EXPECT_TRUE(wordle_store().state.copy()->guesses.empty());  // nothing changed
  auto guessed = submit_wordle_guess("trace", "amy");
  ASSERT_TRUE(guessed);
  // A guess is stored in upper case, however it was typed.
  EXPECT_EQ(guessed->guesses.at(0).word, "TRACE");
  // The target stays hidden while the game goes on.
  EXPECT_EQ(guessed->target_word, "");
}

TEST_F(WordGame, TheLimitEndsTheGameAndALastTurnWinStillWins) {
  for (std::uint64_t limit : {0u, 1u, 6u}) {
    set_game("CRANE", limit);
    // A limit of 0 acts like 1: the first wrong guess loses. With 6, five wrong guesses leave the
    // game in progress and the sixth ends it.
    const std::uint64_t wrong_to_lose = std::max<std::uint64_t>(limit, 1);
    for (std::uint64_t i = 1; i < wrong_to_lose; ++i)
      EXPECT_EQ(submit_wordle_guess("slate", "amy")->status, (GameStatus{status::InProgress{}})) << limit;
    auto lost = submit_wordle_guess("slate", "amy");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->status, (GameStatus{status::Lost{}})) << limit;
    // Once the game is over, the view shows the target.
    EXPECT_EQ(lost->target_word, "CRANE");
    EXPECT_EQ(lost->guesses.size(), wrong_to_lose);
    EXPECT_EQ(submit_wordle_guess("crane", "amy").error(), "No game in progress");
  }
  set_game("CRANE", 2);
  ASSERT_TRUE(submit_wordle_guess("slate", "amy"));
  // This is the second of two turns, so the win has to be judged before the limit.
  auto won = submit_wordle_guess("crane", "bob");
  EXPECT_EQ(won->status, (GameStatus{status::Won{"bob"}}));
  EXPECT_EQ(won->target_word, "CRANE");
}

TEST_F(WordGame, RevealsSkipCorrectLettersAndDrawEveryCandidate) {
  EXPECT_EQ(reveal_wordle_letter("amy").error(), "Reveal letter is not enabled");
  WordleSettings settings;
  settings.reveal_letter_enabled = true;
  ASSERT_TRUE(save_wordle_settings(settings));
  // With the setting on, the next check is for a running game, so the refusal changes.
  EXPECT_EQ(reveal_wordle_letter("amy").error(), "Game is not in progress");

  // A fixed seed makes the five draws the same on each run.
  set_wordle_random_engine(std::mt19937_64(7));
  set_game("CRANE");
  std::set<std::uint64_t> drawn;
  for (int i = 0; i < 5; ++i) {
    auto shown = reveal_wordle_letter("amy");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->target_word, "CRANE");  // the whole view
    // The newest reveal stands last. Five draws must fill the set with five different positions,
    // so a repeated position would fail below.
    drawn.insert(shown->revealed_positions.back());
  }
  EXPECT_EQ(drawn, (std::set<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(reveal_wordle_letter("amy").error(), "All letters have already been revealed or correctly guessed");

  set_game("CRANE");
  // CRATE against CRANE leaves only position 3 open, the N.
  ASSERT_TRUE(submit_wordle_guess("crate", "amy"));  // C, R, A and E correct
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    set_wordle_random_engine(std::mt19937_64(seed));
    // Puts position 3 back among the candidates; otherwise the second reveal would find nothing
    // left.
    ASSERT_TRUE(wordle_store().state.with([](WordleState& s) { s.revealed_positions.clear(); }));
    EXPECT_EQ(reveal_wordle_letter("amy")->revealed_positions, (std::vector<std::uint64_t>{3}));
  }

  // Over seeds, the first reveal of a fresh game reaches every position.
  std::set<std::uint64_t> first;
  // Stops once all five positions were seen. The bound of 200 seeds ends the loop if a position
  // can never be drawn, and the size check then fails.
  for (std::uint64_t seed = 0; seed < 200 && first.size() < 5; ++seed) {
    set_wordle_random_engine(std::mt19937_64(seed));
    set_game("CRANE");
    first.insert(reveal_wordle_letter("amy")->revealed_positions.at(0));
  }
  EXPECT_EQ(first.size(), 5u);
}

TEST_F(WordGame, GuardedAndWholeViews) {
  auto fresh = get_wordle_state();
  ASSERT_TRUE(fresh);
  // Fixes the names and order of the fields, and that a status without data is written as a plain
  // string.
  EXPECT_EQ(records::write_compact(*fresh),
            R"({"target_word":"","guesses":[],"max_guesses":6,"status":"NotStarted","game_number":0,"revealed_positions":[]})");
  auto first = start_wordle_game();
  EXPECT_EQ(first->target_word, "");
  EXPECT_EQ(first->game_number, 1u);
  EXPECT_EQ(start_wordle_game()->game_number, 2u);
  // Read from the store itself, because the view handed out by the start has the target blanked.
  const auto target = wordle_store().state.copy()->target_word;
  EXPECT_EQ(get_wordle_state()->target_word, "");
  auto ended = end_wordle_game();
  // Ending a game returns its target once; the next state query below hides it again.
  EXPECT_EQ(ended->target_word, target);
  // A game that is ended by hand counts neither as lost nor as won.
  EXPECT_EQ(ended->status, (GameStatus{status::NotStarted{}}));
  EXPECT_EQ(get_wordle_state()->target_word, "");
}

TEST_F(WordGame, TheRevealRewardReachesTheGameOnceBound) {
  EXPECT_FALSE(eventsub::hooks().get_wordle_settings());
  dispatch::Bindings b;
  // Binding the commands also fills the two reward hooks, which were empty until here.
  commands::bind_wordle(b);
  auto& rewards = eventsub::hooks();
  EXPECT_EQ(*rewards.get_wordle_settings(), default_wordle_settings());
  // An error from the game comes back through the hook unchanged.
  EXPECT_EQ(rewards.reveal_wordle_letter("amy").error(), "Reveal letter is not enabled");
  WordleSettings settings;
  settings.reveal_letter_enabled = true;
  ASSERT_TRUE(save_wordle_settings(settings));
  set_game("CRANE");
  EXPECT_TRUE(rewards.reveal_wordle_letter("amy"));
  EXPECT_EQ(get_wordle_state()->revealed_positions.size(), 1u);
}

TEST_F(WordGame, SavedSettingsApplyFromTheNextStart) {
  set_game("CRANE");
  WordleSettings settings;
  settings.max_guesses = 3;
  ASSERT_TRUE(save_wordle_settings(settings));
  // The running game keeps the limit it started with, and only the next start takes the new 3.
  EXPECT_EQ(get_wordle_state()->max_guesses, 6u);
  EXPECT_EQ(start_wordle_game()->max_guesses, 3u);
  EXPECT_EQ(*get_wordle_settings(), settings);
}

// A numeral in the standard subtractive form, 1 to 3999.
bool is_roman_numeral(const std::string& w) {
  // The groups stand for thousands, hundreds, tens and units. For "xviii" the tens take "x" and
  // the units "viii". For "civic" the hundreds take "c" and the units "iv", which leaves "ic"
  // over, so there is no match.
  static const std::regex numeral("m{0,3}(cm|cd|d?c{0,3})(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})");
  // Each group may be empty, so the pattern alone would accept an empty string.
  return !w.empty() && std::regex_match(w, numeral);
}

TEST(WordData, TheNumeralCheckKnowsWordsFromNumerals) {
  for (const char* numeral : {"xviii", "clvii", "xxxiv", "mcmxc", "lxvii"})
    EXPECT_TRUE(is_roman_numeral(numeral)) << numeral;
  // These words use only numeral letters, so a check of the letters alone would wrongly take them
  // for numerals.
  for (const char* word : {"civic", "civil", "livid", "mimic", "vivid"}) EXPECT_FALSE(is_roman_numeral(word)) << word;
}

// The list's source: dictionary words of five lower-case letters, without
// plural and past forms (nothing ending in s or ed), numerals or profanity.
TEST(WordData, EveryEntryIsADistinctCleanFiveLetterWord) {
  const auto& list = WORD_LIST();
  EXPECT_GE(list.size(), 2000u);
  std::set<std::string> seen;
  for (const auto& w : list) {
    EXPECT_EQ(w.size(), 5u) << w;
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
    // The insert reports false for a word that is already in the set.
    EXPECT_TRUE(seen.insert(w).second) << "twice: " << w;
    EXPECT_FALSE(is_roman_numeral(w)) << "a numeral: " << w;
    // The rule goes by spelling alone, so a singular such as "grass" may not be listed either.
    EXPECT_FALSE(w.ends_with("s") || w.ends_with("ed")) << "a plural or past form: " << w;
    EXPECT_FALSE(check_profanity(w)) << w;
    // Guesses are kept in upper case, so that form is checked as well.
    EXPECT_FALSE(check_profanity(text::to_upper(w))) << w;
  }
  // Equal sizes mean that no entry was lost or merged on the way into the lookup set.
  EXPECT_EQ(VALID_WORDS().size(), list.size());
  EXPECT_TRUE(word_text().ends_with("\r\n"));
  EXPECT_TRUE(VALID_WORDS().contains("crane"));
  // Entries hold no trailing blank, and a lookup does not trim what it is given.
  EXPECT_FALSE(VALID_WORDS().contains("crane "));
}

TEST(WordData, TheParseDropsLineEndsAndEmptyLines) {
  // Covers both kinds of line end, an empty line, surrounding blanks, capitals and a last line
  // without a line end.
  EXPECT_EQ(parse_word_text("Crane\r\n\r\n  slate \nTRACE"), (std::vector<std::string>{"crane", "slate", "trace"}));
}

TEST(Profanity, PlaceholderLists) {
  // Words of the first list must match the whole text, so "biotas" passes, while those of the
  // second match anywhere, as in "azork". Look-alike signs count as letters, such as 8 for B or $
  // for S, but 2, 6 and 9 do not stand for Z, B and G.
  const ProfanityLists lists{{"biota", "seats"}, {"zork", "qux", "bogs"}};
  const struct {
    const char* text;
    bool profane;
  } cases[] = {
      {"BiOtA", true},  {"B1OTA", true},  {"B!OTA", true},  {"BI0TA", true},  {"BIO7A", true}, {"BIO+A", true},
      {"BIOT4", true},  {"BIOT@", true},  {"8IOTA", true},  {"5EATS", true},  {"$EATS", true}, {"S3ATS", true},
      {"zorka", true},  {"azork", true},  {"aquxa", true},  {"QUXES", true},  {"z0rka", true}, {"Z0RK!", true},
      {"2orka", false}, {"bo9sy", false}, {"6ogsy", false}, {"biotas", false}, {"hello", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_profanity(c.text, lists), c.profane) << c.text;
}

class Leaderboard : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    // Has to come first, since the load below must read from the temporary home.
    TempHome::SetUp();
    // The tallies as a process reads them at first use, from this test's home.
    auto stored = settings::load_leaderboard();
    // The tallies live in the process-wide store, so counts from an earlier test would otherwise
    // remain.
    ASSERT_TRUE(wordle_store().wins().replace(stored.wins));
    ASSERT_TRUE(wordle_store().losses().replace(stored.losses));
    progress = std::tmpfile();
    log::set_progress_stream(progress);
  }
  void TearDown() override {
    // The stream is put back before the file is closed, so that nothing is printed to a closed
    // file.
    log::set_progress_stream(stdout);
    std::fclose(progress);
    TempHome::TearDown();
  }
  std::string printed() {
    std::fflush(progress);
    // Each call reads from the beginning, so a later call returns the earlier output too. Reading
    // ends at the end of the file, where further output is appended.
    std::rewind(progress);
    std::stringstream out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, progress)) out.write(buf, static_cast<std::streamsize>(n));
    return out.str();
  }
  std::FILE* progress = nullptr;
};

TEST_F(Leaderboard, NamesCountWithoutRegardToCase) {
  EXPECT_EQ(record_wordle_win("Alice"), 1u);
  EXPECT_EQ(record_wordle_win("alice"), 2u);
  // The numbers are the wins and then the rank: both spellings add to one entry, kept in lower
  // case.
  EXPECT_EQ(*get_leaderboard(), (std::vector<LeaderboardEntry>{{"alice", 2, 1}}));
  EXPECT_TRUE(get_loser_board()->empty());
  const auto out = printed();
  // The message keeps the spelling of the call, unlike the stored name.
  EXPECT_NE(out.find("🏆 Alice now has 1 win(s)!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("🏆 alice now has 2 win(s)!\n"), std::string::npos) << out;
  EXPECT_EQ(record_wordle_loss("Bob"), 1u);
  EXPECT_NE(printed().find("💀 Bob now has 1 loss(es)!\n"), std::string::npos);
  EXPECT_EQ(*get_loser_board(), (std::vector<LoserBoardEntry>{{"bob", 1, 1}}));
  auto stored = records::read_text<settings::LeaderboardData>(slurp(home_file("leaderboard.json")));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->wins, (Counts{{"alice", 2}}));
  EXPECT_EQ(stored->losses, (Counts{{"bob", 1}}));
}

TEST_F(Leaderboard, TenRowsRankedByCountThenName) {
  // Name i gets i / 2 + 1 wins, so kim and jo have 1 and al and zed have 6. Equal counts are
  // ordered by name, which puts bea before cat although cat was recorded first. Twelve names
  // compete for ten rows, and kim and jo drop out.
  const char* names[] = {"kim", "jo", "ian", "hal", "gus", "fay", "eve", "dan", "cat", "bea", "al", "zed"};
  for (int i = 0; i < 12; ++i)
    for (int n = 0; n <= i / 2; ++n) record_wordle_win(names[i]);  // counts 1,1,2,2,...,6,6
  auto board = get_leaderboard();
  ASSERT_TRUE(board);
  ASSERT_EQ(board->size(), 10u);
  const std::vector<std::string> order = {"al", "zed", "bea", "cat", "dan", "eve", "fay", "gus", "hal", "ian"};
  for (std::size_t i = 0; i < 10; ++i) {
    // Ranks run from 1 to 10 without gaps; players with equal counts do not share one.
    EXPECT_EQ((*board)[i].rank, i + 1);
    EXPECT_EQ((*board)[i].user_name, order[i]);
  }
  EXPECT_EQ((*board)[0].wins, 6u);
}

TEST_F(Leaderboard, AFileWithoutWinsIsUnreadableAndSetAsideByTheNextWin) {
  std::filesystem::create_directories(home / ".corvane");
  const std::string only_losses = R"({"losses": {"bob": 4}})";
  std::ofstream(home_file("leaderboard.json")) << only_losses;
  EXPECT_TRUE(get_leaderboard()->empty());
  EXPECT_TRUE(get_loser_board()->empty());
  EXPECT_EQ(record_wordle_win("amy"), 1u);
  // The unreadable file is kept under a new name with its content unchanged.
  EXPECT_EQ(slurp(home_file("leaderboard.json.bad")), only_losses);
  auto stored = records::read_text<settings::LeaderboardData>(slurp(home_file("leaderboard.json")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->wins, (Counts{{"amy", 1}}));
  // Bob's 4 losses are not carried over into the new file; they remain only in the one set aside.
  EXPECT_TRUE(stored->losses.empty());
}

}  // namespace
}  // namespace corvane::wordle
