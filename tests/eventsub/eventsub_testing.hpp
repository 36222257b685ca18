#pragma once
// What the EventSub tests share: running a task on the process runtime,
// waiting for a state, and the progress lines printed meanwhile.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "fw/runtime.hpp"
#include "progress_capture.hpp"

namespace corvane::eventsub::testing {

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Takes the progress lines while it lives.
using PrintedLines = corvane::testing::ProgressCapture;

}  // namespace corvane::eventsub::testing
