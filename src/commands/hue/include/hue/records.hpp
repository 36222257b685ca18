/*
 * Declares the plain values that pass between the feature and the Hue services, the configuration
 * file and the interface, and gives them their JSON form through json_mapping overloads. The
 * records::tag argument selects the overload, so the codec gets from a type to its field list
 * without a registry. Key style follows the partner: records exchanged with the Hue services keep
 * their names verbatim, while the saved file and the command replies use snake_case. The records
 * check nothing themselves; unit conversion and range limits happen where they are filled.
 */
#pragma once
// Records of the Hue feature: replies of the discovery service and the
// bridge's pairing request, the saved credentials, the bodies sent to the
// bridge and the replies of the commands.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/declare.hpp"

namespace corvane::hue {

// Input only: hue_discover_bridges turns an entry into a HueBridge if internalipaddress is an IP
// literal, and otherwise drops it with a warning.
struct DiscoveryResult {
  std::string id;
  std::string internalipaddress;
  bool operator==(const DiscoveryResult&) const = default;
};

struct LinkSuccess {
  std::string username;
  bool operator==(const LinkSuccess&) const = default;
};

struct LinkError {
  // hue_link_bridge treats 101 as the link button not having been pressed; any other type is
  // reported through the description.
  std::int32_t type = 0;
  std::string description;
  bool operator==(const LinkError&) const = default;
};

struct LinkRequest {
  std::string devicetype;
  bool operator==(const LinkRequest&) const = default;
};

// Pairing and hue_set_credentials hand over the address as it was entered. The URL builders check
// it again on each use and put the brackets around a bare IPv6 address, so an unusable saved
// address shows up there as an error.
struct SavedHueConfig {
  std::string bridge_ip;
  std::string username;
  bool operator==(const SavedHueConfig&) const = default;
};

struct HueOnBody {
  bool on = false;
  bool operator==(const HueOnBody&) const = default;
};

// The body for 1 % and up, with bri between 1 and 254; 0 % is sent as a HueOnBody instead. Because
// on goes out as true, setting a brightness also lights a lamp that was off.
struct HueBrightnessBody {
  std::uint8_t bri = 0;
  bool on = true;
  bool operator==(const HueBrightnessBody&) const = default;
};

// Takes bridge units, not the interface's: hue runs from 0 to 65535 and sat from 0 to 254.
// color_body converts degrees and percent before filling it.
struct HueColorBody {
  std::uint16_t hue = 0;
  std::uint8_t sat = 0;
  bool on = true;
  bool operator==(const HueColorBody&) const = default;
};

struct HueSceneBody {
  std::string scene;
  bool operator==(const HueSceneBody&) const = default;
};

struct HueBridge {
  std::string id;
  std::string ip;
  std::string name;
  bool operator==(const HueBridge&) const = default;
};

// A default-built value means "not connected"; hue_restore returns exactly that when the saved
// bridge cannot be used.
struct HueStatus {
  bool connected = false;
  std::optional<std::string> bridge_ip;
  std::uint64_t lights_count = 0;
  std::uint64_t rooms_count = 0;
  bool operator==(const HueStatus&) const = default;
};

struct HueLight {
  std::string id;
  std::string name;
  bool on = false;
  // Percent in listings and single reads alike, and 100 when the bridge reports no bri.
  std::uint8_t brightness = 0;
  // Absent when the bridge reports no hue. The unit depends on who filled the record:
  // hue_get_lights leaves the bridge's 0 to 65535, hue_get_light_state gives degrees. Saturation
  // differs in the same way, bridge steps against percent.
  std::optional<std::uint16_t> hue;
  std::optional<std::uint8_t> saturation;
  bool reachable = false;
  std::string light_type;
  bool operator==(const HueLight&) const = default;
};

// Built from a bridge group of whatever type, as long as it lists at least one light id. on and
// brightness come from the group's action object, not from asking its lights.
struct HueRoom {
  std::string id;
  std::string name;
  std::vector<std::string> light_ids;
  bool on = false;
  std::uint8_t brightness = 0;
  bool operator==(const HueRoom&) const = default;
};

struct HueScene {
  std::string id;
  std::string name;
  // Absent when the scene carries no group id as text.
  std::optional<std::string> group;
  bool operator==(const HueScene&) const = default;
};

// JSON forms. Records that mirror the Hue services keep the services' names.
using records::key_style;

inline auto json_mapping(records::tag<DiscoveryResult>) {
  using namespace records::declare;
  return record<DiscoveryResult>("DiscoveryResult", key_style::verbatim, field("id", &DiscoveryResult::id),
                                 field("internalipaddress", &DiscoveryResult::internalipaddress));
}
inline auto json_mapping(records::tag<LinkSuccess>) {
  using namespace records::declare;
  return record<LinkSuccess>("LinkSuccess", key_style::verbatim, field("username", &LinkSuccess::username));
}
inline auto json_mapping(records::tag<LinkError>) {
  using namespace records::declare;
  return record<LinkError>("LinkError", key_style::verbatim, field("type", &LinkError::type),
                           field("description", &LinkError::description));
}
// The pairing reply's elements are {"success": {...}} or {"error": {...}}.
struct LinkSuccessElement {
  LinkSuccess success;
  bool operator==(const LinkSuccessElement&) const = default;
};
struct LinkErrorElement {
  LinkError error;
  bool operator==(const LinkErrorElement&) const = default;
};
using LinkResponse = std::variant<LinkSuccessElement, LinkErrorElement>;
inline auto json_mapping(records::tag<LinkSuccessElement>) {
  using namespace records::declare;
  return record<LinkSuccessElement>("LinkResponse::Success", key_style::verbatim,
                                    field("success", &LinkSuccessElement::success));
}
inline auto json_mapping(records::tag<LinkErrorElement>) {
  using namespace records::declare;
  return record<LinkErrorElement>("LinkResponse::Error", key_style::verbatim, field("error", &LinkErrorElement::error));
}
// The JSON carries no tag naming the alternative, so the key that is present, success or error,
// has to tell the two apart. Both element records must therefore keep different keys.
inline auto json_mapping(records::tag<LinkResponse>) {
  return records::declare::untagged<LinkResponse>("LinkResponse");
}
inline auto json_mapping(records::tag<LinkRequest>) {
  using namespace records::declare;
  return record<LinkRequest>("LinkRequest", key_style::verbatim, field("devicetype", &LinkRequest::devicetype));
}
// These keys are the on-disk format: renaming one makes files that are already saved unreadable
// under the new name.
inline auto json_mapping(records::tag<SavedHueConfig>) {
  using namespace records::declare;
  return record<SavedHueConfig>("SavedHueConfig", key_style::snake_case, field("bridge_ip", &SavedHueConfig::bridge_ip),
                                field("username", &SavedHueConfig::username));
}
inline auto json_mapping(records::tag<HueOnBody>) {
  using namespace records::declare;
  return record<HueOnBody>("HueOnBody", key_style::verbatim, field("on", &HueOnBody::on));
}
inline auto json_mapping(records::tag<HueBrightnessBody>) {
  using namespace records::declare;
  return record<HueBrightnessBody>("HueBrightnessBody", key_style::verbatim, field("bri", &HueBrightnessBody::bri),
                                   field("on", &HueBrightnessBody::on));
}
inline auto json_mapping(records::tag<HueColorBody>) {
  using namespace records::declare;
  return record<HueColorBody>("HueColorBody", key_style::verbatim, field("hue", &HueColorBody::hue),
                              field("sat", &HueColorBody::sat), field("on", &HueColorBody::on));
}
inline auto json_mapping(records::tag<HueSceneBody>) {
  using namespace records::declare;
  return record<HueSceneBody>("HueSceneBody", key_style::verbatim, field("scene", &HueSceneBody::scene));
}
inline auto json_mapping(records::tag<HueBridge>) {
  using namespace records::declare;
  return record<HueBridge>("HueBridge", key_style::snake_case, field("id", &HueBridge::id), field("ip", &HueBridge::ip),
                           field("name", &HueBridge::name));
}
inline auto json_mapping(records::tag<HueStatus>) {
  using namespace records::declare;
  return record<HueStatus>("HueStatus", key_style::snake_case, field("connected", &HueStatus::connected),
                           field("bridge_ip", &HueStatus::bridge_ip), field("lights_count", &HueStatus::lights_count),
                           field("rooms_count", &HueStatus::rooms_count));
}
inline auto json_mapping(records::tag<HueLight>) {
  using namespace records::declare;
  return record<HueLight>("HueLight", key_style::snake_case, field("id", &HueLight::id), field("name", &HueLight::name),
                          field("on", &HueLight::on), field("brightness", &HueLight::brightness),
                          field("hue", &HueLight::hue), field("saturation", &HueLight::saturation),
                          field("reachable", &HueLight::reachable), field("light_type", &HueLight::light_type));
}
inline auto json_mapping(records::tag<HueRoom>) {
  using namespace records::declare;
  return record<HueRoom>("HueRoom", key_style::snake_case, field("id", &HueRoom::id), field("name", &HueRoom::name),
                         field("light_ids", &HueRoom::light_ids), field("on", &HueRoom::on),
                         field("brightness", &HueRoom::brightness));
}
inline auto json_mapping(records::tag<HueScene>) {
  using namespace records::declare;
  return record<HueScene>("HueScene", key_style::snake_case, field("id", &HueScene::id), field("name", &HueScene::name),
                          field("group", &HueScene::group));
}

}  // namespace corvane::hue
