#pragma once
// Live input audio levels from InputVolumeMeters events, and the timing log
// of completed requests with its summary.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::obs {

// Applies the `d` of one op 5 message; events of other types change nothing.
// The level of an input is its highest post-fader peak over all channels.
// Inputs absent from an InputVolumeMeters event are dropped.
void obs_update_audio_levels(const nlohmann::json& d);
std::map<std::string, double> obs_audio_levels();
void obs_clear_audio_levels();

// The path of the newest ReplayBufferSaved event, with a count of such events.
struct SavedReplay {
  std::uint64_t count = 0;
  std::optional<std::string> path;
};
// Applies the `d` of one op 5 message to the stores above and below.
void obs_apply_event(const nlohmann::json& d);
SavedReplay obs_saved_replay();

struct ObsRequestLogEntry {
  std::string timestamp;  // local "%H:%M:%S%.3f"
  std::uint64_t elapsed_ms = 0;
  std::string request_type;
  std::optional<std::uint64_t> duration_ms;
};

struct ObsDiagnostics {
  std::vector<ObsRequestLogEntry> recent_activity;
  std::uint64_t total_requests = 0;
  std::uint64_t slow_requests = 0;
  double avg_request_ms = 0.0;
};

inline constexpr std::size_t kRequestLogCapacity = 200;

void obs_record_request(std::string request_type, std::uint64_t duration_ms);
// Adds an entry as it is (tests build logs with it).
void obs_append_log_entry(ObsRequestLogEntry entry);
// The newest `limit` entries, oldest first.
std::vector<ObsRequestLogEntry> obs_recent_requests(std::size_t limit = kRequestLogCapacity);
ObsDiagnostics obs_diagnostics();
void obs_clear_request_log();

}  // namespace corvane::obs
