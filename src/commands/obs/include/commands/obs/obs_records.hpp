/*
 * Plain value structs for what the OBS commands take and return, each paired with a json_mapping
 * overload that lists its JSON keys. The overload takes a records::tag of its struct and sits in
 * the struct's own namespace, so an unqualified call with that tag finds it by argument-dependent
 * lookup. Two of the mappings serve structs declared in obs_meters.hpp, which itself knows nothing
 * of the codec. The command handlers fill several of these structs by position in a braced list,
 * so the order of the fields matters as much as their names. A new field needs both a member and
 * an entry in the mapping.
 */
#pragma once
// The JSON forms of the OBS command arguments and answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/obs/obs_meters.hpp"
#include "records/codec.hpp"
#include "records/declare.hpp"

namespace corvane::obs {

namespace records = corvane::records;

// The argument `config` of connect_obs.
struct OBSConnectionConfig {
  std::string host;
  std::uint32_t port = 0;  // wider than a port, so that one out of range reads as the window says it
  // When this is absent, connect_obs puts in the saved password, provided that host and port equal
  // the saved ones.
  std::optional<std::string> password;
  bool operator==(const OBSConnectionConfig&) const = default;
};
inline auto json_mapping(records::tag<OBSConnectionConfig>) {
  using namespace records::declare;
  return record<OBSConnectionConfig>("OBSConnectionConfig", key_style::snake_case,
                                     field("host", &OBSConnectionConfig::host),
                                     field("port", &OBSConnectionConfig::port),
                                     field("password", &OBSConnectionConfig::password));
}

// get_obs_status fills this by position: connected, host, port, streaming, recording. Swapping the
// two last flags here would still compile and would exchange their meaning.
struct ObsStatus {
  bool connected = false;
  std::string host;
  // Narrower than the port of OBSConnectionConfig. The braced list in get_obs_status admits no
  // narrowing from a wider variable, so a wider port in the state would stop compiling there.
  std::uint16_t port = 0;
  bool streaming = false;
  bool recording = false;
  bool operator==(const ObsStatus&) const = default;
};
inline auto json_mapping(records::tag<ObsStatus>) {
  using namespace records::declare;
  return record<ObsStatus>("ObsStatus", key_style::snake_case, field("connected", &ObsStatus::connected),
                           field("host", &ObsStatus::host), field("port", &ObsStatus::port),
                           field("streaming", &ObsStatus::streaming), field("recording", &ObsStatus::recording));
}

// Filled from two answers in get_stream_status: the record fields come from GetRecordStatus, the
// rest from GetStreamStatus. When OBS refuses the record status, is_recording is false and
// record_timecode stays empty while the stream fields are still real.
struct ObsStreamStatus {
  bool is_streaming = false;
  bool is_recording = false;
  std::optional<std::string> stream_timecode;
  std::optional<std::string> record_timecode;
  std::uint64_t stream_bytes = 0;
  // An average over the whole run of the output, not the current rate: total bytes times 8,
  // divided by the duration in milliseconds.
  std::uint32_t stream_kbits_per_sec = 0;
  std::uint32_t stream_total_frames = 0;
  // Taken from the field OBS calls outputSkippedFrames.
  std::uint32_t stream_dropped_frames = 0;
  // Holds the same value as is_streaming; both are set from outputActive of the stream status.
  bool output_active = false;
  bool output_reconnecting = false;
  bool operator==(const ObsStreamStatus&) const = default;
};
inline auto json_mapping(records::tag<ObsStreamStatus>) {
  using namespace records::declare;
  using S = ObsStreamStatus;
  return record<S>("ObsStreamStatus", key_style::snake_case, field("is_streaming", &S::is_streaming),
                   field("is_recording", &S::is_recording), field("stream_timecode", &S::stream_timecode),
                   field("record_timecode", &S::record_timecode), field("stream_bytes", &S::stream_bytes),
                   field("stream_kbits_per_sec", &S::stream_kbits_per_sec),
                   field("stream_total_frames", &S::stream_total_frames),
                   field("stream_dropped_frames", &S::stream_dropped_frames),
                   field("output_active", &S::output_active), field("output_reconnecting", &S::output_reconnecting));
}

// The struct comes from obs_meters.hpp; only its JSON form is declared here.
inline auto json_mapping(records::tag<ObsRequestLogEntry>) {
  using namespace records::declare;
  using E = ObsRequestLogEntry;
  return record<E>("ObsRequestLogEntry", key_style::snake_case, field("timestamp", &E::timestamp),
                   field("elapsed_ms", &E::elapsed_ms), field("request_type", &E::request_type),
                   field("duration_ms", &E::duration_ms));
}

// recent_activity is a list of ObsRequestLogEntry, so its elements take their form from the
// mapping above.
inline auto json_mapping(records::tag<ObsDiagnostics>) {
  using namespace records::declare;
  using D = ObsDiagnostics;
  return record<D>("ObsDiagnostics", key_style::snake_case, field("recent_activity", &D::recent_activity),
                   field("total_requests", &D::total_requests), field("slow_requests", &D::slow_requests),
                   field("avg_request_ms", &D::avg_request_ms));
}

// The defaults equal the fallbacks in get_output_settings, so a value OBS leaves out reads the
// same either way. Change both together.
struct ObsVideoSettings {
  std::uint32_t video_width = 1920;
  std::uint32_t video_height = 1080;
  std::uint32_t fps_numerator = 60;
  std::uint32_t fps_denominator = 1;
  std::uint32_t base_width = 1920;
  std::uint32_t base_height = 1080;
  bool operator==(const ObsVideoSettings&) const = default;
};
inline auto json_mapping(records::tag<ObsVideoSettings>) {
  using namespace records::declare;
  using V = ObsVideoSettings;
  return record<V>("ObsVideoSettings", key_style::snake_case, field("video_width", &V::video_width),
                   field("video_height", &V::video_height), field("fps_numerator", &V::fps_numerator),
                   field("fps_denominator", &V::fps_denominator), field("base_width", &V::base_width),
                   field("base_height", &V::base_height));
}

struct InputVolume {
  // Percent, 0 to 100 as db_to_percent gives it; every level from 0 dB up reads as 100.
  std::uint8_t volume = 0;
  // The level as OBS reported it, unrounded, so it still tells +6 dB from 0 dB when volume is 100
  // for both.
  double volume_db = 0.0;
  bool operator==(const InputVolume&) const = default;
};
inline auto json_mapping(records::tag<InputVolume>) {
  using namespace records::declare;
  return record<InputVolume>("InputVolume", key_style::snake_case, field("volume", &InputVolume::volume),
                             field("volume_db", &InputVolume::volume_db));
}

struct ReplayBufferStatus {
  bool active = false;
  bool operator==(const ReplayBufferStatus&) const = default;
};
inline auto json_mapping(records::tag<ReplayBufferStatus>) {
  using namespace records::declare;
  return record<ReplayBufferStatus>("ReplayBufferStatus", key_style::snake_case,
                                    field("active", &ReplayBufferStatus::active));
}

// save_replay_buffer reports a failed save as the command's error, so a result that arrives has
// success set. A missing saved_path then means only that no path became known.
struct ReplayBufferSaveResult {
  bool success = false;
  std::optional<std::string> saved_path;
  bool operator==(const ReplayBufferSaveResult&) const = default;
};
inline auto json_mapping(records::tag<ReplayBufferSaveResult>) {
  using namespace records::declare;
  return record<ReplayBufferSaveResult>("ReplayBufferSaveResult", key_style::snake_case,
                                        field("success", &ReplayBufferSaveResult::success),
                                        field("saved_path", &ReplayBufferSaveResult::saved_path));
}

struct ObsScene {
  // The position in OBS's own answer as text, given before get_scenes reverses the list. It is not
  // a lasting identifier: it shifts when scenes are added or moved.
  std::string id;
  std::string name;
  bool is_active = false;
  bool operator==(const ObsScene&) const = default;
};
inline auto json_mapping(records::tag<ObsScene>) {
  using namespace records::declare;
  return record<ObsScene>("ObsScene", key_style::snake_case, field("id", &ObsScene::id),
                          field("name", &ObsScene::name), field("is_active", &ObsScene::is_active));
}

struct ObsFilter {
  std::string filter_name;
  std::string filter_kind;
  // Signed 32 bits; get_source_filters keeps the low 32 bits of the number OBS sends.
  std::int32_t filter_index = 0;
  bool filter_enabled = false;
  bool operator==(const ObsFilter&) const = default;
};
inline auto json_mapping(records::tag<ObsFilter>) {
  using namespace records::declare;
  return record<ObsFilter>("ObsFilter", key_style::snake_case, field("filter_name", &ObsFilter::filter_name),
                           field("filter_kind", &ObsFilter::filter_kind),
                           field("filter_index", &ObsFilter::filter_index),
                           field("filter_enabled", &ObsFilter::filter_enabled));
}

}  // namespace corvane::obs
