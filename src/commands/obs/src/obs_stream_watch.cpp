#include "commands/obs/obs_stream_watch.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "obs_json.hpp"
#include "obs_log.hpp"

namespace corvane::obs {

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  // Set by an accepted start, cleared by the stop that ends it.
  std::optional<Clock::time_point> asked_at;
  std::optional<Clock::time_point> started_at;
  bool stop_asked = false;
};

// One output OBS can start for this app: its requests, its event and the text
// of a start OBS ended on its own.
struct Output {
  const char* name;
  const char* said;  // in the log
  const char* start;
  const char* stop;
  const char* toggle;
  const char* event;
  const char* failed;
};
constexpr Output kOutputs[] = {
    {"stream", "stream", "StartStream", "StopStream", "ToggleStream", "StreamStateChanged", kStreamStartFailed},
    {"record", "recording", "StartRecord", "StopRecord", "ToggleRecord", "RecordStateChanged", kRecordStartFailed},
    {"replay_buffer", "replay buffer", "StartReplayBuffer", "StopReplayBuffer", "ToggleReplayBuffer", "ReplayBufferStateChanged",
     kReplayBufferStartFailed},
};
constexpr std::size_t kOutputCount = std::size(kOutputs);

struct Watches {
  std::mutex mutex;
  OutputStartFailed notice;
  std::array<Watch, kOutputCount> outputs;
};
Watches& watches() {
  static auto* w = new Watches();
  return *w;
}

std::atomic<std::int64_t> g_window_ms{10000};

std::mutex output_mutex;
OutputStateChanged& output_notice() {
  static auto* n = new OutputStateChanged();
  return *n;
}

}  // namespace

void set_output_start_failed(OutputStartFailed notice) {
  std::lock_guard lock(watches().mutex);
  watches().notice = std::move(notice);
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
  auto& w = watches();
  std::lock_guard lock(w.mutex);
  w.outputs.fill(Watch{});
}

void obs_watch_stream_answer(const json& d) {
  auto type = text_of(d, "requestType");
  if (!type || refused(d)) return;
  for (std::size_t i = 0; i < kOutputCount; ++i) {
    const auto& o = kOutputs[i];
    const bool toggle = *type == o.toggle;
    if (!toggle && *type != o.start && *type != o.stop) continue;
    // A toggle answers the state it moved to.
    const bool start = toggle ? bool_of(data_of(d), "outputActive") : *type == o.start;
    auto& w = watches();
    std::lock_guard lock(w.mutex);
    auto& out = w.outputs[i];
    if (start) out = Watch{.asked_at = Clock::now(), .started_at = std::nullopt, .stop_asked = false};
    else out.stop_asked = true;
    return;
  }
}

void obs_watch_stream_event(const json& d) {
  const auto type = text_of(d, "eventType").value_or("");
  std::size_t i = 0;
  while (i < kOutputCount && type != kOutputs[i].event) ++i;
  const json* data = member(d, "eventData");
  if (i == kOutputCount || !data) return;
  const auto& o = kOutputs[i];
  auto state = text_of(*data, "outputState").value_or("");
  OutputStartFailed notice;
  std::int64_t after_ms = 0;
  {
    auto& w = watches();
    std::lock_guard lock(w.mutex);
    auto& out = w.outputs[i];
    if (!out.asked_at) return;
    if (state == "OBS_WEBSOCKET_OUTPUT_STOPPING") {
      // A stop on its way: from OBS's own window when this app asked for none.
      out.stop_asked = true;
      return;
    }
    if (state == "OBS_WEBSOCKET_OUTPUT_STARTED") {
      out.started_at = Clock::now();
      return;
    }
    if (state != "OBS_WEBSOCKET_OUTPUT_STOPPED") return;
    const auto now = Clock::now();
    // Never out, or out only for a moment.
    const bool failed = !out.stop_asked &&
                        (!out.started_at || now - *out.started_at <= std::chrono::milliseconds(g_window_ms.load()));
    after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *out.asked_at).count();
    out = Watch{};
    if (!failed) return;
    notice = w.notice;
  }
  obs_log()->warn("OBS ended the {} {} ms after a start this app asked for, with no stop asked: the start failed",
                  o.said, after_ms);
  if (notice) notice(o.name, o.failed);
}

}  // namespace corvane::obs
