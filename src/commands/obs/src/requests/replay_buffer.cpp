/*
 * Controls the OBS replay buffer: start, stop, toggle, ask for its status and save it. Each path
 * checks the connection before sending anything, and a request OBS refuses becomes a failed task
 * carrying the error text. Start and stop share one helper. Saving is the long path, because the
 * file's path may arrive later than the answer and is then looked for in two more places.
 */
#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- replay buffer ------------------------------------------------------------

namespace {
// Both failure and done are kept as bare pointers across the suspension, so they must outlive the
// task. The two callers pass string literals, which do.
fw::Task<bool> change_replay_buffer(std::shared_ptr<AppState> state, std::string type, const char* failure,
                                  const char* done) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request_or(std::move(type), failure);
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("{}", done);
  co_return true;
}
}  // namespace

fw::Task<bool> start_replay_buffer(std::shared_ptr<AppState> state) {
  auto op = change_replay_buffer(state, "StartReplayBuffer", "Failed to start replay buffer", "Replay buffer started");
  co_return co_await std::move(op);
}

fw::Task<bool> stop_replay_buffer(std::shared_ptr<AppState> state) {
  auto op = change_replay_buffer(state, "StopReplayBuffer", "Failed to stop replay buffer", "Replay buffer stopped");
  co_return co_await std::move(op);
}

namespace {
// A failed request and an answer without a path both come back as nullopt: the save has already
// succeeded by then, so a missing path must not turn it into a failure.
asio::awaitable<std::optional<std::string>> last_replay_path() {
  auto op = request("GetLastReplayBufferReplay");
  auto d = co_await std::move(op);
  if (d) CORVANE_LOG_DEBUG(obs_log(), "GetLastReplayBufferReplay response: {}", d->dump());
  if (!d) co_return std::nullopt;
  auto path = text_of(data_of(*d), "savedReplayPath");
  if (path && path->empty()) co_return std::nullopt;  // nothing saved yet
  co_return path;
}
}  // namespace

fw::Task<ReplayBufferSaveResult> save_replay_buffer(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  // Read before the request goes out. An event that arrives while the answer is still awaited then
  // already shows as a changed count; read afterwards, it would be missed.
  const auto saves_before = obs_saved_replay().count;
  auto op = request_or("SaveReplayBuffer", "Failed to save replay buffer");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  // obs-websocket 5 answers the save without a path and writes the file
  // afterwards: the path comes with the ReplayBufferSaved event.
  auto path = text_of(data_of(*d), "savedReplayPath");
  // At most 60 rounds of 50 ms, so about 3 seconds. The loop is skipped when the answer itself
  // carried the path.
  for (int i = 0; !path && i < 60; ++i) {
    auto saved = obs_saved_replay();
    if (saved.count != saves_before) {
      path = saved.path;
      break;
    }
    co_await sleep_for(std::chrono::milliseconds(50));
  }
  if (!path) {
    auto last_op = last_replay_path();
    path = co_await std::move(last_op);
  }
  if (path) obs_log()->info("Replay buffer saved to: {}", *path);
  else obs_log()->info("Replay buffer saved (path not returned by OBS)");
  // Success with an empty path is a valid result, so callers must check the path before using it.
  co_return ReplayBufferSaveResult{true, path};
}

fw::Task<ReplayBufferStatus> get_replay_buffer_status(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetReplayBufferStatus");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  bool active = bool_of(data_of(*d), "outputActive");
  obs_log()->info("Replay buffer active: {}", active);
  co_return ReplayBufferStatus{active};
}

// The value is the new state, not a sign of success: false means the buffer is now inactive. Start
// and stop, by contrast, return true once OBS has accepted the request.
fw::Task<bool> toggle_replay_buffer(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request_or("ToggleReplayBuffer", "Failed to toggle replay buffer");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  bool active = bool_of(data_of(*d), "outputActive");
  obs_log()->info("Replay buffer toggled, now: {}", active ? "active" : "inactive");
  co_return active;
}

}  // namespace corvane::obs
