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
#include "support/progress_capture.hpp"
#include "support/eventually.hpp"

namespace corvane::eventsub::testing {

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

using corvane::testing::eventually;

// Takes the progress lines while it lives.
using PrintedLines = corvane::testing::ProgressCapture;

}  // namespace corvane::eventsub::testing
