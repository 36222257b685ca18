#pragma once
// Reading members of OBS responses without nlohmann's lenient conversions.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"

namespace corvane::obs {

using json = nlohmann::json;

inline const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// responseData, or the whole response when it has none.
inline const json& data_of(const json& d) {
  const json* data = member(d, "responseData");
  return data ? *data : d;
}

inline std::optional<std::string> text_of(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline bool bool_of(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// An integer that fits a signed 64-bit value.
inline std::optional<std::int64_t> int_of(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

// A non-negative integer.
inline std::optional<std::uint64_t> count_of(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  auto i = v->get<std::int64_t>();
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

// Whether OBS refused the request: requestStatus present with a result that
// is not true. A response without requestStatus counts as accepted.
inline bool refused(const json& d) {
  const json* status = member(d, "requestStatus");
  return status && !bool_of(*status, "result");
}

inline std::string refusal_comment(const json& d) {
  const json* status = member(d, "requestStatus");
  return (status ? text_of(*status, "comment") : std::nullopt).value_or("Unknown error");
}

inline std::int64_t refusal_code(const json& d) {
  const json* status = member(d, "requestStatus");
  return (status ? int_of(*status, "code") : std::nullopt).value_or(0);
}

// "OBS error (code): comment" for a refused request, nothing otherwise. The
// comment (which names OBS's scenes and sources) escaped as the log shows it:
// the window shows this text as it is.
inline std::optional<std::string> obs_error(const json& d) {
  if (!refused(d)) return std::nullopt;
  return fmt::format("OBS error ({}): {}", refusal_code(d), log::escaped_line(refusal_comment(d)));
}

// Whether a request's failure text is OBS's refusal, not the transport's.
inline bool is_refusal(std::string_view error) { return error.starts_with("OBS error ("); }

// "<prefix>: OBS error (code): comment" for a refusal; a transport failure
// passes unchanged.
inline std::string refusal_with(const char* prefix, std::string error) {
  return is_refusal(error) ? fmt::format("{}: {}", prefix, error) : error;
}

// Names in the debug form of a list: ["a", "b"].
inline std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += json(names[i]).dump();
  }
  return out + "]";
}

}  // namespace corvane::obs
