#pragma once
#include <memory>

#include <spdlog/spdlog.h>

namespace corvane::obs {
// The logger of the obs module.
std::shared_ptr<spdlog::logger> obs_log();
}  // namespace corvane::obs
