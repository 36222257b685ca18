#pragma once
// What std::thread does not tell or choose: the cores this process may run
// on, the core a thread is on, and a thread's stack size.
#include <cstddef>
#include <functional>

namespace fw::platform {

// The cores this process may run on (taskset, cgroups), not every core of
// the machine; at least one.
int usable_cores();

// The core the calling thread runs on at this moment (it may move the next),
// or -1 where the system cannot tell. Numbered as the system's affinity lists
// number the machine's cores (taskset -c 9: core 9), one number per core of
// the machine (with processor groups, the group and the number in it made
// one), not an index below usable_cores().
int current_core();

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it
// to end. False, with `fn` not run, when no such thread could be started
// (a size the system refuses among the reasons).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace fw::platform
