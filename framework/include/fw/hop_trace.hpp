#pragma once
// The hops of one request through the threads, for the benchmarks: each
// place a request passes marks itself, and a trace that is on records the
// mark with its thread and time. Off (one relaxed load per mark) unless a
// benchmark turns it on.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace fw::hops {

struct Mark {
  const char* what;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
};

namespace detail {
extern std::atomic<bool> g_on;
void record(const char* what);
}  // namespace detail

// Starts a fresh trace; marks from every thread count until stop().
void start();
std::vector<Mark> stop();

// [{"at", "thread" (numbered from 1 in order of appearance), "us" since the
// mark before}, ...]
nlohmann::json as_json(const std::vector<Mark>& marks);

inline void mark(const char* what) {
  if (detail::g_on.load(std::memory_order_relaxed)) detail::record(what);
}

}  // namespace fw::hops
