#pragma once
// The one console logger: stderr, one spdlog logger per module path target,
// levels from CORVANE_LOG read once ("info", "corvane_pro_lib::commands::obs=debug,warn").
// With no filter only errors are written.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace corvane::log {

inline constexpr const char* kShellTarget = "corvane_pro_lib";
inline constexpr const char* kFilterVariable = "CORVANE_LOG";

struct Directive {
  std::string prefix;  // empty: every target
  spdlog::level::level_enum level;
};

// Parses a filter text; unreadable pieces are skipped.
std::vector<Directive> parse_filter(std::string_view text);
// The level for `target`: the longest matching prefix wins; errors when none matches.
spdlog::level::level_enum level_for(const std::vector<Directive>& directives, std::string_view target);

// Reads the filter from the environment (first call only) and sets up the sink.
void init();

// The logger of one target, e.g. "corvane_pro_lib::commands::obs".
std::shared_ptr<spdlog::logger> get(const std::string& target);
// The logger of a feature module: "corvane_pro_lib::commands::" + module.
std::shared_ptr<spdlog::logger> module(std::string_view name);
// The shell's own logger.
std::shared_ptr<spdlog::logger> shell();

// A sink joins or leaves a logger of get()'s while other threads may be writing
// to it; once remove_sink returns, no line reaches the sink any more.
void add_sink(const spdlog::logger& logger, spdlog::sink_ptr sink);
void remove_sink(const spdlog::logger& logger, const spdlog::sink_ptr& sink);

// Outside text (a viewer's name or message) made safe for one log line, as
// text::escaped makes it: control and format characters and backslashes come
// out as escapes (\n, \x1b, \u202e, \\).
std::string escaped(std::string_view text);

}  // namespace corvane::log

// A debug line whose arguments are evaluated only when `logger` writes debug
// lines: many of them dump whole replies to text.
#define CORVANE_LOG_DEBUG(logger, ...)                                          \
  do {                                                                         \
    auto&& corvane_log_target_ = (logger);                                     \
    if (corvane_log_target_->should_log(spdlog::level::debug))                 \
      corvane_log_target_->debug(__VA_ARGS__);                                 \
  } while (false)
