/*
 * Turns addresses, ids and percentages into what the bridge accepts, and its JSON replies into the
 * feature's records. URLs are built in layers: bridge_authority checks the address, pairing_url
 * adds the scheme and base path, api_url adds the key and the encoded segments. Replies are read
 * leniently through member(), so a missing or mistyped field becomes a default instead of an
 * exception. Nothing here does network work; the only shared state is the request timeout.
 */
#include "hue/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>

#include <boost/asio/ip/address.hpp>

namespace corvane::hue {
namespace {

// Atomic because it can be set while requests are being built on other threads; a request keeps
// the value it was built with.
std::atomic<long long> timeout_ms{5000};

// At most five digits, so the value cannot overflow before the range check. Comparing end with the
// end of the text refuses trailing characters: "80a" parses as 80 but fails.
bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

bool valid_v4(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(std::string(host), ec);
  return !ec;
}

bool valid_v6(std::string_view host) {
  if (host.find('%') != std::string_view::npos) return false;  // zone ids need their own encoding
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(host), ec);
  return !ec;
}

// Single precision, halves away from zero, then limited to [lo, hi].
template <class T>
T round_to(float value, float lo, float hi) {
  // The limit comes before the cast, since converting a float outside the range of T is undefined.
  return static_cast<T>(std::clamp(std::round(value), lo, hi));
}

// The id read as a signed 32-bit decimal; anything else counts as 0.
std::int32_t numeric_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Ten digits always fit into 64 bits, so from_chars cannot fail here. The 32-bit limit is
  // applied afterwards: "3000000000" passes this test and still ends as 0.
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (negative) value = -value;
  return value >= INT32_MIN && value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

// JSON objects iterate in text order, which puts "10" before "2"; comparing numbers restores 2,
// 10. Ids that count as 0 come before the positive ones and keep their text order among
// themselves.
template <class T>
void sort_by_numeric_id(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return numeric_id(a.id) < numeric_id(b.id); });
}

// Yields a shared null for a missing key or a non-object, so lookups can be chained without checks
// between them. The result is a reference into the object, which must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

std::string text_or_unknown(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : "Unknown";
}

bool flag_or_false(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

// Fractions, negative numbers and other types give nothing. Both integer kinds are tested because
// the JSON library stores signed and unsigned values separately.
std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// Gives the host part of a URL, or nothing for host names and malformed input. "::1" becomes
// "[::1]", while "[::1]:80" stays as it is. An IPv6 address needs brackets to carry a port:
// "::1:80" is itself a valid address and is taken as one.
std::optional<std::string> bridge_authority(std::string_view address) {
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos || !valid_v6(address.substr(1, close - 1))) return std::nullopt;
    auto rest = address.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && valid_port(rest.substr(1)))) return std::nullopt;
    return std::string(address);
  }
  auto colons = std::count(address.begin(), address.end(), ':');
  if (colons == 0) return valid_v4(address) ? std::optional(std::string(address)) : std::nullopt;
  if (colons == 1) {
    auto colon = address.find(':');
    if (!valid_v4(address.substr(0, colon)) || !valid_port(address.substr(colon + 1))) return std::nullopt;
    return std::string(address);
  }
  if (!valid_v6(address)) return std::nullopt;
  return "[" + std::string(address) + "]";
}

std::string path_segment(std::string_view text) { return http::percent_encode_segment(text); }

std::expected<std::string, std::string> pairing_url(std::string_view address) {
  auto authority = bridge_authority(address);
  if (!authority) return std::unexpected(std::string(kInvalidAddress));
  return "http://" + *authority + "/api";
}

// Segments are encoded one by one and then joined, so {"lights", "3", "state"} ends in
// /lights/3/state after the key.
std::expected<std::string, std::string> api_url(const BridgeTarget& bridge,
                                                std::initializer_list<std::string_view> segments) {
  auto url = pairing_url(bridge.address);
  if (!url) return url;
  *url += "/" + path_segment(bridge.username);
  for (auto segment : segments) *url += "/" + path_segment(segment);
  return url;
}

std::chrono::milliseconds request_timeout() { return std::chrono::milliseconds(timeout_ms.load()); }
void set_request_timeout(std::chrono::milliseconds timeout) { timeout_ms = timeout.count(); }

// 180 degrees gives 32767.5, rounded to 32768. Values above 360 do not wrap round the colour
// circle but stop at 65535.
std::uint16_t degrees_to_hue(std::uint16_t degrees) {
  return round_to<std::uint16_t>(static_cast<float>(degrees) / 360.0f * 65535.0f, 0, 65535);
}

// 32768 gives 180 again: a degree is about 182 bridge steps, so whole degrees up to 360 survive
// the trip both ways.
std::uint16_t hue_to_degrees(std::uint16_t hue) {
  return round_to<std::uint16_t>(static_cast<float>(hue) / 65535.0f * 360.0f, 0, 360);
}

// The bridge refuses sat 255 and bri 255 without saying so, so both stop at 254.
std::uint8_t percent_to_saturation(std::uint8_t percent) {
  return round_to<std::uint8_t>(static_cast<float>(percent) / 100.0f * 254.0f, 0, 254);
}

