/*
 * Collects what one logger writes while a LogLines object lives, by adding an in-memory sink and
 * lowering the level to trace, then counts the lines that hold a text, at one level if asked; the
 * destructor puts both back.
 */
#pragma once
// The lines one logger target writes while a test runs.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <string>

#include "log/log.hpp"

namespace corvane::testing {

class LogLines {
 public:
  explicit LogLines(const std::string& target)
      : logger_(log::get(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    // count_at looks for this "[level] " form at the start of a line, so the two must change
    // together.
    sink_->set_pattern("[%l] %v");
    log::add_sink(*logger_, sink_);
    previous_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }
  ~LogLines() {
    logger_->set_level(previous_);
    log::remove_sink(*logger_, sink_);
  }
  int count(const std::string& text) const { return count_where(text, ""); }
  // Only the lines written at `level`.
  int count_at(spdlog::level::level_enum level, const std::string& text) const {
    auto name = spdlog::level::to_string_view(level);
    return count_where(text, "[" + std::string(name.data(), name.size()) + "] ");
  }

 private:
  int count_where(const std::string& text, const std::string& prefix) const {
    // The sink keeps the last 512 lines; older ones are overwritten and no longer counted.
    auto lines = sink_->last_formatted();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(prefix) && l.find(text) != std::string::npos;
    }));
  }

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum previous_;
};

}  // namespace corvane::testing
