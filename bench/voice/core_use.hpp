#pragma once
// Where the driver's cores went during a run: what each process of the road ran, by its
// threads' schedstat, and the cores' idle and stolen time, by /proc/stat.
#include <sched.h>
#include <sys/types.h>

#include <filesystem>
#include <istream>
#include <map>
#include <string>

namespace corvane::bench {

// The cores of a taskset list: "0,1", "2-3,6", "0-6:2" (every second core of the range).
cpu_set_t core_set(const std::string& cores);
// The cores of `mine` that are not the driver's, as a taskset list ("2,3,5"); empty for none.
std::string cores_besides(const cpu_set_t& mine, const cpu_set_t& driver);

// A process's threads and the CPU time each has run so far, in ns, from its task folder
// (/proc/PID/task); none when the process is gone.
using ThreadTimes = std::map<pid_t, double>;
ThreadTimes thread_times(const std::filesystem::path& tasks);

// What the threads ran from `before` to `after`, in ms; of a thread that ended in between,
// nothing (its time in the span is not known).
double ran_ms(const ThreadTimes& before, const ThreadTimes& after);

// The cores' idle (with iowait) and stolen time so far, in /proc/stat's ticks (USER_HZ).
struct CoreTicks {
  double idle = 0, stolen = 0;
};
CoreTicks core_ticks(std::istream& stat, const cpu_set_t& cores);

}  // namespace corvane::bench
