#pragma once
// The module's process-wide values. Lock order: queue, stats, history; the
// settings (a kept document) are read under the queue's lock, and their own
// lock takes none of these. No value lock is held while the counters' or the
// history's file is read or written: a writer takes the file's lock before it
// lets go of the value, so saves land in the order of changes.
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
#include "storage/kept.hpp"

namespace corvane::tts::detail {

struct StatsCell {
  TTSStats stats;
  bool loaded = false;  // tts_stats.json was read once at the first use
};

struct Values {
  state::Locked<std::deque<TTSRedemption>> queue;
  state::Locked<StatsCell> stats;
  state::Locked<std::vector<TTSHistoryEntry>> history;
  state::Locked<bool> speaking;
  std::atomic<bool> processor_running{false};
};
Values& values();

inline std::shared_ptr<spdlog::logger> log() { return corvane::log::module("tts"); }

// The settings and tts_settings.json, one kept document: a save told it
// failed is not kept (storage/kept.hpp).
storage::kept_document<TTSSettings>& settings_document();
// The settings in memory; the first read loads the file (its defaults when
// there is none or it does not read).
TTSSettings current_settings();
// Reads the counters file the first time anything touches the counters;
// true when this call read it.
bool stats_ready();

// Counts a taken item as spoken and records it in the history, saving both
// files. After a failed speak only the pending count goes down (and is saved).
std::expected<void, std::string> count_completion(const TTSRedemption& item);
std::expected<void, std::string> count_failed_speak();

std::shared_ptr<fw::platform::SpeechOutput> speech_output();

}  // namespace corvane::tts::detail