std::uint8_t saturation_to_percent(std::uint8_t saturation) {
  return round_to<std::uint8_t>(static_cast<float>(saturation) / 254.0f * 100.0f, 0, 100);
}

// Maps 1 to 100 % onto the bridge's range above its minimum: 1 % gives 4, 50 % gives 128, 100 %
// gives 254. Nothing for 0, which the caller must turn into an "off" body.
std::optional<std::uint8_t> percent_to_bri(std::uint8_t percent) {
  if (percent == 0) return std::nullopt;
  return round_to<std::uint8_t>(static_cast<float>(percent) / 100.0f * 253.0f + 1.0f, 1, 254);
}

// A missing or unusable bri counts as full, 100 %. Only the low byte is used, so 300 is read as 44
// and gives 17 %. The scale lacks the offset of percent_to_bri: 128 reads back as 50 %, but the 4
// written for 1 % reads back as 2 %.
std::uint8_t bri_to_percent(const nlohmann::json& bri) {
  auto raw = non_negative(bri);
  float value = raw ? static_cast<float>(*raw & 0xFF) : 254.0f;
  return round_to<std::uint8_t>(value / 254.0f * 100.0f, 0, 255);
}

// Errors arrive as elements of an array, so an object is never one. The first error found decides;
// without a description its type is quoted, as in "bridge error 7".
std::optional<std::string> reply_error(const nlohmann::json& reply) {
  if (!reply.is_array()) return std::nullopt;
  for (const auto& element : reply) {
    const auto& error = member(element, "error");
    if (error.is_null()) continue;
    const auto& description = member(error, "description");
    if (description.is_string()) return description.get<std::string>();
    const auto& type = member(error, "type");
    return "bridge error " + (type.is_number() ? type.dump() : std::string("without a description"));
  }
  return std::nullopt;
}

// The bridge's own error text comes first because it says more than the status line. An unreadable
// body is reported last, so a failed status is not hidden behind a parse error.
std::expected<void, std::string> check_change_reply(const http::Response& response) {
  auto body = response.json();
  if (body) {
    if (auto error = reply_error(*body)) return std::unexpected(*error);
  }
  if (!response.ok()) return std::unexpected("bridge answered " + response.status_line());
  if (!body) return std::unexpected("unreadable reply from bridge: " + body.error());
  return {};
}

// Brightness becomes percent here, but hue and saturation stay in bridge units;
// hue_get_light_state converts them afterwards.
HueLight light_from_bridge(std::string id, const nlohmann::json& light) {
  const auto& state = member(light, "state");
  HueLight out;
  out.id = std::move(id);
  out.name = text_or_unknown(member(light, "name"));
  out.on = flag_or_false(member(state, "on"));
  out.brightness = bri_to_percent(member(state, "bri"));
  if (auto hue = non_negative(member(state, "hue"))) out.hue = static_cast<std::uint16_t>(*hue & 0xFFFF);
  if (auto sat = non_negative(member(state, "sat"))) out.saturation = static_cast<std::uint8_t>(*sat & 0xFF);
  out.reachable = flag_or_false(member(state, "reachable"));
  out.light_type = text_or_unknown(member(light, "type"));
  return out;
}

std::vector<HueLight> lights_from_bridge(const nlohmann::json& lights) {
  std::vector<HueLight> out;
  for (const auto& [id, light] : lights.items()) out.push_back(light_from_bridge(id, light));
  sort_by_numeric_id(out);
  return out;
}

std::vector<HueRoom> rooms_from_bridge(const nlohmann::json& groups) {
  std::vector<HueRoom> out;
  for (const auto& [id, group] : groups.items()) {
    HueRoom room;
    const auto& lights = member(group, "lights");
    if (lights.is_array())
      for (const auto& light : lights)
        if (light.is_string()) room.light_ids.push_back(light.get<std::string>());
    // A group without usable light ids is left out of the answer.
    if (room.light_ids.empty()) continue;
    const auto& action = member(group, "action");
    room.id = id;
    room.name = text_or_unknown(member(group, "name"));
    room.on = flag_or_false(member(action, "on"));
    room.brightness = bri_to_percent(member(action, "bri"));
    out.push_back(std::move(room));
  }
  // The bridge lists groups in no fixed order; answer them as the lights are.
  sort_by_numeric_id(out);
  return out;
}

std::vector<HueScene> scenes_from_bridge(const nlohmann::json& scenes) {
  std::vector<HueScene> out;
  for (const auto& [id, scene] : scenes.items()) {
    const auto& group = member(scene, "group");
    out.push_back({id, text_or_unknown(member(scene, "name")),
                   group.is_string() ? std::optional(group.get<std::string>()) : std::nullopt});
  }
  // Byte order, so capitals sort before small letters; scenes of equal name keep the order of
  // their ids.
  std::stable_sort(out.begin(), out.end(), [](const HueScene& a, const HueScene& b) { return a.name < b.name; });
  return out;
}

}  // namespace corvane::hue
