#pragma once
// The Hue feature: the interface's commands and the light functions that
// automations, redemptions and event handling call.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "hue/records.hpp"
#include "state/app_state.hpp"
#include "fw/task.hpp"

namespace corvane::hue {

using fw::Task;

// Discovery and pairing.
Task<std::vector<HueBridge>> hue_discover_bridges();
Task<std::string> hue_link_bridge(AppState& state, std::string bridge_ip);

// Credentials held in the state and in hue_config.json.
Task<void> hue_set_credentials(AppState& state, std::string bridge_ip, std::string username);
Task<HueStatus> hue_restore(AppState& state);
Task<HueStatus> get_hue_status(AppState& state);
Task<void> hue_disconnect(AppState& state);

// Listings of the bridge held in the state.
Task<std::vector<HueLight>> hue_get_lights(AppState& state);
Task<std::vector<HueRoom>> hue_get_rooms(AppState& state);
Task<std::vector<HueScene>> hue_get_scenes(AppState& state);

// Changes through the bridge held in the state; percent and degrees.
Task<void> hue_set_brightness(AppState& state, std::string light_id, std::uint8_t brightness);
Task<void> hue_set_room_brightness(AppState& state, std::string room_id, std::uint8_t brightness);
Task<void> hue_toggle_light(AppState& state, std::string light_id, bool on);
Task<void> hue_toggle_room(AppState& state, std::string room_id, bool on);
Task<void> hue_set_color(AppState& state, std::string light_id, std::uint16_t hue_degrees, std::uint8_t saturation);
Task<void> hue_activate_scene(AppState& state, std::string scene_id, std::string group_id);

// For other features: these read hue_config.json on every call.
Task<void> hue_set_light_color(std::string light_id, std::uint16_t hue_degrees, std::uint8_t saturation);
Task<void> hue_set_light_on(std::string light_id, bool on);
Task<void> hue_set_light_brightness(std::string light_id, std::uint8_t brightness);
// The light as it is now, hue in degrees and saturation in percent, so the
// setters above can put it back.
Task<HueLight> hue_get_light_state(std::string light_id);
// An empty group id means group "0", every light.
Task<void> hue_activate_scene_with_state(AppState& state, std::string scene_id, std::string group_id);
Task<void> hue_activate_scene_saved(std::string scene_id, std::string group_id);

}  // namespace corvane::hue
