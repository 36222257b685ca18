#pragma once
// A handle on the application that knows when the application is gone: what a
// thread or a task keeps instead of a plain pointer, so that a late call after
// the application object was destroyed does nothing.
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "fw/ipc.hpp"

namespace fw {

class App;

namespace detail {
struct AppLink {
  std::shared_mutex mutex;
  App* app = nullptr;
};
}  // namespace detail

class AppHandle {
 public:
  AppHandle() = default;

  // Runs `fn(app)` while the application lives and answers true; answers false
  // and runs nothing once it is gone. The application's destruction waits for
  // a running `fn`, so keep it short.
  template <class Fn>
  bool with(Fn&& fn) const {
    if (!link_) return false;
    std::shared_lock lock(link_->mutex);
    if (!link_->app) return false;
    std::forward<Fn>(fn)(*link_->app);
    return true;
  }

  // app.emit(event, payload) while the application lives.
  bool emit(const std::string& event, const ReplyJson& payload) const;

  bool alive() const {
    if (!link_) return false;
    std::shared_lock lock(link_->mutex);
    return link_->app != nullptr;
  }

  explicit AppHandle(std::shared_ptr<detail::AppLink> link) : link_(std::move(link)) {}

 private:
  std::shared_ptr<detail::AppLink> link_;
};

// The handle of `app`; every handle of one application turns empty together
// when the application object is destroyed.
AppHandle handle_of(App& app);

}  // namespace fw
