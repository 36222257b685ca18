// The win and loss tallies: two maps, each read from leaderboard.json at its
// first use, saved together after every recorded result.
#include <fmt/format.h>

#include "log/log.hpp"
#include "commands/settings/small_files.hpp"
#include "commands/wordle/game.hpp"
#include "storage/folders.hpp"
#include "storage/writer.hpp"
#include "text/unicode.hpp"
#include "log/print.hpp"

namespace corvane::wordle {
namespace {

enum class Tally { Wins, Losses };

// Both locks, wins first, held until the save is queued, so two results
// never interleave their saves and the file always holds a matching pair.
// The save is handed over whichever road records the result: no road waits
// for the disk with both locks held.
std::uint32_t record(Tally tally, std::string_view user_name) {
  auto& store = wordle_store();
  auto counted = store.wins().with([&](Counts& wins) {
    return store.losses().with([&](Counts& losses) {
      const std::string key = text::to_lower(user_name);
      const bool win = tally == Tally::Wins;
      const std::uint32_t n = ++(win ? wins : losses)[key];
      const std::string shown = log::outside_text(user_name);
      log::print_progress(win ? fmt::format("🏆 {} now has {} win(s)!", shown, n)
                                  : fmt::format("💀 {} now has {} loss(es)!", shown, n));
      const auto told = [](const std::string& error) {
        log::print_progress(fmt::format("⚠️ Failed to save leaderboard: {}", error));
      };
      storage::hand_over(settings::save_leaderboard({wins, losses}), told);
      return n;
    });
  });
  if (counted && *counted) return **counted;
  log::module("wordle")->warn("Could not record a result for {}: {}", log::outside(user_name),
                              counted ? counted->error() : counted.error());
  return 0;
}

}  // namespace

state::Locked<Counts>& WordleGameStore::wins() {
  static state::Locked<Counts> counts(settings::load_leaderboard().wins);
  return counts;
}

state::Locked<Counts>& WordleGameStore::losses() {
  static state::Locked<Counts> counts(settings::load_leaderboard().losses);
  return counts;
}

std::uint32_t record_wordle_win(std::string_view user_name) { return record(Tally::Wins, user_name); }
std::uint32_t record_wordle_loss(std::string_view user_name) { return record(Tally::Losses, user_name); }

std::expected<std::vector<LeaderboardEntry>, std::string> get_leaderboard() {
  return wordle_store().wins().with([](Counts& wins) { return ranked_rows(wins, &LeaderboardEntry::wins); });
}

std::expected<std::vector<LoserBoardEntry>, std::string> get_loser_board() {
  return wordle_store().losses().with([](Counts& losses) { return ranked_rows(losses, &LoserBoardEntry::losses); });
}

}  // namespace corvane::wordle
