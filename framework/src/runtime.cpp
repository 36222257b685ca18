#include "fw/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>

#include <spdlog/spdlog.h>

namespace fw {

Runtime::Runtime(unsigned workers, unsigned blocking)
    : guard_(asio::make_work_guard(io_)), blocking_(std::max(1u, blocking)) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(asio::awaitable<void> task) {
  start([task = std::move(task)]() mutable { return std::move(task); });
}

void Runtime::log_failure(std::exception_ptr failure) noexcept {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& ex) {
    spdlog::error("task failed: {}", ex.what());
  } catch (...) {
    spdlog::error("task failed");
  }
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  blocking_.join();
}

namespace {

// At exit the workers are stopped before static destructors run, so that no task
// still touches state they destroy. The stop is bounded: a task that does not end
// leaves its workers running, as if nothing had been done.
void stop_global_at_exit() {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
    Runtime::global().shutdown();
    done->set_value();
  }).detach();
  finished.wait_for(std::chrono::seconds(2));
}

// The process's workers: a desktop app that uses a fraction of a core needs a
// few, not one per core. Each thread that allocates holds an allocator arena
// of its own, which keeps its largest use; one per core kept dozens.
unsigned desktop_workers() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

}  // namespace

Runtime& Runtime::global() {
  // Never destroyed: a task that outlives the stop at exit may still run while
  // static destructors do.
  static Runtime* instance = [] {
    auto* runtime = new Runtime(desktop_workers());
    std::atexit(stop_global_at_exit);
    return runtime;
  }();
  return *instance;
}

}  // namespace fw
