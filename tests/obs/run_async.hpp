#pragma once
// Runs one task on the process runtime and waits for its result.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fw/runtime.hpp"

namespace corvane::test {

template <class T>
T run_async(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace corvane::test
