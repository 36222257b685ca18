#pragma once
// The module's logger, one definition for all of its files.
#include "log/log.hpp"

namespace corvane::task_list {
inline auto log() { return log::module("task_list"); }
}  // namespace corvane::task_list
