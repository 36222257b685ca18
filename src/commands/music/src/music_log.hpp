#pragma once
#include "log/log.hpp"

namespace corvane::music {

// Target "corvane_pro_lib::commands::music".
inline auto music_log() { return log::module("music"); }

}  // namespace corvane::music
