#pragma once
// The module's two kinds of output: progress lines on standard output and
// records of the "eventsub" logger.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "storage/folders.hpp"
#include "log/print.hpp"

namespace corvane::eventsub {

template <class... A>
void print(fmt::format_string<A...> format, A&&... args) {
  log::print_progress(fmt::format(format, std::forward<A>(args)...));
}

inline auto eventsub_log() { return log::module("eventsub"); }

}  // namespace corvane::eventsub
