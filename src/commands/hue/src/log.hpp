/*
 * Looks the Hue logger up once and shares it afterwards.
 */
#pragma once
#include "log/log.hpp"

namespace corvane::hue {

inline spdlog::logger& hue_log() {
  static const auto logger = log::module("hue");
  return *logger;
}

}  // namespace corvane::hue
