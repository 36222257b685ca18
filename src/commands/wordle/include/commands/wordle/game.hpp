#pragma once
// The word game "Ruru Vudo": one game at a time with its settings (both in
// memory only), the seven game commands, the scoring, and the win and loss
// tallies kept in leaderboard.json with their two ranked boards.
#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/wordle/records.hpp"
#include "state/locked.hpp"

namespace corvane::wordle {

using Counts = std::unordered_map<std::string, std::uint32_t>;

// The process-wide values, each behind its own lock and created on first use.
// Lock order: settings before state; wins before losses.
struct WordleGameStore {
  state::Locked<WordleState> state;
  state::Locked<WordleSettings> settings;
  state::Locked<Counts>& wins();    // read from leaderboard.json at first use
  state::Locked<Counts>& losses();  // likewise, separately
};
WordleGameStore& wordle_store();

// The draws of targets and revealed letters (tests seed it).
void set_wordle_random_engine(std::mt19937_64 engine);

// The state with target_word "" while the game is not won or lost.
WordleState guarded_view(const WordleState& state);

std::expected<WordleState, std::string> start_wordle_game();
std::expected<WordleState, std::string> submit_wordle_guess(std::string_view word, std::string_view user_name);
std::expected<WordleState, std::string> reveal_wordle_letter(std::string_view user_name);
std::expected<WordleState, std::string> end_wordle_game();
std::expected<WordleState, std::string> get_wordle_state();
std::expected<WordleSettings, std::string> get_wordle_settings();
std::expected<void, std::string> save_wordle_settings(WordleSettings settings);

// One mark per character of the guess; exact matches are served first.
std::vector<LetterState> score_wordle_guess(std::string_view guess, std::string_view target);

// The viewer's new count; saved to leaderboard.json under both locks.
std::uint32_t record_wordle_win(std::string_view user_name);
std::uint32_t record_wordle_loss(std::string_view user_name);
std::expected<std::vector<LeaderboardEntry>, std::string> get_leaderboard();
std::expected<std::vector<LoserBoardEntry>, std::string> get_loser_board();

}  // namespace corvane::wordle
