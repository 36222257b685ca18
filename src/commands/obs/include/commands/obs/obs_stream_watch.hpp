#pragma once
// A stream start that OBS accepts and then ends on its own (an empty or
// unreachable stream server, a refused key): OBS answers the start with
// success, and only the stream's state events tell that it never went out.
// The reader hands every answer and event of the connection here, so every
// road that starts a stream (the page, voice, automations) is watched.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

namespace corvane::obs {

inline constexpr const char* kStreamStartFailedEvent = "obs-stream-start-failed";
inline constexpr const char* kStreamStartFailed =
    "OBS could not start the stream: check the stream server and stream key in OBS's settings (Settings → Stream)";
// The same for the recording and the replay buffer (OBS's events carry no
// reason; its own log names it, such as a bad output path).
inline constexpr const char* kOutputStartFailedEvent = "obs-output-start-failed";
inline constexpr const char* kRecordStartFailed =
    "OBS stopped the recording as it started: check the recording path and format in OBS's settings "
    "(Settings → Output → Recording)";
inline constexpr const char* kReplayBufferStartFailed =
    "OBS stopped the replay buffer as it started: check the recording path and the replay buffer in OBS's "
    "settings (Settings → Output → Replay Buffer)";

// Told the output ("stream", "record", "replay_buffer") and the message when
// a start this app asked for ended without a stop.
using OutputStartFailed = std::function<void(const std::string& output, const std::string& message)>;
void set_output_start_failed(OutputStartFailed notice);

// After OBS reports an output started, a stop within this long still counts
// as a failed start (10 s unless a test sets it).
void set_stream_start_window(std::chrono::milliseconds window);

// OBS's outputs as they settle, whichever client moved them: "stream",
// "record" or "replay_buffer", and whether it now runs.
inline constexpr const char* kOutputStateEvent = "obs-output-state";
using OutputStateChanged = std::function<void(const std::string& output, bool active)>;
void set_output_state_changed(OutputStateChanged notice);
void obs_watch_output_event(const nlohmann::json& d);

// An accepted start, for the check that follows when no state event does.
struct StartCheck {
  std::size_t output = 0;
  std::chrono::steady_clock::time_point asked_at;
};
std::optional<StartCheck> obs_watch_stream_answer(const nlohmann::json& d);
// Waits, then asks OBS whether the output runs when no event followed the
// start; one that does not is told as failed. Run on the connection's thread,
// on `timer`, which the connection ends (obs_end_start_check) when it does.
boost::asio::awaitable<void> obs_check_start(StartCheck check, std::shared_ptr<boost::asio::steady_timer> timer);
// Ends a check waiting on `timer`, or one not yet begun; on the timer's thread.
void obs_end_start_check(boost::asio::steady_timer& timer);
// How long a start may go without a state event (3 s unless a test sets it).
void set_output_start_check(std::chrono::milliseconds wait);
// The start checks not yet ended, so a test can wait for them.
int start_checks_waiting();
void obs_watch_stream_event(const nlohmann::json& d);
// A new connection watches no earlier start.
void obs_reset_stream_watch();

}  // namespace corvane::obs
