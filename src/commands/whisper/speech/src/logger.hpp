#pragma once
// The module's logger, one definition for all of its files.
#include "log/log.hpp"

namespace corvane::whisper {
inline auto logger() { return log::module("whisper"); }
}  // namespace corvane::whisper
