#pragma once
// Waiting for a state, not a time: `done` is asked again until it holds. The
// limit is a hang check only, long enough for a loaded machine.
#include <chrono>
#include <thread>

namespace corvane::testing {

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace corvane::testing
