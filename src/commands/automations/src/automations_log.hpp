/*
 * Looks up the module's logger on first use and keeps it for later calls.
 */
#pragma once
#include <spdlog/spdlog.h>

#include "log/log.hpp"

namespace corvane::automations {

// Target corvane_pro_lib::commands::automations.
inline spdlog::logger& automations_log() {
  static const auto logger = log::module("automations");
  return *logger;
}

}  // namespace corvane::automations
