#pragma once
// The scene-switch and smart-home redemption polls: the commands and the
// background loop's two kinds (registered ahead of text-to-speech).
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/twitch/helix.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "state/app_state.hpp"

namespace corvane::twitch {

// The ids the scene-switch polls took up; the file
// processed_scene_switch_redemptions.json keeps the 1000 newest.
ProcessedIds& scene_switch_processed_ids();

// Answer the scenes handed over in this pass, in order.
Task<std::vector<std::string>> poll_scene_switch_redemptions(AppState& state);
Task<std::vector<std::string>> poll_smart_home_redemptions(AppState& state);

boost::asio::awaitable<void> background_scene_switch_poll(PollCredentials credentials);
boost::asio::awaitable<void> background_smart_home_poll(PollCredentials credentials);

}  // namespace corvane::twitch
