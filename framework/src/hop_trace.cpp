/*
 * Collects timed marks from several threads into one list and turns them into JSON showing the
 * time between neighbours. start() empties the list and raises the flag, record() appends under
 * the lock, and stop() lowers the flag and hands the list over.
 */
#include "fw/hop_trace.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

namespace fw::hops {

namespace detail {
std::atomic<bool> g_on{false};
}

namespace {
std::mutex& trace_lock() {
  static std::mutex m;
  return m;
}
std::vector<Mark>& trace() {
  static std::vector<Mark> marks;
  return marks;
}
}  // namespace

void detail::record(const char* what) {
  // The time is read before locking, so a wait for the lock is not counted into this mark.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(trace_lock());
  trace().push_back({what, std::this_thread::get_id(), now});
}

void start() {
  std::lock_guard lock(trace_lock());
  trace().clear();
  // Room for 64 marks up front keeps reallocation out of the measured times until the list
  // outgrows it.
  trace().reserve(64);
  detail::g_on.store(true);
}

std::vector<Mark> stop() {
  detail::g_on.store(false);
  std::lock_guard lock(trace_lock());
  return std::move(trace());
}

nlohmann::json as_json(const std::vector<Mark>& marks) {
  std::vector<std::thread::id> threads;
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < marks.size(); ++i) {
    auto it = std::find(threads.begin(), threads.end(), marks[i].thread);
    // Threads are numbered from 1 in order of first appearance: marks from threads A, B, A get 1,
    // 2, 1.
    if (it == threads.end()) it = threads.insert(threads.end(), marks[i].thread);
    const double us = i == 0 ? 0.0 : std::chrono::duration<double, std::micro>(marks[i].at - marks[i - 1].at).count();
    out.push_back({{"at", marks[i].what}, {"thread", it - threads.begin() + 1}, {"us", us}});
  }
  return out;
}

}  // namespace fw::hops
