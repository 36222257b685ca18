#pragma once
// Where the synchronous commands run: a thread of the dispatcher's own, one
// command at a time in arrival order, as the window's main loop once ran
// them. Nothing there waits on the network or on the disk: a command whose
// reply reports its file write queues the write and answers a reply the
// writer completes (storage/writer.hpp), so the next command starts at once.
#include <chrono>
#include <cstddef>
#include <functional>

namespace corvane::dispatch {

// Queues a command's job.
void post_command(std::function<void()> job);

// Waits until every queued command is done or `limit` has passed; true when
// all are done. Commands queued meanwhile are waited for too.
bool drain_commands(std::chrono::milliseconds limit);

// How many commands are queued or running (for tests and the exit's log).
std::size_t commands_in_hand();

}  // namespace corvane::dispatch
