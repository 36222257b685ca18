/*
 * Gives the mouse-tracker sources one shared way to reach their log.
 */
#pragma once
#include <memory>

#include <spdlog/spdlog.h>

#include "log/log.hpp"

namespace corvane::mouse_tracker {

inline std::shared_ptr<spdlog::logger> logger() { return log::module("mouse_tracker"); }

}  // namespace corvane::mouse_tracker
