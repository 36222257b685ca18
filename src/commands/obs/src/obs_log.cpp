/*
 * Creates the "obs" logger on first use and shares it.
 */
#include "obs_log.hpp"

#include "log/log.hpp"

namespace corvane::obs {

const std::shared_ptr<spdlog::logger>& obs_log() {
  static const auto logger = log::module("obs");
  return logger;
}

}  // namespace corvane::obs
