/*
 * Lists OBS's outputs, toggles streaming and recording, and gathers both into one status. The
 * toggles and the status query also write the streaming and recording flags in AppState, using
 * what OBS answered and not what was asked for. Failures to store those flags are ignored, since
 * the answer from OBS is already in hand.
 */
#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- streaming and recording --------------------------------------------------

fw::Task<std::vector<std::string>> get_outputs() {
  auto op = request("GetOutputList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  auto outputs = response_array(*d, "outputs");
  if (!outputs) co_return Failure(outputs.error());
  auto names = collect_texts(**outputs, "outputName");
  obs_log()->info("OBS outputs: {}", debug_list(names));
  co_return names;
}

// The connection check and the flag update happen in obs_toggle_stream. The new state is dropped
// here, so true means that the toggle worked, also when it stopped the stream.
fw::Task<bool> toggle_stream(std::shared_ptr<AppState> state) {
  auto op = obs_toggle_stream(*state);
  auto active = co_await std::move(op);
  if (!active) co_return Failure(active.error());
  co_return true;
}

fw::Task<bool> toggle_recording(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("ToggleRecord");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  // The recording flag is changed only if the answer holds a real boolean; otherwise it keeps its
  // value instead of falling to false.
  if (const json* active = member(data_of(*d), "outputActive"); active && active->is_boolean())
    (void)state->obs_state.with([&](ObsState& s) { s.recording = active->get<bool>(); });
  co_return true;
}

// Sends two requests one after the other, so the stream and record figures come from slightly
// different moments. A failed stream status ends the call, while a refused record status does not.
fw::Task<ObsStreamStatus> get_stream_status(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto stream_op = request("GetStreamStatus");
  auto stream_d = co_await std::move(stream_op);
  if (!stream_d) co_return Failure(stream_d.error());
  auto record_op = request("GetRecordStatus");
  auto record_d = co_await std::move(record_op);
  // OBS refusing the record status (no recording output) reads as not recording.
  if (!record_d && !is_refusal(record_d.error())) co_return Failure(record_d.error());
  // Takes the place of a refused record answer, so the lookups below find no fields. It is static
  // so that the reference bound to it stays valid.
  static const json no_record = json::object();
  const json& stream = data_of(*stream_d);
  const json& record = record_d ? data_of(*record_d) : no_record;
  ObsStreamStatus s;
  s.is_streaming = s.output_active = bool_of(stream, "outputActive");
  s.is_recording = bool_of(record, "outputActive");
  s.stream_timecode = text_of(stream, "outputTimecode");
  s.record_timecode = text_of(record, "outputTimecode");
  s.stream_bytes = count_of(stream, "outputBytes").value_or(0);
  auto duration = count_of(stream, "outputDuration").value_or(0);
  // Bits per millisecond equal kilobits per second: 7,500,000 bytes in 10,000 ms give 6000. This
  // is the average over the whole stream, not the current rate, and a duration of 0 gives 0
  // instead of a division by zero.
  s.stream_kbits_per_sec = duration > 0 ? static_cast<std::uint32_t>(s.stream_bytes * 8 / duration) : 0;
  s.stream_total_frames = low32_or(stream, "outputTotalFrames", 0);
  s.stream_dropped_frames = low32_or(stream, "outputSkippedFrames", 0);
  s.output_reconnecting = bool_of(stream, "outputReconnecting");
  (void)state->obs_state.with([&](ObsState& o) {
    // Both flags are set together from this answer, which brings them back in line with OBS if
    // they had drifted.
    o.streaming = s.is_streaming;
    o.recording = s.is_recording;
  });
  obs_log()->info("Stream status: streaming={}, recording={}", yes_no(s.is_streaming), yes_no(s.is_recording));
  co_return s;
}

}  // namespace corvane::obs
