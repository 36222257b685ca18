#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "log/log.hpp"

namespace corvane::twitch {

// Target "corvane_pro_lib::commands::twitch".
inline auto twitch_log() { return log::module("twitch"); }

// A duration as the log lines show it: "Some(30)" or "None".
inline std::string seconds_form(const std::optional<std::uint32_t>& d) {
  return d ? fmt::format("Some({})", *d) : std::string("None");
}

}  // namespace corvane::twitch
