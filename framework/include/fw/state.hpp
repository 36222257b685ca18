/*
 * Keeps one shared_ptr per type in a map from type_index to std::any, with the mutex held around
 * each access to the map. manage fills a slot, try_get looks it up, and get turns a null answer
 * into an abort. Callers receive a shared_ptr, so the lock does not cover what they later do with
 * the value.
 */
#pragma once
// Managed state keyed by type. A second registration of one type is fatal.
#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace fw {

class StateRegistry {
 public:
  StateRegistry() = default;
  // Hands the registered values over (the builder to the app); the mutex stays.
  StateRegistry(StateRegistry&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    values_ = std::move(other.values_);
  }
  StateRegistry& operator=(StateRegistry&& other) noexcept {
    // Self-assignment has to leave here, because the next line would lock the same mutex twice.
    if (this == &other) return *this;
    std::scoped_lock lock(mutex_, other.mutex_);
    values_ = std::move(other.values_);
    return *this;
  }

  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    // The key is T exactly as the caller names it: a value managed as Base is not found by
    // get<Derived>.
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      std::fprintf(stderr, "state for type '%s' is already managed\n", typeid(T).name());
      std::exit(101);
    }
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  template <class T>
  std::shared_ptr<T> get() const {
    auto v = try_get<T>();
    if (!v) {
      std::fprintf(stderr, "state for type '%s' is not managed\n", typeid(T).name());
      std::abort();
    }
    return v;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace fw
