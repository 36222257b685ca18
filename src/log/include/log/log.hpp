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

// A warning the user must see even with no filter given (which writes errors
// only): written at warn level then; a filter given decides as for any line.
void warn_by_default(const std::shared_ptr<spdlog::logger>& logger, std::string_view line);

// The one kind of line for what the streamer must know: something they did
// or asked for was lost, refused or will not happen (what the exit dropped or
// ended, a reply dropped, a name taken, a save nobody reports). A warning
// written by default; diagnostics stay behind the filter.
template <class... A>
void tell(const std::shared_ptr<spdlog::logger>& logger, fmt::format_string<A...> format, A&&... args) {
  warn_by_default(logger, fmt::format(format, std::forward<A>(args)...));
}

// Outside text (a viewer's name or message, a song's title, a payload's
// field) in a log line: `log::outside(text)` prints as text::escaped makes
// it, control and format characters and backslashes as escapes (\n, \x1b,
// \u202e, \u2028, \\), so it can neither start a line nor turn the rest of
// one. Every sink is handed a line's arguments escaped all the same
// (`escaped_line`), whoever logs them; `outside` also escapes backslashes,
// so that text shown to the streamer too reads the same in both places.
// It refers to `text`: print it within the statement that made it.
struct Outside {
  std::string_view text;
};
inline Outside outside(std::string_view text) { return Outside{text}; }
// The escaped text itself, for a line built in pieces.
std::string outside_text(std::string_view text);
// What every sink is handed for a line: `line` with its control, format and
// bidi characters, line breaks and invalid bytes escaped as text::escaped
// does, its backslashes left alone.
std::string escaped_line(std::string_view line);
// An optional outside text in its debug form: None, or Some("...") with the
// text escaped and its double quotes too.
std::string outside_some(const std::optional<std::string>& text);

}  // namespace corvane::log

template <>
struct fmt::formatter<corvane::log::Outside> : fmt::formatter<std::string_view> {
  auto format(const corvane::log::Outside& o, fmt::format_context& ctx) const {
    const std::string shown = corvane::log::outside_text(o.text);
    return fmt::formatter<std::string_view>::format(shown, ctx);
  }
};

// A debug line whose arguments are evaluated only when `logger` writes debug
// lines: many of them dump whole replies to text.
#define CORVANE_LOG_DEBUG(logger, ...)                                          \
  do {                                                                         \
    auto&& corvane_log_target_ = (logger);                                     \
    if (corvane_log_target_->should_log(spdlog::level::debug))                 \
      corvane_log_target_->debug(__VA_ARGS__);                                 \
  } while (false)
