#include "fw/runtime.hpp"

#include <algorithm>
#include <exception>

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
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("task failed: {}", ex.what());
    } catch (...) {
      spdlog::error("task failed");
    }
  });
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

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while static destructors do.
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace fw
