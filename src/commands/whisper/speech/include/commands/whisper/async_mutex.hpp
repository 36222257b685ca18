#pragma once
// A lock that coroutines wait for without blocking a worker thread. Waiters
// are resumed one at a time, in arrival order, on their own executors.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::whisper {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  boost::asio::awaitable<Guard> lock() {
    // Named before it is awaited: g++ 12 destroys a lambda built inside a
    // co_await expression twice.
    auto start = [this](auto handler) {
      auto executor = boost::asio::get_associated_executor(handler);
      auto held = std::make_shared<decltype(handler)>(std::move(handler));
      auto resume = [held, executor] { boost::asio::post(executor, std::move(*held)); };
      {
        std::lock_guard g(mutex_);
        if (locked_) {
          waiters_.emplace_back(std::move(resume));
          return;
        }
        locked_ = true;
      }
      resume();
    };
    auto acquired = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        std::move(start), boost::asio::use_awaitable);
    co_await std::move(acquired);
    co_return Guard(this);
  }

  std::optional<Guard> try_lock() {
    std::lock_guard g(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

 private:
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard g(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());  // the lock passes straight to it
      waiters_.pop_front();
    }
    next();
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace corvane::whisper
