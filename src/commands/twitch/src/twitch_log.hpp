#pragma once
#include "app/log.hpp"

namespace corvane::twitch {

// Target "corvane_pro_lib::commands::twitch".
inline auto twitch_log() { return log::module("twitch"); }

}  // namespace corvane::twitch
