#include "log/log.hpp"

#include <mutex>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "fw/platform/environment.hpp"
#include "text/unicode.hpp"

namespace corvane::log {
namespace {

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
  if (name == "off") return spdlog::level::off;
  if (name == "error") return spdlog::level::err;
  if (name == "warn") return spdlog::level::warn;
  if (name == "info") return spdlog::level::info;
  if (name == "debug") return spdlog::level::debug;
  if (name == "trace") return spdlog::level::trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Registry {
  std::mutex mutex;
  bool initialised = false;
  bool default_set = false;
  bool filter_given = false;
  std::vector<Directive> directives;
  spdlog::sink_ptr sink;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

// Each logger's list of sinks, which every line passes on every road (a
// logger's own call, a library's line on the default logger, a line written
// past the filter): outside text in a line's arguments cannot carry a raw
// control, format or bidi character or a line break to any sink, whoever
// forgot `log::outside`. The line's own text (ours) holds none of them;
// backslashes are left as they are, so text `log::outside` already escaped
// shows once, not twice.
class EscapingSinks final : public spdlog::sinks::dist_sink<std::mutex> {
  using Base = spdlog::sinks::dist_sink<std::mutex>;

 public:
  using Base::Base;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string shown = escaped_line(payload);
    if (shown == payload) return Base::sink_it_(msg);
    spdlog::details::log_msg escaped = msg;
    escaped.payload = shown;
    Base::sink_it_(escaped);
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // loggers outlive static destructors
  return *r;
}

void init_locked(Registry& r) {
  if (r.initialised) return;
  r.initialised = true;
  if (const auto text = fw::platform::environment_variable(kFilterVariable)) {
    r.directives = parse_filter(*text);
    r.filter_given = true;
  }
  r.sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  r.sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ %-5l %n] %v", spdlog::pattern_time_type::utc));
}

}  // namespace

std::vector<Directive> parse_filter(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = level_from_name(piece)) {
        out.push_back({"", *level});
      } else {
        out.push_back({std::string(piece), spdlog::level::trace});  // a bare path enables everything under it
      }
      continue;
    }
    if (auto level = level_from_name(trim(piece.substr(eq + 1))))
      out.push_back({std::string(trim(piece.substr(0, eq))), *level});
  }
  return out;
}

spdlog::level::level_enum level_for(const std::vector<Directive>& directives, std::string_view target) {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    if (!target.starts_with(d.prefix)) continue;
    if (!best || d.prefix.size() >= best->prefix.size()) best = &d;
  }
  return best ? best->level : spdlog::level::err;
}

void init() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A get() before this set the registry up, but not the default logger.
    if (r.default_set) return;
    init_locked(r);
    r.default_set = true;
  }
  // Lines of libraries that use spdlog's default logger go to stderr too, never to stdout.
  spdlog::set_default_logger(shell());
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  init_locked(r);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  // Each logger writes through a list of its own, so a sink can join or leave it
  // while other threads are writing (the logger's own sink vector is not guarded).
  auto sinks = std::make_shared<EscapingSinks>(std::vector<spdlog::sink_ptr>{r.sink});
  auto logger = std::make_shared<spdlog::logger>(target, std::move(sinks));
  logger->set_level(level_for(r.directives, target));
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(target, logger);
  return logger;
}

namespace {
spdlog::sinks::dist_sink_mt& sink_list(const spdlog::logger& logger) {
  return static_cast<spdlog::sinks::dist_sink_mt&>(*logger.sinks().front());
}
}  // namespace

void add_sink(const spdlog::logger& logger, spdlog::sink_ptr sink) { sink_list(logger).add_sink(std::move(sink)); }

void remove_sink(const spdlog::logger& logger, const spdlog::sink_ptr& sink) { sink_list(logger).remove_sink(sink); }

std::shared_ptr<spdlog::logger> module(std::string_view name) {
  return get(std::string(kShellTarget) + "::commands::" + std::string(name));
}

std::shared_ptr<spdlog::logger> shell() { return get(kShellTarget); }

void warn_by_default(const std::shared_ptr<spdlog::logger>& logger, std::string_view line) {
  if (logger->should_log(spdlog::level::warn)) {
    logger->warn("{}", line);
    return;
  }
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.filter_given) return;
  }
  const spdlog::details::log_msg msg(logger->name(), spdlog::level::warn, line);
  for (const auto& sink : logger->sinks()) {
    sink->log(msg);
    sink->flush();
  }
}

std::string outside_text(std::string_view text) { return text::escaped(text); }

std::string escaped_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (;;) {
    const auto backslash = line.find('\\');
    out += text::escaped(line.substr(0, backslash));
    if (backslash == std::string_view::npos) return out;
    out += '\\';
    line.remove_prefix(backslash + 1);
  }
}

std::string outside_some(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string quoted = "Some(\"";
  for (char c : outside_text(*text)) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\")";
}

}  // namespace corvane::log
