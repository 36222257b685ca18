#pragma once
// The word game's records: its settings (the argument of save_wordle_settings),
// the game state with its guesses, and the rows of the two ranked boards built
// from leaderboard.json (settings::LeaderboardData).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "commands/settings/records.hpp"
#include "records/codec.hpp"

namespace corvane::wordle {

namespace records = corvane::records;

// The initial values are the settings the game starts with; of them only the
// reveal-letter reward's switch and id also stand in for absent keys.
struct WordleSettings {
  std::string trigger_command = "!guess";
  std::uint64_t word_length = 5;
  std::uint64_t max_guesses = 6;
  std::uint32_t winner_points = 100;
  bool auto_new_game = true;
  std::uint32_t cooldown_seconds = 30;
  std::string green_color = "#538d4e";   // a letter in the right place
  std::string yellow_color = "#b59f3b";  // a letter elsewhere in the word
  std::string gray_color = "#3a3a3c";    // a letter not in the word
  bool enabled = true;
  bool reveal_letter_enabled = false;
  std::optional<std::string> reveal_letter_reward_id;
  bool operator==(const WordleSettings&) const = default;
};
inline WordleSettings default_wordle_settings() { return {}; }
inline auto json_mapping(records::tag<WordleSettings>) {
  using namespace records::declare;
  using S = WordleSettings;
  return record<S>("WordleSettings", key_style::snake_case, field("trigger_command", &S::trigger_command),
                   field("word_length", &S::word_length), field("max_guesses", &S::max_guesses),
                   field("winner_points", &S::winner_points), field("auto_new_game", &S::auto_new_game),
                   field("cooldown_seconds", &S::cooldown_seconds), field("green_color", &S::green_color),
                   field("yellow_color", &S::yellow_color), field("gray_color", &S::gray_color),
                   field("enabled", &S::enabled),
                   field("reveal_letter_enabled", &S::reveal_letter_enabled, default_init),
                   field("reveal_letter_reward_id", &S::reveal_letter_reward_id, default_none));
}

enum class LetterState { Correct, Present, Absent };
inline auto json_mapping(records::tag<LetterState>) {
  return records::declare::unit_enum<LetterState>(
      "LetterState",
      {{LetterState::Correct, "Correct"}, {LetterState::Present, "Present"}, {LetterState::Absent, "Absent"}});
}

namespace status {
struct NotStarted {
  bool operator==(const NotStarted&) const = default;
};
struct InProgress {
  bool operator==(const InProgress&) const = default;
};
struct Won {
  std::string winner;  // the winning guesser's user name
  bool operator==(const Won&) const = default;
};
struct Lost {
  bool operator==(const Lost&) const = default;
};
}  // namespace status

using GameStatus = std::variant<status::NotStarted, status::InProgress, status::Won, status::Lost>;

namespace status {
inline auto json_mapping(records::tag<GameStatus>) {
  using namespace records::declare;
  return tagged<GameStatus>("GameStatus", alt<NotStarted>("NotStarted"), alt<InProgress>("InProgress"),
                            alt<Won>("Won", field("winner", &Won::winner)), alt<Lost>("Lost"));
}
}  // namespace status

// The form log lines show: "Lost", "Won { winner: \"amy\" }".
inline std::string log_name(const GameStatus& s) {
  if (const auto* w = std::get_if<status::Won>(&s)) return "Won { winner: " + records::debug_quoted(w->winner) + " }";
  return records::write_value(s).get<std::string>();
}

struct WordleGuess {
  std::string word;
  std::vector<LetterState> feedback;  // one per letter, in letter order
  std::string user_name;
  bool operator==(const WordleGuess&) const = default;
};
inline auto json_mapping(records::tag<WordleGuess>) {
  using namespace records::declare;
  using G = WordleGuess;
  return record<G>("WordleGuess", key_style::snake_case, field("word", &G::word), field("feedback", &G::feedback),
                   field("user_name", &G::user_name));
}

struct WordleState {
  std::string target_word;
  std::vector<WordleGuess> guesses;  // oldest first
  std::uint64_t max_guesses = 0;
  GameStatus status;
  std::uint32_t game_number = 0;
  std::vector<std::uint64_t> revealed_positions;  // letter positions from 0
  bool operator==(const WordleState&) const = default;
};
inline auto json_mapping(records::tag<WordleState>) {
  using namespace records::declare;
  using S = WordleState;
  return record<S>("WordleState", key_style::snake_case, field("target_word", &S::target_word),
                   field("guesses", &S::guesses), field("max_guesses", &S::max_guesses), field("status", &S::status),
                   field("game_number", &S::game_number), field("revealed_positions", &S::revealed_positions));
}

struct LeaderboardEntry {
  std::string user_name;
  std::uint32_t wins = 0;
  std::uint32_t rank = 0;
  bool operator==(const LeaderboardEntry&) const = default;
};
inline auto json_mapping(records::tag<LeaderboardEntry>) {
  using namespace records::declare;
  using E = LeaderboardEntry;
  return record<E>("LeaderboardEntry", key_style::snake_case, field("user_name", &E::user_name),
                   field("wins", &E::wins), field("rank", &E::rank));
}

struct LoserBoardEntry {
  std::string user_name;
  std::uint32_t losses = 0;
  std::uint32_t rank = 0;
  bool operator==(const LoserBoardEntry&) const = default;
};
inline auto json_mapping(records::tag<LoserBoardEntry>) {
  using namespace records::declare;
  using E = LoserBoardEntry;
  return record<E>("LoserBoardEntry", key_style::snake_case, field("user_name", &E::user_name),
                   field("losses", &E::losses), field("rank", &E::rank));
}

inline constexpr std::size_t kBoardRows = 10;

// The highest counts first, cut to ten rows ranked 1, 2, 3, ...; equal counts
// get consecutive ranks by name, so a board does not reshuffle between polls.
template <class Entry>
std::vector<Entry> ranked_rows(const std::unordered_map<std::string, std::uint32_t>& counts,
                               std::uint32_t Entry::*count) {
  std::vector<Entry> rows;
  rows.reserve(counts.size());
  for (const auto& [name, n] : counts) {
    Entry row{};
    row.user_name = name;
    row.*count = n;
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [&](const Entry& a, const Entry& b) {
    return a.*count != b.*count ? a.*count > b.*count : a.user_name < b.user_name;
  });
  if (rows.size() > kBoardRows) rows.resize(kBoardRows);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].rank = static_cast<std::uint32_t>(i + 1);
  return rows;
}

inline std::vector<LeaderboardEntry> leaderboard_rows(const settings::LeaderboardData& data) {
  return ranked_rows(data.wins, &LeaderboardEntry::wins);
}
inline std::vector<LoserBoardEntry> loser_board_rows(const settings::LeaderboardData& data) {
  return ranked_rows(data.losses, &LoserBoardEntry::losses);
}

}  // namespace corvane::wordle
