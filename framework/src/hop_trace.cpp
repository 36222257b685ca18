#include "fw/hop_trace.hpp"

#include <mutex>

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
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(trace_lock());
  trace().push_back({what, std::this_thread::get_id(), now});
}

void start() {
  std::lock_guard lock(trace_lock());
  trace().clear();
  trace().reserve(64);
  detail::g_on.store(true);
}

std::vector<Mark> stop() {
  detail::g_on.store(false);
  std::lock_guard lock(trace_lock());
  return std::move(trace());
}

}  // namespace fw::hops
