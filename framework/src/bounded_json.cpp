#include "fw/bounded_json.hpp"

namespace fw {

BoundedJson parse_bounded_json(std::string_view text, int max_depth, const JsonEventObserver& observe) {
  BoundedJson out;
  auto bound = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using ev = nlohmann::json::parse_event_t;
    if ((event == ev::object_start || event == ev::array_start) && depth > max_depth) {
      out.too_deep = true;
      return false;
    }
    // The end of a dropped container is not reported: observers would lose count.
    if (!out.too_deep && observe) observe(depth, event, parsed);
    return true;
  };
  out.value = nlohmann::json::parse(text.begin(), text.end(), bound, false);
  return out;
}

}  // namespace fw
