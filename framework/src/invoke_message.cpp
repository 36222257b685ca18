#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "fw/invoke_message.hpp"

namespace fw {

InvokeMessage parse_invoke_message(std::string_view text) {
  InvokeMessage out;
  bool repeats = false;
  // The keys of each object still open; nlohmann keeps only the last copy of
  // a repeated key, so a repeat can only be seen here.
  std::vector<std::unordered_set<std::string>> open_objects;
  auto parsed = parse_bounded_json(text, max_argument_depth, [&](int, nlohmann::json::parse_event_t event,
                                                                 const nlohmann::json& value) {
    using ev = nlohmann::json::parse_event_t;
    if (event == ev::object_start) {
      open_objects.emplace_back();
    } else if (event == ev::object_end) {
      open_objects.pop_back();
    } else if (event == ev::key && !repeats) {
      repeats = !open_objects.back().insert(value.get_ref<const std::string&>()).second;
    }
  });
  out.value = std::move(parsed.value);
  if (parsed.too_deep) out.too_deep = fmt::format("invoke arguments nest deeper than {} levels", max_argument_depth);
  if (repeats && !out.value.is_discarded()) out.repeats_keys = std::make_shared<const std::string>(text);
  return out;
}

}  // namespace fw
