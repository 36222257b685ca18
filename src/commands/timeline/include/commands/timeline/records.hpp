#pragma once
// The stream timeline: its configuration with sections and theme, the
// stored timeline_data.json and the state every timeline command answers.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace corvane::timeline {

namespace records = corvane::records;

enum class TimelineTheme { modern, minimal, detailed, neon, light, gradient, graph, glass, ruler };
inline auto json_mapping(records::tag<TimelineTheme>) {
  using T = TimelineTheme;
  return records::declare::unit_enum<T>(
      "TimelineTheme", {{T::modern, "modern"}, {T::minimal, "minimal"}, {T::detailed, "detailed"}, {T::neon, "neon"},
                        {T::light, "light"}, {T::gradient, "gradient"}, {T::graph, "graph"}, {T::glass, "glass"},
                        {T::ruler, "ruler"}});
}

// One block of the timeline, covering the elapsed seconds from
// start_minutes * 60 up to (start_minutes + duration_minutes) * 60.
struct TimelineSection {
  std::string id;  // random UUID for the sections we create
  std::string key;
  std::optional<std::string> subkey;
  std::uint32_t start_minutes = 0;
  std::uint32_t duration_minutes = 0;
  std::string color;  // a CSS colour such as "#8b5cf6"; not checked
  bool operator==(const TimelineSection&) const = default;
};
inline auto json_mapping(records::tag<TimelineSection>) {
  using namespace records::declare;
  using R = TimelineSection;
  return record<R>("TimelineSection", key_style::snake_case, field("id", &R::id), field("key", &R::key),
                   field("subkey", &R::subkey), field("start_minutes", &R::start_minutes),
                   field("duration_minutes", &R::duration_minutes), field("color", &R::color));
}

struct TimelineConfig {
  std::string id;
  std::string name;
  std::uint32_t total_duration_minutes = 0;
  std::vector<TimelineSection> sections;  // display order
  TimelineTheme theme = TimelineTheme::modern;
  bool show_labels = false;
  bool show_time_markers = false;
  bool show_current_section = false;
  bool operator==(const TimelineConfig&) const = default;
};
inline auto json_mapping(records::tag<TimelineConfig>) {
  using namespace records::declare;
  using R = TimelineConfig;
  return record<R>("TimelineConfig", key_style::snake_case, field("id", &R::id), field("name", &R::name),
                   field("total_duration_minutes", &R::total_duration_minutes), field("sections", &R::sections),
                   field("theme", &R::theme), field("show_labels", &R::show_labels),
                   field("show_time_markers", &R::show_time_markers),
                   field("show_current_section", &R::show_current_section));
}

// The timeline in use before any is loaded or set. Every id is drawn from
// new_id (a fresh random UUID each time).
inline TimelineConfig default_timeline_config(const std::function<std::string()>& new_id) {
  TimelineConfig c{new_id(), "Default Timeline", 180, {}, TimelineTheme::modern, true, true, true};
  c.sections.push_back({new_id(), "Intro", "Welcome & Chat", 0, 15, "#8b5cf6"});
  c.sections.push_back({new_id(), "Main Content", std::nullopt, 15, 120, "#06b6d4"});
  c.sections.push_back({new_id(), "Wrap Up", "Q&A", 135, 45, "#10b981"});
  return c;
}

// timeline_data.json.
struct PersistedTimelineData {
  std::optional<TimelineConfig> config;
  std::optional<std::uint64_t> started_at_unix;         // Unix seconds of the last start
  std::optional<std::uint64_t> paused_elapsed_seconds;  // frozen at the last pause
  bool is_paused = false;
  bool operator==(const PersistedTimelineData&) const = default;
};
inline auto json_mapping(records::tag<PersistedTimelineData>) {
  using namespace records::declare;
  using R = PersistedTimelineData;
  return record<R>("PersistedTimelineData", key_style::snake_case, field("config", &R::config),
                   field("started_at_unix", &R::started_at_unix),
                   field("paused_elapsed_seconds", &R::paused_elapsed_seconds), field("is_paused", &R::is_paused));
}

// What every timeline command and the overlay's state route answer.
struct TimelineState {
  bool is_running = false;
  std::uint64_t elapsed_seconds = 0;
  std::optional<TimelineSection> current_section;
  std::optional<TimelineSection> next_section;
  float progress_percent = 0;  // 0..100
  TimelineConfig config;
  std::optional<std::uint64_t> started_at;  // Unix seconds of the running clock's start
  bool operator==(const TimelineState&) const = default;
};
inline auto json_mapping(records::tag<TimelineState>) {
  using namespace records::declare;
  using R = TimelineState;
  return record<R>("TimelineState", key_style::snake_case, field("is_running", &R::is_running),
                   field("elapsed_seconds", &R::elapsed_seconds), field("current_section", &R::current_section),
                   field("next_section", &R::next_section), field("progress_percent", &R::progress_percent),
                   field("config", &R::config), field("started_at", &R::started_at));
}

// The state at `elapsed` seconds: the first section covering that second,
// the first one starting after it, and the share of the total run so far.
inline TimelineState timeline_state_at(TimelineConfig config, std::uint64_t elapsed, bool is_running,
                                       std::optional<std::uint64_t> started_at) {
  TimelineState s{is_running, elapsed, std::nullopt, std::nullopt, 0.0f, {}, started_at};
  for (const auto& section : config.sections) {
    const std::uint64_t start = std::uint64_t{section.start_minutes} * 60;
    const std::uint64_t end = (std::uint64_t{section.start_minutes} + section.duration_minutes) * 60;
    if (!s.current_section && start <= elapsed && elapsed < end) s.current_section = section;
    if (!s.next_section && start > elapsed) s.next_section = section;
  }
  if (config.total_duration_minutes > 0)
    s.progress_percent = std::min(
        100.0f, static_cast<float>(elapsed) / static_cast<float>(std::uint64_t{config.total_duration_minutes} * 60) * 100.0f);
  s.config = std::move(config);
  return s;
}

}  // namespace corvane::timeline
