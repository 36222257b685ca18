#pragma once
// The clocks the standard library does not give: the user's local time of
// day, and the processor time spent.
#include <chrono>
#include <ctime>

namespace fw::platform {

// `at` in the user's time zone, as the system is set.
std::tm local_time(std::chrono::system_clock::time_point at);

// Processor seconds this process has used, all its threads together.
double process_cpu_seconds();
// Processor seconds the calling thread has used.
double thread_cpu_seconds();

}  // namespace fw::platform
