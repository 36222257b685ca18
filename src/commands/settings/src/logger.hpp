#pragma once
// The module's logger, one definition for all of its files.
#include "log/log.hpp"

namespace corvane::settings {
inline auto logger() { return log::module("settings"); }
}  // namespace corvane::settings
