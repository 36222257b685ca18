#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "fw/invoke_message.hpp"

namespace fw {

InvokeMessage parse_invoke_message(std::string_view text) {
  InvokeMessage out;
  bool too_deep = false;
  bool repeats = false;
  // The keys of each object still open; nlohmann keeps only the last copy of
  // a repeated key, so a repeat can only be seen here.
  std::vector<std::unordered_set<std::string>> open_objects;
  // nlohmann's parser itself does not recurse; a container it is told to drop
  // is never built, so nothing below the limit reaches a recursive copy.
  auto bound = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using ev = nlohmann::json::parse_event_t;
    // The message object is depth 0, its members' containers depth 1.
    if ((event == ev::object_start || event == ev::array_start) && depth > max_argument_depth) {
      too_deep = true;
      return false;
    }
    // Keys are not tracked once a container was dropped (its end is not
    // reported): the message is refused anyway.
    if (too_deep) return true;
    if (event == ev::object_start) {
      open_objects.emplace_back();
    } else if (event == ev::object_end) {
      open_objects.pop_back();
    } else if (event == ev::key && !repeats) {
      repeats = !open_objects.back().insert(parsed.get_ref<const std::string&>()).second;
    }
    return true;
  };
  out.value = nlohmann::json::parse(text.begin(), text.end(), bound, false);
  if (too_deep) out.too_deep = fmt::format("invoke arguments nest deeper than {} levels", max_argument_depth);
  if (repeats && !out.value.is_discarded()) out.repeats_keys = std::make_shared<const std::string>(text);
  return out;
}

}  // namespace fw
