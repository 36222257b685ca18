#pragma once
// Reading JSON text from outside with a bound on its nesting. nlohmann's
// parser itself does not recurse, but copying, comparing and writing out a
// held value do, so the sender of the text must not choose the stack depth.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// Deepest nesting of arrays and objects accepted: the outermost container is
// depth 0, its members' containers depth 1.
inline constexpr int max_json_depth = 128;

struct BoundedJson {
  nlohmann::json value;   // discarded when the text is not JSON
  bool too_deep = false;  // a container past the limit was dropped, with all below it
};

// Sees each parse event of the text up to the first container past the limit.
using JsonEventObserver = std::function<void(int depth, nlohmann::json::parse_event_t event, const nlohmann::json&)>;

// A container past `max_depth` is never built, so nothing below the limit
// reaches a recursive copy; the shallower members are kept.
BoundedJson parse_bounded_json(std::string_view text, int max_depth = max_json_depth,
                               const JsonEventObserver& observe = {});

}  // namespace fw
