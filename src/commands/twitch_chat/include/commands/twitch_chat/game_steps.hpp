#pragma once
// The listener's two game steps: Ruru Vudo guesses (trigger of the word
// game's settings) and chess moves (trigger of the chess settings).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/twitch_chat/hooks.hpp"

namespace corvane::twitch_chat {

struct GameStepTimings {
  // Whole seconds since the Unix epoch, for the guess cooldown.
  std::function<std::uint64_t()> now_seconds;
  // Between a finished word game and the next one.
  std::chrono::milliseconds new_game_pause{3000};
};
void set_game_step_timings(GameStepTimings timings);  // an empty clock means the system clock

boost::asio::awaitable<StepOutcome> ruru_vudo_step(IrcChatMessage message, std::string lowered);
boost::asio::awaitable<StepOutcome> chess_step(IrcChatMessage message, std::string lowered);

// The guess after the trigger: cooldown, submission, replies, results; a
// finished game starts the next one on a task of its own, after the pause.
// False when the cooldown refused it before submission.
bool handle_wordle_guess(const std::string& guess, const std::string& username);
void announce_leaderboard();
void announce_loser_board();

// Puts both steps and the two word-game hooks in place.
void install_game_steps();

}  // namespace corvane::twitch_chat
