#pragma once
// The obs-websocket 5 envelope, the messages Corvane sends and the
// authentication text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::obs {

using json = nlohmann::json;

namespace op {
inline constexpr std::int32_t hello = 0;
inline constexpr std::int32_t identify = 1;
inline constexpr std::int32_t identified = 2;
inline constexpr std::int32_t event = 5;
inline constexpr std::int32_t request = 6;
inline constexpr std::int32_t request_response = 7;
}  // namespace op

// InputVolumeMeters and the output events: obs-websocket 5 answers
// SaveReplayBuffer without the file's path, which only ReplayBufferSaved carries.
inline constexpr std::uint32_t kEventSubscriptions = (1u << 16) | (1u << 6);

struct ObsMessage {
  std::int32_t op = 0;
  json d;
};

// base64(sha256(base64(sha256(password + salt)) + challenge)), 44 characters.
std::string obs_auth_string(std::string_view password, std::string_view salt, std::string_view challenge);

// A fresh random version-4 UUID in lower-case hyphenated form.
std::string make_request_id();

// Compact JSON, "op" first, then "d" with its object keys in byte order.
std::string write_obs_message(const ObsMessage& message);

// Decodes one received text: an object with "op" and "d" (other keys
// skipped, none twice) or the two-element array form.
std::expected<ObsMessage, std::string> read_obs_message(std::string_view text);

// The `d` of Identify: {authentication?, eventSubscriptions, rpcVersion 1}.
json identify_data(const std::optional<std::string>& authentication);

// The `d` of a Request; requestData is left out when absent.
json request_data(std::string_view request_type, std::string_view request_id, const std::optional<json>& data);

// Debug form used in log lines: OBSMessage { op: N, d: ... }.
std::string debug_form(const ObsMessage& message);

}  // namespace corvane::obs
