#pragma once
// The stream timeline's clock and plan, process-wide, with the file
// timeline_data.json that keeps them across restarts, and its commands.
// One lock covers the clock's flags, start and frozen elapsed together, so
// no reader sees a pause or a resume half done.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/timeline/records.hpp"

namespace corvane::timeline {

// Whole Unix seconds (0 before 1970); tests put in a clock of their own.
using NowSource = std::function<std::uint64_t()>;
void set_now_source(NowSource now);  // nullptr: the system clock

TimelineConfig default_timeline_config();  // fresh ids every time
std::uint64_t timeline_elapsed_seconds();
// What the overlay's /timeline/state serves (through its timeline source).
TimelineState get_timeline_state();

// <profile>/.corvane/timeline_data.json; creates nothing.
std::filesystem::path timeline_data_path();
// Nothing when the file is missing or unreadable (silently).
std::optional<PersistedTimelineData> load_timeline_data();
// Writes the current values; a failure is logged, never answered.
void save_timeline_data();
// At the exit: saves a running clock, whose elapsed no command has written
// since it started. A stopped or paused one is on disk already.
void save_running_timeline();

// The commands; each answers the state after its change.
TimelineState timeline_init();
TimelineState timeline_get_state();
TimelineState timeline_start();
TimelineState timeline_pause();
TimelineState timeline_reset();
TimelineState timeline_jump_to(std::uint64_t seconds);
// The changes of the plan read its values through their rules: a refused one changes nothing.
using Checked = std::expected<TimelineState, std::string>;
Checked timeline_update_config(TimelineConfig config);
TimelineState timeline_set_theme(TimelineTheme theme);
Checked timeline_add_section(const std::string& key, const std::optional<std::string>& subkey,
                             std::uint32_t start_minutes, std::uint32_t duration_minutes, const std::string& color);
Checked timeline_update_section(TimelineSection section);
TimelineState timeline_remove_section(const std::string& section_id);

// A fresh process's timeline: stopped at 0 with the built-in plan (tests).
void reset_timeline();

}  // namespace corvane::timeline
