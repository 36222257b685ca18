#pragma once
// Talking to a bridge: addresses, unit conversions, reading its replies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "hue/records.hpp"
#include "net/http.hpp"

namespace corvane::hue {

// The bridge's address and key, as held in the state or the saved file.
struct BridgeTarget {
  std::string address;
  std::string username;
};

// An address must be an IP literal with an optional port ("192.168.1.20",
// "192.168.1.20:8080", "[fe80::1]:80" or "fe80::1"); answers the URL's
// host part, or nothing for anything else.
std::optional<std::string> bridge_authority(std::string_view address);
inline bool valid_bridge_address(std::string_view address) { return bridge_authority(address).has_value(); }
inline constexpr const char* kInvalidAddress = "Invalid bridge address: expected an IP address with an optional port";

// Percent-encodes everything but letters, digits, '-', '_' and '~', so an id
// can never leave its path segment.
std::string path_segment(std::string_view text);

// "http://{address}/api" followed by the encoded user name and segments.
std::expected<std::string, std::string> api_url(const BridgeTarget& bridge,
                                                std::initializer_list<std::string_view> segments);
// "http://{address}/api", the pairing address.
std::expected<std::string, std::string> pairing_url(std::string_view address);

// Bound of every bridge request; tests shorten it.
std::chrono::milliseconds request_timeout();
void set_request_timeout(std::chrono::milliseconds timeout);

// Conversions between the interface's degrees and percent and the bridge's units.
std::uint16_t degrees_to_hue(std::uint16_t degrees);
std::uint16_t hue_to_degrees(std::uint16_t hue);
std::uint8_t percent_to_saturation(std::uint8_t percent);
std::uint8_t saturation_to_percent(std::uint8_t saturation);
// The bridge's bri for a percentage; nothing for 0 %, which means off.
std::optional<std::uint8_t> percent_to_bri(std::uint8_t percent);
// Percent from a "bri" member as the bridge reports it (254 when it is missing).
std::uint8_t bri_to_percent(const nlohmann::json& bri);

// The description of the first error element of a reply array, if any.
std::optional<std::string> reply_error(const nlohmann::json& reply);
// A change is taken only when the bridge answered 2xx with JSON holding no error.
std::expected<void, std::string> check_change_reply(const http::Response& response);

// Maps the bridge's listings (objects keyed by id) to the interface's records.
HueLight light_from_bridge(std::string id, const nlohmann::json& light);
std::vector<HueLight> lights_from_bridge(const nlohmann::json& lights);
std::vector<HueRoom> rooms_from_bridge(const nlohmann::json& groups);
std::vector<HueScene> scenes_from_bridge(const nlohmann::json& scenes);

}  // namespace corvane::hue
