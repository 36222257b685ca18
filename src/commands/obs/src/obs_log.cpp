#include "obs_log.hpp"

#include "app/log.hpp"

namespace corvane::obs {

std::shared_ptr<spdlog::logger> obs_log() {
  static auto logger = log::module("obs");
  return logger;
}

}  // namespace corvane::obs
