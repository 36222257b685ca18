#pragma once
// The exit. First every intake is closed and the children ended; its
// clean-up, on a runtime of its own, runs the commands still queued, saves the timeline, releases the speech models, the audio buffer and
// the OBS connection; then every background activity is stopped, the last
// started first; then, last, the writer is drained, since the stops
// themselves still write.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "fw/app.hpp"

namespace corvane::shell {

boost::asio::awaitable<void> release_resources_on_exit();

// The clean-up on a runtime of its own. It may wait on locks other tasks hold;
// it is cut off after `limit` so that it can never hang the exit, and then
// answers what it was waiting for (its worker is still running).
inline constexpr std::chrono::milliseconds kCleanupBound{5000};
std::optional<std::string> run_exit_cleanup(std::chrono::milliseconds limit = kCleanupBound);

// Waits up to `limit` for the stored files still queued; names those left in
// the log and answers them.
std::vector<std::string> wait_for_queued_writes(std::chrono::milliseconds limit);

// How long the end of a run waits for the writes the steps after the exit
// steps queued (a stop, a plugin's shutdown, a window's teardown).
inline constexpr std::chrono::milliseconds kLastWritesBound{5000};

// How long the exit waits for the child processes it ended to be gone.
inline constexpr std::chrono::milliseconds kChildrenBound{500};

// Ends every child process the app started and still runs (a text being
// spoken, a song lookup), refusing any later start; logs and answers those
// still there after `limit`.
std::vector<std::string> end_child_processes(std::chrono::milliseconds limit = kChildrenBound);

// How long the exit waits for each background activity to stop.
inline constexpr std::chrono::milliseconds kStopBound{1000};

// Waits, until `deadline`, for the writes still queued; names those left in
// the log (at error level) and answers them.
std::vector<std::string> wait_for_writes_at_exit(std::chrono::steady_clock::time_point deadline);

// In background::exit_plan()'s order: every intake closed, the child
// processes ended, what waits dropped and said, the clean-up, then every
// background activity stopped, the last started first, then the writes still
// queued (the very last step, within the clean-up's and the stops' bounds). False when something did not finish within its bound: a thread may
// still be touching state, so the process must end without destructors.
bool exit_steps();

// Flushes the log and ends the process at once, running no destructors.
[[noreturn]] void end_process_now(int code);

// The end of a program whose run has ended in order (the exit steps done,
// every activity stopped, the stored files written, the application gone):
// ends the process at once with `code`. What is left to an ordinary end only
// gives memory back that the process's end frees anyway (static destructors,
// the libraries' exit handlers, every cache a long session filled), and it
// grows with the session. Sanitized builds keep the ordinary end, which their
// leak check needs, and answer `code` to return from main.
int end_after_run(int code);

// On exit: exit_steps(), and when they did not all finish, end_process_now()
// before the application object and the statics are destroyed.
void on_run_event(fw::App& app, fw::RunEvent event);
void on_run_event(fw::RunEvent event);

}  // namespace corvane::shell
