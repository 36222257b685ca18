/*
 * Keeps three pieces of process-wide OBS state, each behind its own mutex: the latest audio level
 * per input, the last saved replay and a bounded log of requests. obs_apply_event fills the first
 * two from incoming events, while obs_record_request times requests into the third, which
 * obs_diagnostics summarises. Readers get copies, so no lock outlives a call.
 */
#include "commands/obs/obs_meters.hpp"

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "fw/platform/clock.hpp"
#include "obs_json.hpp"
#include "obs_log.hpp"

namespace corvane::obs {

namespace {

struct Levels {
  std::mutex mutex;
  std::map<std::string, double> map;
};
Levels& levels() {
  // Never freed, so a thread still running while statics are destroyed at exit can lock the mutex.
  static auto* l = new Levels();
  return *l;
}

struct RequestLog {
  std::mutex mutex;
  std::deque<ObsRequestLogEntry> entries;
};
RequestLog& request_log() {
  static auto* l = new RequestLog();
  return *l;
}

std::string local_timestamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:%H:%M:%S}.{:03}", fw::platform::local_time(now), ms);
}

// Post-fader peak: each channel is [magnitude x volume, peak x volume, peak].
constexpr std::size_t kPostFaderPeak = 1;

}  // namespace

namespace {
struct Replays {
  std::mutex mutex;
  SavedReplay last;
};
Replays& replays() {
  static auto* r = new Replays();
  return *r;
}
}  // namespace

void obs_apply_event(const nlohmann::json& d) {
  auto type = text_of(d, "eventType");
  if (!type) return;
  // Meter events arrive many times a second and would flood the debug log.
  if (*type != "InputVolumeMeters") CORVANE_LOG_DEBUG(obs_log(), "OBS event: {}", d.dump());
  if (*type == "ReplayBufferSaved") {
    const json* data = member(d, "eventData");
    auto path = data ? text_of(*data, "savedReplayPath") : std::nullopt;
    auto& r = replays();
    std::lock_guard lock(r.mutex);
    // Counts a save even without a path, which then replaces the earlier path with nothing.
    ++r.last.count;
    r.last.path = path;
    return;
  }
  obs_update_audio_levels(d);
}

SavedReplay obs_saved_replay() {
  auto& r = replays();
  std::lock_guard lock(r.mutex);
  return r.last;
}

void obs_update_audio_levels(const nlohmann::json& d) {
  // A missing type compares unequal too, so it also returns here.
  if (text_of(d, "eventType") != "InputVolumeMeters") return;
  const json* data = member(d, "eventData");
  const json* inputs = data ? member(*data, "inputs") : nullptr;
  if (!inputs || !inputs->is_array()) return;

  // Built before taking the lock and moved in whole: an input absent from this event loses its old
  // level, while a malformed event has already returned and leaves the map untouched.
  std::map<std::string, double> fresh;
  for (const auto& input : *inputs) {
    auto name = text_of(input, "inputName");
    const json* channels = member(input, "inputLevelsMul");
    if (!name || !channels || !channels->is_array()) continue;
    // The loudest channel wins: [0.2, 0.5, 0.8] and [0.1, 0.3, 0.4] give 0.5. Without usable
    // channels the input stays listed at 0.0.
    double level = 0.0;
    for (const auto& channel : *channels) {
      if (!channel.is_array() || channel.size() <= kPostFaderPeak) continue;
      const auto& v = channel[kPostFaderPeak];
      if (!v.is_number()) continue;
      double x = v.get<double>();
      if (x > level) level = x;  // NaN never compares greater
    }
    fresh[*name] = level;
  }
  auto& l = levels();
  std::lock_guard lock(l.mutex);
  l.map = std::move(fresh);
}

std::map<std::string, double> obs_audio_levels() {
  auto& l = levels();
  std::lock_guard lock(l.mutex);
  return l.map;
}

void obs_clear_audio_levels() {
  auto& l = levels();
  std::lock_guard lock(l.mutex);
  l.map.clear();
}

void obs_append_log_entry(ObsRequestLogEntry entry) {
  auto& log = request_log();
  std::lock_guard lock(log.mutex);
  // Appending before trimming drops the oldest entries and keeps the newest.
  log.entries.push_back(std::move(entry));
  while (log.entries.size() > kRequestLogCapacity) log.entries.pop_front();
}

void obs_record_request(std::string request_type, std::uint64_t duration_ms) {
  if (duration_ms > 500) obs_log()->warn("⚠️ [OBS Diag] SLOW request: {} took {}ms", request_type, duration_ms);
  // The name is moved only here, after the warning has used it.
  obs_append_log_entry({local_timestamp(), duration_ms, std::move(request_type), duration_ms});
}

std::vector<ObsRequestLogEntry> obs_recent_requests(std::size_t limit) {
  auto& log = request_log();
  std::lock_guard lock(log.mutex);
  // Clamped so the iterator below cannot pass the beginning; 80 entries with a limit of 50 yield
  // the last 50, oldest first.
  std::size_t n = std::min(limit, log.entries.size());
  return {log.entries.end() - static_cast<std::ptrdiff_t>(n), log.entries.end()};
}

ObsDiagnostics obs_diagnostics() {
  auto& log = request_log();
  std::lock_guard lock(log.mutex);
  ObsDiagnostics out;
  out.total_requests = log.entries.size();
  std::uint64_t total = 0;
  for (const auto& e : log.entries) {
    if (!e.duration_ms) continue;
    total += *e.duration_ms;
    // Exactly 200 ms is not slow, and this threshold is lower than the one that logs a warning.
    if (*e.duration_ms > 200) ++out.slow_requests;
  }
  // An empty log skips the division by zero.
  if (!log.entries.empty()) out.avg_request_ms = static_cast<double>(total) / static_cast<double>(log.entries.size());
  std::size_t n = std::min<std::size_t>(50, log.entries.size());
  out.recent_activity.assign(log.entries.end() - static_cast<std::ptrdiff_t>(n), log.entries.end());
  return out;
}

void obs_clear_request_log() {
  auto& log = request_log();
  std::lock_guard lock(log.mutex);
  log.entries.clear();
}

}  // namespace corvane::obs
