#pragma once
// The module's process-wide values. Lock order: queue, settings, stats, history.
// No lock is held while a file is read or written: a writer takes the file's
// lock before it lets go of the value, so saves land in the order of changes.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "log/log.hpp"
#include "commands/tts/records.hpp"
#include "fw/platform/speech_output.hpp"
#include "state/locked.hpp"

namespace corvane::tts::detail {

struct SettingsCell {
  TTSSettings settings = default_tts_settings();
  bool loaded = false;  // the one read of tts_settings.json was made (or a save replaced it)
};
struct StatsCell {
  TTSStats stats;
  bool loaded = false;  // tts_stats.json was read once at the first use
};

struct Values {
  state::Locked<std::deque<TTSRedemption>> queue;
  state::Locked<SettingsCell> settings;
  state::Locked<StatsCell> stats;
  state::Locked<std::vector<TTSHistoryEntry>> history;
  state::Locked<bool> speaking;
  std::atomic<bool> processor_running{false};
};
Values& values();

inline std::shared_ptr<spdlog::logger> log() { return corvane::log::module("tts"); }

// Reads the settings file the first time any reader needs the settings.
void settings_ready();
// Reads the counters file the first time anything touches the counters;
// true when this call read it.
bool stats_ready();

// Counts a taken item as spoken and records it in the history, saving both
// files. After a failed speak only the pending count goes down (and is saved).
std::expected<void, std::string> count_completion(const TTSRedemption& item);
std::expected<void, std::string> count_failed_speak();

std::shared_ptr<fw::platform::SpeechOutput> speech_output();

}  // namespace corvane::tts::detail
