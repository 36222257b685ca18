#pragma once
// A window table in memory: tests add windows, close them or restore them by
// hand, and read back what was minimised and restored.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "fw/platform/window_list.hpp"

namespace fw::platform {

class FakeWindowList : public WindowList {
 public:
  std::uint32_t own_pid = 4242;

  void add(TopLevelWindow w) {
    std::lock_guard lock(mutex_);
    windows_.push_back(w);
  }
  void close(WindowHandle h) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const TopLevelWindow& w) { return w.handle == h; });
  }
  // The user brings a window back by hand.
  void set_iconic(WindowHandle h, bool iconic) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(h)) w->iconic = iconic;
  }
  // "minimize 3", "restore 3", in call order.
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }

  std::vector<TopLevelWindow> top_level_windows() override {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  void minimize_without_activating(WindowHandle h) override {
    std::lock_guard lock(mutex_);
    ops_.push_back("minimize " + std::to_string(h));
    if (auto* w = find(h)) w->iconic = true;
  }
  bool exists(WindowHandle h) override {
    std::lock_guard lock(mutex_);
    return find(h) != nullptr;
  }
  bool is_iconic(WindowHandle h) override {
    std::lock_guard lock(mutex_);
    auto* w = find(h);
    return w && w->iconic;
  }
  void restore(WindowHandle h) override {
    std::lock_guard lock(mutex_);
    ops_.push_back("restore " + std::to_string(h));
    if (auto* w = find(h)) w->iconic = false;
  }
  std::uint32_t own_process_id() override { return own_pid; }

 private:
  TopLevelWindow* find(WindowHandle h) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const TopLevelWindow& w) { return w.handle == h; });
    return it == windows_.end() ? nullptr : &*it;
  }
  mutable std::mutex mutex_;
  std::vector<TopLevelWindow> windows_;
  std::vector<std::string> ops_;
};

}  // namespace fw::platform
