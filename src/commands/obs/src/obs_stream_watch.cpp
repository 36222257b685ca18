#include "commands/obs/obs_stream_watch.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "obs_json.hpp"
#include "obs_log.hpp"

namespace corvane::obs {

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  std::mutex mutex;
  StreamStartFailed notice;
  // Set by an accepted start, cleared by the stop that ends it.
  std::optional<Clock::time_point> asked_at;
  std::optional<Clock::time_point> started_at;
  bool stop_asked = false;
};
Watch& watch() {
  static auto* w = new Watch();
  return *w;
}

std::atomic<std::int64_t> g_window_ms{10000};

std::mutex output_mutex;
OutputStateChanged& output_notice() {
  static auto* n = new OutputStateChanged();
  return *n;
}

}  // namespace

void set_stream_start_failed(StreamStartFailed notice) {
  std::lock_guard lock(watch().mutex);
  watch().notice = std::move(notice);
}

void set_output_state_changed(OutputStateChanged notice) {
  std::lock_guard lock(output_mutex);
  output_notice() = std::move(notice);
}

void obs_watch_output_event(const json& d) {
  auto type = text_of(d, "eventType").value_or("");
  const char* output = type == "StreamStateChanged"         ? "stream"
                       : type == "RecordStateChanged"       ? "record"
                       : type == "ReplayBufferStateChanged" ? "replay_buffer"
                                                            : nullptr;
  const json* data = member(d, "eventData");
  if (!output || !data) return;
  // Only the settled states: starting and stopping would flicker.
  auto state = text_of(*data, "outputState").value_or("");
  if (state != "OBS_WEBSOCKET_OUTPUT_STARTED" && state != "OBS_WEBSOCKET_OUTPUT_STOPPED") return;
  OutputStateChanged notice;
  {
    std::lock_guard lock(output_mutex);
    notice = output_notice();
  }
  if (notice) notice(output, state == "OBS_WEBSOCKET_OUTPUT_STARTED");
}

void set_stream_start_window(std::chrono::milliseconds window) { g_window_ms.store(window.count()); }

void obs_reset_stream_watch() {
  auto& w = watch();
  std::lock_guard lock(w.mutex);
  w.asked_at.reset();
  w.started_at.reset();
  w.stop_asked = false;
}

void obs_watch_stream_answer(const json& d) {
  auto type = text_of(d, "requestType");
  if (!type || refused(d)) return;
  const bool toggle = *type == "ToggleStream";
  if (!toggle && *type != "StartStream" && *type != "StopStream") return;
  // ToggleStream answers the state it moved to.
  const bool start = toggle ? bool_of(data_of(d), "outputActive") : *type == "StartStream";
  auto& w = watch();
  std::lock_guard lock(w.mutex);
  if (start) {
    w.asked_at = Clock::now();
    w.started_at.reset();
    w.stop_asked = false;
  } else {
    w.stop_asked = true;
  }
}

void obs_watch_stream_event(const json& d) {
  if (text_of(d, "eventType") != "StreamStateChanged") return;
  const json* data = member(d, "eventData");
  if (!data) return;
  auto state = text_of(*data, "outputState").value_or("");
  StreamStartFailed notice;
  std::int64_t after_ms = 0;
  {
    auto& w = watch();
    std::lock_guard lock(w.mutex);
    if (!w.asked_at) return;
    if (state == "OBS_WEBSOCKET_OUTPUT_STOPPING") {
      // A stop on its way: from OBS's own window when this app asked for none.
      w.stop_asked = true;
      return;
    }
    if (state == "OBS_WEBSOCKET_OUTPUT_STARTED") {
      w.started_at = Clock::now();
      return;
    }
    if (state != "OBS_WEBSOCKET_OUTPUT_STOPPED") return;
    const auto now = Clock::now();
    // Never out, or out only for a moment.
    const bool failed = !w.stop_asked &&
                        (!w.started_at || now - *w.started_at <= std::chrono::milliseconds(g_window_ms.load()));
    after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *w.asked_at).count();
    w.asked_at.reset();
    w.started_at.reset();
    w.stop_asked = false;
    if (!failed) return;
    notice = w.notice;
  }
  obs_log()->warn("OBS ended the stream {} ms after a start this app asked for, with no stop asked: the start failed",
                  after_ms);
  if (notice) notice(kStreamStartFailed);
}

}  // namespace corvane::obs
