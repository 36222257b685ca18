#pragma once
// The rewards registered for OBS scene switches and Hue scene changes: the
// in-memory lists the redemption roads look a reward up in, kept in step with
// the scene_switch_configs and smart_home_configs members of settings.json.
//
// An empty list is filled from settings.json on use (an empty stored list
// leaves it empty, so the next user reads again). Every change rereads the
// file's member through the settings accessors, changes it and saves it; the
// in-memory list follows only a successful save.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/twitch/reward_config_records.hpp"
#include "storage/writer.hpp"

namespace corvane::twitch {

// The lists, filled when empty ("Loading {} … configs from disk" when the
// file had some).
std::vector<SceneSwitchConfig> scene_switch_configs();
std::vector<SmartHomeConfig> smart_home_configs();

// The first entry for the reward (exact comparison), after the fill.
std::optional<SceneSwitchConfig> find_scene_switch_config(const std::string& reward_id);
std::optional<SmartHomeConfig> find_smart_home_config(const std::string& reward_id);

// Drops every entry of the reward from the list and from settings.json (a
// reward gone from Twitch). Fails with the save's text; the list then stays.
storage::pending_write remove_scene_switch_config(const std::string& reward_id);
storage::pending_write remove_smart_home_config(const std::string& reward_id);

// Forgets both in-memory lists, as a restart does (tests).
void reset_reward_configs();

// Commands. Register replaces the reward's entry and puts it last; a failed
// save rejects the call with the save's text and changes nothing.
boost::asio::awaitable<std::expected<bool, std::string>> register_scene_switch_reward(SceneSwitchConfig config);
boost::asio::awaitable<std::vector<SceneSwitchConfig>> get_scene_switch_configs();
boost::asio::awaitable<std::expected<bool, std::string>> register_smart_home_reward(SmartHomeConfig config);
boost::asio::awaitable<std::vector<SmartHomeConfig>> get_smart_home_configs();

}  // namespace corvane::twitch
