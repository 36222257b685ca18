/*
 * Holds the process-wide table of callbacks through which redemption handling reaches chess, the
 * word game, automations and event hooks. Its initial entries report a feature as unavailable or
 * do nothing, so without replacements a reward passes the chess, word game and automation branches
 * and ends in a hook call that succeeds.
 */
#include "commands/eventsub/hooks.hpp"

namespace corvane::eventsub {
namespace {

boost::asio::awaitable<VoidResult> automations_unavailable(std::string) {
  co_return std::unexpected(std::string("Automations are not available"));
}

// Answers success, so the caller logs no hook failure while no hooks are installed.
boost::asio::awaitable<VoidResult> no_event_hooks(event_hooks::EventType, event_hooks::HookEventData) {
  co_return VoidResult{};
}

}  // namespace

// Returns a mutable reference, so a replaced entry serves the calls made after it.
EventSubHooks& hooks() {
  static EventSubHooks* h = new EventSubHooks{
      .get_chess_settings = {[]() -> std::expected<chess::ChessSettings, std::string> {
        return std::unexpected(std::string("Chess is unavailable"));
      }},
      .undo_chess_move = {[](const std::string&) -> VoidResult {
        return std::unexpected(std::string("Chess is unavailable"));
      }},
      .flip_chess_board = {[](const std::string&) -> VoidResult {
        return std::unexpected(std::string("Chess is unavailable"));
      }},
      .get_wordle_settings = {[]() -> std::expected<wordle::WordleSettings, std::string> {
        return std::unexpected(std::string("The word game is unavailable"));
      }},
      .reveal_wordle_letter = {[](const std::string&) -> VoidResult {
        return std::unexpected(std::string("The word game is unavailable"));
      }},
      .get_automation_for_reward = {[](const std::string&) -> std::optional<std::string> { return std::nullopt; }},
      .execute_automation = {[](std::string id) { return automations_unavailable(std::move(id)); }},
      .trigger_event_hooks = {[](event_hooks::EventType t, event_hooks::HookEventData d) {
        return no_event_hooks(t, std::move(d));
      }},
  };
  return *h;
}

}  // namespace corvane::eventsub
