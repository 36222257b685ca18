#include "obs_log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace corvane::obs {

std::shared_ptr<spdlog::logger> obs_log() {
  static auto logger = [] {
    constexpr const char* name = "corvane_pro_lib::commands::obs";
    if (auto existing = spdlog::get(name)) return existing;
    auto l = spdlog::stderr_color_mt(name);
    l->set_level(spdlog::default_logger()->level());
    return l;
  }();
  return logger;
}

}  // namespace corvane::obs
