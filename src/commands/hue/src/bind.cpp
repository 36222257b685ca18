/*
 * Registers the Hue commands that the interface may call by name, tying each name to its function
 * and describing where the arguments come from.
 */
#include "dispatch/bindings.hpp"
#include "hue/hue.hpp"

namespace corvane::commands {

// Descriptors stand in the order of the function's parameters. The quoted argument names are the
// keys the interface sends, in camelCase unlike the C++ parameters, so a rename here must be
// matched there. The functions that read hue_config.json for themselves are deliberately reached
// from C++ and have no entry in this list.
void bind_hue(dispatch::Bindings& b) {
  using namespace hue;
  using dispatch::arg;
  using dispatch::state;
  b.async("get_hue_status", get_hue_status, state<AppState>);
  b.async("hue_activate_scene", hue_activate_scene, state<AppState>, arg<std::string>("sceneId"),
          arg<std::string>("groupId"));
  b.async("hue_disconnect", hue_disconnect, state<AppState>);
  // Takes no state: discovery works before a bridge is known.
  b.async("hue_discover_bridges", hue_discover_bridges);
  b.async("hue_get_lights", hue_get_lights, state<AppState>);
  b.async("hue_get_rooms", hue_get_rooms, state<AppState>);
  b.async("hue_get_scenes", hue_get_scenes, state<AppState>);
  b.async("hue_link_bridge", hue_link_bridge, state<AppState>, arg<std::string>("bridgeIp"));
  b.async("hue_restore", hue_restore, state<AppState>);
  b.async("hue_set_brightness", hue_set_brightness, state<AppState>, arg<std::string>("lightId"),
          arg<std::uint8_t>("brightness"));
  b.async("hue_set_color", hue_set_color, state<AppState>, arg<std::string>("lightId"),
          arg<std::uint16_t>("hueDegrees"), arg<std::uint8_t>("saturation"));
  b.async("hue_set_credentials", hue_set_credentials, state<AppState>,
             arg<std::string>("bridgeIp"), arg<std::string>("username"));
  b.async("hue_set_room_brightness", hue_set_room_brightness, state<AppState>, arg<std::string>("roomId"),
          arg<std::uint8_t>("brightness"));
  b.async("hue_toggle_light", hue_toggle_light, state<AppState>, arg<std::string>("lightId"), arg<bool>("on"));
  b.async("hue_toggle_room", hue_toggle_room, state<AppState>, arg<std::string>("roomId"), arg<bool>("on"));
}

}  // namespace corvane::commands
