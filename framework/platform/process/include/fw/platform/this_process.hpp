#pragma once
// This process itself, as opposed to the children it starts: its id, a
// restart in place, its end without destructors, the termination signals
// during the exit, and the memory it has freed.
#include <filesystem>

namespace fw::platform {

int this_process_id();

// Runs `program` in this process's place with the arguments this process was
// started with; an empty `program`: the file this process was started from
// (the old build, once a new one was renamed over it). Returns only when that
// failed.
void replace_this_process(const std::filesystem::path& program);

// Ends the process at once with `code`: no destructors, no exit handlers, no
// flush of the C library's streams.
[[noreturn]] void end_this_process_now(int code);

// The termination signals are a session's logout, a supervisor's stop and
// Ctrl+C (SIGTERM and SIGINT).
//
// Back to the system's default: the next one ends the process.
void end_on_termination_signals_by_default();
// For each termination signal something answers now (one at the default stays
// so): the first that comes puts the default back and is taken silently, so
// the next one ends the process; two at the same moment end it at once.
void take_one_more_termination_signal();

// Hands the memory freed so far back to the system (the allocator keeps the
// pages of freed blocks otherwise).
void hand_back_free_memory();

}  // namespace fw::platform
