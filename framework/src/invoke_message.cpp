#include <fmt/format.h>

#include "fw/invoke_message.hpp"

namespace fw {

InvokeMessage parse_invoke_message(std::string_view text) {
  InvokeMessage out;
  bool too_deep = false;
  // nlohmann's parser itself does not recurse; a container it is told to drop
  // is never built, so nothing below the limit reaches a recursive copy.
  auto bound = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // The message object is depth 0, its members' containers depth 1.
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth > max_argument_depth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  out.value = nlohmann::json::parse(text.begin(), text.end(), bound, false);
  if (too_deep) out.too_deep = fmt::format("invoke arguments nest deeper than {} levels", max_argument_depth);
  return out;
}

}  // namespace fw
