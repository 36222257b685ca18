// The word-game and board commands, the overlay's word-game sources and the
// reveal-letter reward.
#include "commands/eventsub/hooks.hpp"
#include "commands/overlay_server/sources.hpp"
#include "commands/wordle/game.hpp"
#include "dispatch/bindings.hpp"
#include "rules/triggers.hpp"

namespace corvane::commands {

// Connects the game functions to their callers: named commands, overlay sources, the chat trigger
// list and the reward hooks. All of these reach the one game in wordle_store, so a guess made by
// command shows up in the overlay's next read.
void bind_wordle(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace w = wordle;
  using Text = std::string;

  b.sync("start_wordle_game", w::start_wordle_game);
  // The argument names are part of the command's interface: callers send userName, not the C++
  // parameter name.
  b.sync(
      "submit_wordle_guess", [](const Text& word, const Text& user) { return w::submit_wordle_guess(word, user); },
      arg<Text>("word"), arg<Text>("userName"));
  b.sync(
      "reveal_wordle_letter", [](const Text& user) { return w::reveal_wordle_letter(user); }, arg<Text>("userName"));
  b.sync("end_wordle_game", w::end_wordle_game);
  b.sync("get_wordle_state", w::get_wordle_state);
  b.sync("get_wordle_settings", w::get_wordle_settings);
  b.sync("save_wordle_settings", w::save_wordle_settings, arg<w::WordleSettings>("settings"));
  b.sync("get_leaderboard", w::get_leaderboard);
  b.sync("get_loser_board", w::get_loser_board);

  auto& s = overlay_server::sources();
  // The overlay gets the guarded state, so it does not receive the target word while a game is
  // running.
  s.wordle_state.install([] { return w::get_wordle_state(); });
  s.leaderboard.install([] { return w::get_leaderboard(); });
  s.loser_board.install([] { return w::get_loser_board(); });

  rules::answer_in_chat("word", [] {
    // The settings are read each time the list is asked for, so a saved trigger shows without
    // binding again. The default trigger stands in when they cannot be read.
    auto settings = w::get_wordle_settings();
    return std::vector<rules::TriggerInUse>{{.trigger = settings ? settings->trigger_command : "!guess",
                                             .owner = "Ruru Vudo", .description = "Ruru Vudo guess", .group = "Games"}};
  });

  auto& rewards = eventsub::hooks();
  rewards.get_wordle_settings.install([] { return w::get_wordle_settings(); });
  rewards.reveal_wordle_letter.install([](const Text& user) -> eventsub::VoidResult {
    auto shown = w::reveal_wordle_letter(user);
    // The hook passes on only success or the refusal text, and the revealed game state is dropped
    // here.
    if (!shown) return std::unexpected(std::move(shown.error()));
    return {};
  });
}

}  // namespace corvane::commands
