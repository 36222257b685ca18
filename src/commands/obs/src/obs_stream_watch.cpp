#include "commands/obs/obs_stream_watch.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/obs/obs_connection.hpp"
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
  bool seen = false;  // a state event of the output since the start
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
  const char* status;  // the request that asks whether it runs
  const char* failed;
};
constexpr Output kOutputs[] = {
    {"stream", "stream", "StartStream", "StopStream", "ToggleStream", "StreamStateChanged", "GetStreamStatus", kStreamStartFailed},
    {"record", "recording", "StartRecord", "StopRecord", "ToggleRecord", "RecordStateChanged", "GetRecordStatus", kRecordStartFailed},
    {"replay_buffer", "replay buffer", "StartReplayBuffer", "StopReplayBuffer", "ToggleReplayBuffer", "ReplayBufferStateChanged",
     "GetReplayBufferStatus", kReplayBufferStartFailed},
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
std::atomic<std::int64_t> g_check_ms{3000};
// Counted from the start's answer to the check's end.
std::atomic<int> g_checks_waiting{0};
struct CheckEnds {
  ~CheckEnds() { --g_checks_waiting; }
};

void tell_failed(const Output& o, std::int64_t after_ms, const OutputStartFailed& notice) {
  obs_log()->warn("OBS ended the {} {} ms after a start this app asked for, with no stop asked: the start failed",
                  o.said, after_ms);
  if (notice) notice(o.name, o.failed);
}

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

std::optional<StartCheck> obs_watch_stream_answer(const json& d) {
  auto type = text_of(d, "requestType");
  if (!type || refused(d)) return std::nullopt;
  for (std::size_t i = 0; i < kOutputCount; ++i) {
    const auto& o = kOutputs[i];
    const bool toggle = *type == o.toggle;
    if (!toggle && *type != o.start && *type != o.stop) continue;
    // A toggle answers the state it moved to.
    const bool start = toggle ? bool_of(data_of(d), "outputActive") : *type == o.start;
    auto& w = watches();
    std::lock_guard lock(w.mutex);
    auto& out = w.outputs[i];
    if (!start) {
      out.stop_asked = true;
      return std::nullopt;
    }
    out = Watch{.asked_at = Clock::now(), .started_at = std::nullopt, .stop_asked = false, .seen = false};
    ++g_checks_waiting;
    return StartCheck{i, *out.asked_at};
  }
  return std::nullopt;
}

// OBS refuses some starts with no state event at all (a recording path that
// does not exist): a start that nothing followed is asked about once.
asio::awaitable<void> obs_check_start(StartCheck check, std::shared_ptr<asio::steady_timer> timer) {
  CheckEnds ends;
  if (timer->expiry() == asio::steady_timer::time_point::min()) co_return;  // its connection ended before it began
  timer->expires_after(std::chrono::milliseconds(g_check_ms.load()));
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;  // its connection ended
  const auto& o = kOutputs[check.output];
  auto unseen = [&] {
    auto& w = watches();
    std::lock_guard lock(w.mutex);
    const auto& out = w.outputs[check.output];
    return out.asked_at == check.asked_at && !out.seen && !out.stop_asked;
  };
  if (!unseen()) co_return;
  auto op = obs_request(o.status);
  auto status = co_await std::move(op);
  if (!status || bool_of(data_of(*status), "outputActive")) co_return;
  OutputStartFailed notice;
  std::int64_t after_ms = 0;
  {
    auto& w = watches();
    std::lock_guard lock(w.mutex);
    auto& out = w.outputs[check.output];
    if (out.asked_at != check.asked_at || out.seen || out.stop_asked) co_return;
    after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *out.asked_at).count();
    out = Watch{};
    notice = w.notice;
  }
  tell_failed(o, after_ms, notice);
}

void set_output_start_check(std::chrono::milliseconds wait) { g_check_ms.store(wait.count()); }

int start_checks_waiting() { return g_checks_waiting.load(); }

void obs_end_start_check(asio::steady_timer& timer) {
  // Fails a wait under way, and makes one not yet begun end at once.
  timer.expires_at(asio::steady_timer::time_point::min());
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
    out.seen = true;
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
  tell_failed(o, after_ms, notice);
}

}  // namespace corvane::obs
