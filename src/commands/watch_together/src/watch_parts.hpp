/*
 * Shares the module's logger and text helpers among its sources.
 */
#pragma once
#include <memory>

#include <spdlog/spdlog.h>

#include "text/unicode.hpp"

namespace corvane::watch_together {

std::shared_ptr<spdlog::logger> logger();

}  // namespace corvane::watch_together
