// The chess commands, the overlay's chess sources and the two chess rewards.
#include "commands/chess/game.hpp"
#include "commands/eventsub/hooks.hpp"
#include "commands/overlay_server/sources.hpp"
#include "dispatch/bindings.hpp"
#include "rules/triggers.hpp"

namespace corvane::commands {

// Chat commands, overlay and rewards get their own entries here, and they all end in the same
// functions of the chess namespace, so a rule changed there holds for each of them.
void bind_chess(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace c = chess;
  using Text = std::string;

  b.sync("start_chess_game", c::start_chess_game);
  // submit_chess_move is overloaded, so its bare name would be ambiguous here; the lambda picks
  // the form that answers with plain text.
  b.sync(
      "submit_chess_move", [](const Text& notation, const Text& user) { return c::submit_chess_move(notation, user); },
      arg<Text>("moveNotation"), arg<Text>("userName"));
  b.sync("end_chess_game", c::end_chess_game);
  b.sync("get_chess_state", c::get_chess_state);
  b.sync(
      "undo_chess_move", [](const Text& user) { return c::undo_chess_move(user); }, arg<Text>("userName"));
  b.sync(
      "flip_chess_board", [](const Text& user) { return c::flip_chess_board(user); }, arg<Text>("userName"));
  b.sync("get_chess_settings", c::get_chess_settings);
  b.sync("save_chess_settings", c::save_chess_settings, arg<c::ChessSettings>("settings"));

  // The settings are read again on each call, so a renamed trigger shows up without a new
  // registration; "!move" is reported when they can't be read.
  rules::answer_in_chat("chess", [] {
    auto settings = c::get_chess_settings();
    return std::vector<rules::TriggerInUse>{{.trigger = settings ? settings->trigger_command : "!move",
                                             .owner = "Chat Chess", .description = "Make a chess move", .group = "Games"}};
  });

  overlay_server::sources().chess_state.install([] { return c::get_chess_state(); });
  overlay_server::sources().chess_settings.install([] { return c::get_chess_settings(); });

  auto& rewards = eventsub::hooks();
  rewards.get_chess_settings.install([] { return c::get_chess_settings(); });
  rewards.undo_chess_move.install([](const Text& user) -> eventsub::VoidResult {
    auto undone = c::undo_chess_move(user);
    if (!undone) return std::unexpected(std::move(undone.error()));
    return {};
  });
  // The reward takes the flip that answers from the change in memory, while the command above
  // replies with the outcome of the file write.
  rewards.flip_chess_board.install([](const Text& user) -> eventsub::VoidResult {
    auto flipped = c::flip_chess_board_now(user);
    if (!flipped) return std::unexpected(std::move(flipped.error()));
    return {};
  });
}

}  // namespace corvane::commands
