#pragma once
// A value behind a blocking lock that remembers when a holder failed inside
// it. Holders only copy or replace fields; nothing waits while holding it.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace corvane::state {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `fn(T&)` under the lock. A throw inside poisons the lock and is passed on.
  template <class Fn>
  auto with(Fn&& fn) -> std::expected<std::invoke_result_t<Fn, T&>, std::string> {
    using R = std::invoke_result_t<Fn, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<Fn>(fn)(value_);
        return {};
      } else {
        return std::forward<Fn>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  std::expected<T, std::string> copy() {
    return with([](T& v) { return v; });
  }
  std::expected<void, std::string> replace(T value) {
    return with([&](T& v) { v = std::move(value); });
  }
  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace corvane::state
