#pragma once
// Scene-switch redemptions: the queue with approval, the active switch, the
// master scene the timed switches return to, the history
// (redemption_history.json) and the one queue processor; the commands of
// the Channel Points view and the one-off switch of a handed-over redemption.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/twitch/redemption_queue_records.hpp"
#include "commands/twitch/helix.hpp"
#include "state/app_state.hpp"

namespace corvane::twitch {

// Files the redemption of a configured reward: queued (and the processor
// started) or held for approval. Answers the target scene.
boost::asio::awaitable<std::expected<std::string, std::string>> process_scene_switch_internal(
    std::string redemption_id, std::string reward_id, std::string user_name, std::optional<std::string> user_input);
// Starts the processor unless one runs.
void start_queue_processor();

// redemption_history.json, newest first.
std::vector<QueuedSceneSwitch> load_redemption_history();
void save_redemption_history(const std::vector<QueuedSceneSwitch>& history);

// Commands.
boost::asio::awaitable<SceneSwitchQueueStatus> get_scene_switch_queue_status();
// Approve sends FULFILLED and reject CANCELED to Twitch; a Helix failure is
// logged and the local step stands.
Task<void> approve_scene_switch(AppState& state, std::string queue_id);
Task<void> reject_scene_switch(AppState& state, std::string queue_id);
boost::asio::awaitable<void> skip_scene_switch();
boost::asio::awaitable<void> clear_scene_switch_queue();
boost::asio::awaitable<void> set_master_obs_scene(std::string scene_name);
// Switches at once, without the queue; answers the target scene.
Task<std::string> process_scene_switch_redemption(AppState& state, std::string redemption_id, std::string reward_id,
                                                  std::optional<std::string> user_input);

// Forgets every value of the queue (a restart, for tests); waits for no processor.
void reset_scene_switch_state();
// True while a processor task runs.
bool scene_queue_processor_running();

}  // namespace corvane::twitch
