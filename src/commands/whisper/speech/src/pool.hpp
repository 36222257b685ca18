#pragma once
// Blocking work on the runtime's blocking pool. The values travel as
// parameters of a coroutine function: g++ 12 destroys the captures of a
// lambda carried into a coroutine twice.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "fw/runtime.hpp"

namespace corvane::whisper::detail {

template <class Fn, class... Args>
auto call_here(Fn fn, Args... args) -> boost::asio::awaitable<std::invoke_result_t<Fn, Args&...>> {
  co_return fn(args...);
}

// `fn` is a plain function; the arguments are copied into the task.
template <class Fn, class... Args>
auto on_blocking_pool(Fn fn, Args... args) {
  return boost::asio::co_spawn(fw::Runtime::global().blocking_pool().get_executor(),
                               call_here(fn, std::move(args)...), boost::asio::use_awaitable);
}

}  // namespace corvane::whisper::detail
