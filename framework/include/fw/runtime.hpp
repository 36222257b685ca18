#pragma once
// The one process-wide asynchronous runtime: worker threads for tasks and a
// separate pool for blocking work. Created on first use.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw {

namespace asio = boost::asio;

namespace detail {
template <class T>
struct awaited;
template <class T, class E>
struct awaited<asio::awaitable<T, E>> {
  using type = T;
};

// The bottom frame of a launched task. Unlike co_spawn's it neither dispatches
// before the body nor posts after a body that ended without suspending: the
// end goes to `done` on the thread the body ended on. The body is a factory,
// so the task's own frames are allocated where it starts (a worker recycles
// them), not on the thread that asked for it.
template <class Body, class Done>
asio::awaitable<asio::detail::awaitable_thread_entry_point, asio::any_io_executor> launch_entry(Body body,
                                                                                                  Done done) {
  using T = typename awaited<std::invoke_result_t<Body&>>::type;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      auto task = body();
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    done(failure);
  } else {
    std::optional<T> result;
    try {
      auto task = body();
      result.emplace(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) done(failure);
    else done(failure, std::move(*result));
  }
}
}  // namespace detail

// Runs `body()` (an awaitable) on the calling thread up to its first
// suspension; it resumes on `ex`. Where the task ends, `done` is called once:
// `done(failure)` when it threw (or when a void task returned, with a null
// failure), `done(nullptr, result)` when it returned a result. `done` must not
// throw. A task whose operation is never completed (its executor stopped) is
// never resumed; its frames are destroyed with the operation.
template <class Body, class Done>
void launch_here(const asio::any_io_executor& ex, Body body, Done done) {
  asio::detail::awaitable_thread<asio::any_io_executor> thread(
      detail::launch_entry(std::move(body), std::move(done)), ex, asio::cancellation_slot(), asio::cancellation_state());
  thread.launch();
}

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a detached task on a worker; exceptions are logged, never propagated.
  void spawn(asio::awaitable<void> task);

  // The same on `ex`, an executor of this runtime (a strand, say).
  void spawn_on(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    asio::co_spawn(ex, std::move(task), log_failure);
  }

  // The same, building the task on the worker: `body()` returns the
  // awaitable<void>, so its frames come from the worker's recycled memory.
  template <class Body>
  void start(Body body) {
    asio::post(io_, [this, body = std::move(body)]() mutable { launch_here(executor(), std::move(body), log_failure); });
  }

  // Stops the workers and waits for them (bounded by the tasks' own deadlines).
  void shutdown();

  // The process-wide instance, created on first use.
  static Runtime& global();

 private:
  static void log_failure(std::exception_ptr failure) noexcept;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

namespace detail {
// A coroutine function, not a capturing coroutine lambda: g++ 12 destroys the
// captures of such a lambda twice. Parameters live safely in the frame.
template <class Fn, class... Args>
auto call_here(Fn fn, Args... args) -> asio::awaitable<std::invoke_result_t<Fn&, Args&...>> {
  co_return fn(args...);
}
}  // namespace detail

// Runs `task` on the blocking pool and resumes the caller on its own executor.
// Plain functions, not coroutines, so no frame of theirs holds the task.
template <class T>
asio::awaitable<T> on_blocking_pool(asio::awaitable<T> task) {
  return asio::co_spawn(Runtime::global().blocking_pool().get_executor(), std::move(task), asio::use_awaitable);
}

// Runs `fn(args...)` on the blocking pool and resumes the caller with its
// result; the arguments are moved into the task and passed as lvalues.
// Name the task before awaiting it: g++ 12 destroys a temporary lambda that
// stands inside a co_await expression twice.
template <class Fn, class... Args>
auto run_blocking(Fn fn, Args... args) {
  return on_blocking_pool(detail::call_here(std::move(fn), std::move(args)...));
}

}  // namespace fw
