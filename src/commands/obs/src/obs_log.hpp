#pragma once
#include <memory>

#include "log/log.hpp"

namespace corvane::obs {
// The logger of the obs module (a reference: no count change per line).
const std::shared_ptr<spdlog::logger>& obs_log();
}  // namespace corvane::obs
