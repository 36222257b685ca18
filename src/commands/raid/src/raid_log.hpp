#pragma once
#include "app/log.hpp"

namespace corvane::raid {

inline std::shared_ptr<spdlog::logger> raid_log() { return log::module("raid"); }

}  // namespace corvane::raid
