/*
 * Fetches the shared logger of module "raid" on each call.
 */
#pragma once
#include "log/log.hpp"

namespace corvane::raid {

inline std::shared_ptr<spdlog::logger> raid_log() { return log::module("raid"); }

}  // namespace corvane::raid
