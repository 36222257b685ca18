#pragma once
// Shortcuts in memory; tests press and release them.
#include <mutex>
#include <set>

#include "fw/platform/global_shortcuts.hpp"

namespace fw::platform {

class FakeGlobalShortcuts : public GlobalShortcuts {
 public:
  // Shortcuts "held by another application": registering them fails.
  std::set<Shortcut> taken;
  // Set: every unregister fails (the shortcut stays registered).
  bool refuse_unregister = false;

  void set_handler(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::expected<void, std::string> register_shortcut(const Shortcut& s) override {
    std::lock_guard lock(mutex_);
    if (taken.contains(s)) return std::unexpected(to_string(s) + " is held by another application");
    if (!registered_.insert(s).second) return std::unexpected(to_string(s) + " is already registered");
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(const Shortcut& s) override {
    std::lock_guard lock(mutex_);
    if (refuse_unregister) return std::unexpected(to_string(s) + " cannot be released now");
    if (!registered_.erase(s)) return std::unexpected(to_string(s) + " is not registered");
    return {};
  }
  bool is_registered(const Shortcut& s) override {
    std::lock_guard lock(mutex_);
    return registered_.contains(s);
  }
  // Delivers a press or release of a registered shortcut, as the X thread would.
  void trigger(const Shortcut& s, ShortcutState state) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      if (!registered_.contains(s)) return;
      h = handler_;
    }
    if (h) h(s, state);
  }

 private:
  std::mutex mutex_;
  std::set<Shortcut> registered_;
  Handler handler_;
};

}  // namespace fw::platform
