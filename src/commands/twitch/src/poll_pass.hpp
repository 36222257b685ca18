#pragma once
// What the reward poll passes (scene switch, smart home, text to speech) share.
#include <array>
#include <string_view>

#include "commands/twitch/channel_points.hpp"
#include "commands/twitch/redemption_polls.hpp"

namespace corvane::twitch {

// Every pass lists both statuses.
inline constexpr std::array<std::string_view, 2> kPollStatuses = {kUnfulfilled, kFulfilled};

// Whose pass it is: a command's (with its state) or the loop's.
struct Road {
  AppState* state = nullptr;  // the command's; nullptr for the loop
  PollCredentials credentials;
  bool command() const { return state != nullptr; }
};

}  // namespace corvane::twitch
