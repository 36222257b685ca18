#pragma once
// Where the synchronous commands run: threads of the dispatcher's own, one
// command at a time in arrival order, as the window's main loop once ran
// them. Nothing there waits on the network; a command that waits for its
// file write (storage::waits_for_writes) lets the next command start on
// another of these threads meanwhile, and finishes beside it.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::dispatch {

// Queues a command's job.
void post_command(std::function<void()> job);

// Waits until every queued command is done or `limit` has passed; true when
// all are done. Commands queued meanwhile are waited for too.
bool drain_commands(std::chrono::milliseconds limit);

// How many commands are queued or running (for tests and the exit's log).
std::size_t commands_in_hand();

// Runs `fn` as a job of the commands' threads and resumes the calling
// coroutine on its own executor with what `fn` returned (or threw). For an
// awaitable command whose reply reports a file write it makes after it has
// waited once: on a runtime worker the write is handed over and answers
// success, and waiting there for the disk would hold a worker the network
// uses. `fn` must be copyable; it may refer to the coroutine's locals.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_commands_thread(F fn) {
  using R = std::invoke_result_t<F&>;
  static_assert(std::is_default_constructible_v<R>, "the result is handed back by value");
  auto ex = co_await boost::asio::this_coro::executor;
  auto start = [ex](auto handler, F job) {
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    post_command([ex, resume, job = std::move(job)]() mutable {
      std::exception_ptr failure;
      R result{};
      try {
        result = job();
      } catch (...) {
        failure = std::current_exception();
      }
      boost::asio::post(ex, [resume, failure, result = std::move(result)]() mutable {
        (*resume)(failure, std::move(result));
      });
    });
  };
  auto done = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(std::exception_ptr, R)>(
      std::move(start), boost::asio::use_awaitable, std::move(fn));
  co_return co_await std::move(done);
}

}  // namespace corvane::dispatch
