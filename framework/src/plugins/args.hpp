#pragma once
#include <string>
#include <variant>
#include <vector>

#include "fw/ipc.hpp"

namespace fw::detail {

// A call's arguments: its JSON object, or an empty one for any other payload.
inline Json object_args(const Invoke& invoke) {
  const Json* p = std::get_if<Json>(&invoke.payload);
  return p && p->is_object() ? *p : Json::object();
}

// The texts of a JSON list; other elements are passed over.
inline std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace fw::detail
