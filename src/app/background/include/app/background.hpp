#pragma once
// One owner of every thread, loop and long task that can call into the
// application: each registers a stop when it starts, and the exit stops them,
// the last started first, before the application object is destroyed.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvane::background {

using Stop = std::function<void()>;

// Registers a running activity under `name`; adding a name again replaces its
// stop and moves it to the end (it started last). Once the exit has stopped
// everything, a new activity's stop runs at once, on the caller's thread: call
// it without holding a lock that the stop takes.
void add(const std::string& name, Stop stop);

// The activity ended by itself.
void remove(const std::string& name);

// Stops every registered activity, the last added first, waiting at most
// `bound` for each. Answers the names of the stops that did not return within
// their bound (still running on a thread of their own).
std::vector<std::string> stop_all(std::chrono::milliseconds bound);

// Whether stop_all has run (the process is exiting).
bool stopped();

// Forgets every activity and the stopped mark (tests).
void reset();

}  // namespace corvane::background
