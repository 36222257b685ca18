#pragma once
// What the EventSub handling needs from features built elsewhere: the chess
// and word-game rewards, the automation mapped to a reward and the event
// hooks. Each answers "not configured" until its feature installs its own.
// Coroutine hooks take a plain function returning a coroutine that takes its
// values by value (see late_hooks::Hook).
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/late_hooks.hpp"
#include "commands/chess/records.hpp"
#include "commands/event_hooks/records.hpp"
#include "commands/wordle/records.hpp"

namespace corvane::eventsub {

using VoidResult = std::expected<void, std::string>;

struct EventSubHooks {
  // Chess rewards. The settings reader fails while chess is unavailable, and
  // a failing reader makes the road go on with the next feature.
  late_hooks::Hook<std::expected<chess::ChessSettings, std::string>()> get_chess_settings;
  late_hooks::Hook<VoidResult(const std::string& user_name)> undo_chess_move;
  late_hooks::Hook<VoidResult(const std::string& user_name)> flip_chess_board;

  // The word game's reveal-letter reward.
  late_hooks::Hook<std::expected<wordle::WordleSettings, std::string>()> get_wordle_settings;
  late_hooks::Hook<VoidResult(const std::string& user_name)> reveal_wordle_letter;

  // Automations: the id mapped to a reward (none without a mapping), and a run
  // that ends when the automation has.
  late_hooks::Hook<std::optional<std::string>(const std::string& reward_id)> get_automation_for_reward;
  late_hooks::Hook<boost::asio::awaitable<VoidResult>(std::string automation_id)> execute_automation;

  // The event hooks for a stream event, ending after the matching hooks ran.
  late_hooks::Hook<boost::asio::awaitable<VoidResult>(event_hooks::EventType, event_hooks::HookEventData)>
      trigger_event_hooks;
};

EventSubHooks& hooks();

}  // namespace corvane::eventsub
