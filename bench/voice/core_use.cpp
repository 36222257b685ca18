#include "core_use.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace corvane::bench {

cpu_set_t core_set(const std::string& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::size_t at = 0; at < cores.size();) {
    std::size_t end = cores.find(',', at);
    if (end == std::string::npos) end = cores.size();
    const std::string part = cores.substr(at, end - at);
    const auto dash = part.find('-'), colon = part.find(':');
    const int first = std::stoi(part), last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    const int stride = colon == std::string::npos ? 1 : std::max(1, std::stoi(part.substr(colon + 1)));
    for (int c = first; c <= last && c < CPU_SETSIZE; c += stride) CPU_SET(c, &set);
    at = end + 1;
  }
  return set;
}

std::string cores_besides(const cpu_set_t& mine, const cpu_set_t& driver) {
  std::string list;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mine) && !CPU_ISSET(c, &driver)) list += (list.empty() ? "" : ",") + std::to_string(c);
  return list;
}

ThreadTimes thread_times(const std::filesystem::path& tasks) {
  ThreadTimes times;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream f(task.path() / "schedstat");
    double run = 0;
    if (f >> run) times[pid_t(std::stol(task.path().filename().string()))] = run;
  }
  return times;
}

double ran_ms(const ThreadTimes& before, const ThreadTimes& after) {
  // Thread by thread: a thread that ended in between took its whole life's time with it, so
  // what it ran in the span is lost rather than its life taken off the others; an id found
  // again with less time is a new thread's.
  double ns = 0;
  for (const auto& [tid, run] : after) {
    const auto was = before.find(tid);
    ns += was != before.end() && was->second <= run ? run - was->second : run;
  }
  return ns / 1e6;
}

CoreTicks core_ticks(std::istream& stat, const cpu_set_t& cores) {
  CoreTicks t;
  for (std::string line; std::getline(stat, line);) {
    // "cpu" and the core's number; the machine's total ("cpu  ...") is no core's.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
    int core = -1;
    unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
    if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &core, &user, &nice, &system, &idle,
                    &iowait, &irq, &softirq, &steal) != 9 ||
        core < 0 || core >= CPU_SETSIZE || !CPU_ISSET(core, &cores))
      continue;
    t.idle += double(idle + iowait);
    t.stolen += double(steal);
  }
  return t;
}

}  // namespace corvane::bench
