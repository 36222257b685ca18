/*
 * Turns the system's C clock calls into a calendar time and plain seconds, keeping no state
 * between calls.
 */
#include "fw/platform/clock.hpp"

#include <time.h>

namespace fw::platform {
namespace {

double cpu_seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  // 2 s and 500000000 ns give 2.5.
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

std::tm local_time(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace fw::platform
