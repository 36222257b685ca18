#pragma once
#include "app/log.hpp"

namespace corvane::hue {

inline spdlog::logger& hue_log() {
  static const auto logger = log::module("hue");
  return *logger;
}

}  // namespace corvane::hue
