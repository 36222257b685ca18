#pragma once
// Smart-home redemptions: a Hue scene recalled for good (it becomes the
// master Hue scene) or for a while (a stack entry whose expiry gives way to
// the scene it replaced), their history (smart_home_history.json) and the
// ids the polls took up (processed_smart_home_redemptions.json).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/twitch/helix.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/redemption_queue_records.hpp"
#include "state/app_state.hpp"

namespace corvane::twitch {

using HueScenePair = std::pair<std::string, std::string>;  // scene id, group id

std::optional<HueScenePair> get_master_hue_scene();
// Recalls a scene on the bridge saved in hue_config.json; an empty group is "0".
boost::asio::awaitable<std::expected<void, std::string>> activate_hue_scene_for_redemption(std::string scene_id,
                                                                                         std::string group_id);
// The poll's and the loop's road; answers the scene id recalled.
boost::asio::awaitable<std::expected<std::string, std::string>> process_smart_home_redemption_internal(
    std::string redemption_id, std::string reward_id, std::string user_name, std::optional<std::string> user_input);

std::vector<SceneChangeHistoryEntry> load_smart_home_history();
void save_smart_home_history(const std::vector<SceneChangeHistoryEntry>& history);

// The ids the smart-home polls took up; the file holds the 1000 newest.
ProcessedIds& processed_smart_home_redemptions();
std::vector<std::string> load_processed_smart_home_redemptions();
void save_processed_smart_home_redemptions(const ProcessedIds& ids);
// Fills an empty set from the file; true when it read ids.
bool fill_processed_smart_home_redemptions();

// Commands.
Task<std::string> process_smart_home_redemption(AppState& state, std::string redemption_id, std::string reward_id,
                                                std::string user_name, std::optional<std::string> user_input);
boost::asio::awaitable<void> clear_smart_home_queue();
boost::asio::awaitable<SmartHomeQueueStatus> get_smart_home_queue_status();
boost::asio::awaitable<void> set_master_hue_scene(std::string scene_id, std::string group_id);

// Forgets the master, the stack, the history and the processed ids (a restart, for tests).
void reset_smart_home_state();

}  // namespace corvane::twitch
