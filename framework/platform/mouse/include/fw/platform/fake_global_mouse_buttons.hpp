#pragma once
// A watcher the tests feed; it can refuse to start.
#include <mutex>
#include <optional>

#include "fw/platform/global_mouse_buttons.hpp"

namespace fw::platform {

class FakeGlobalMouseButtons : public GlobalMouseButtons {
 public:
  struct Shared {
    std::mutex mutex;
    Handler handler;
    std::optional<std::string> start_error;
    int starts = 0;
  };
  explicit FakeGlobalMouseButtons(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FakeGlobalMouseButtons() override {
    std::lock_guard lock(shared_->mutex);
    shared_->handler = {};
  }
  std::expected<void, std::string> start(Handler handler) override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->starts;
    if (shared_->start_error) return std::unexpected(*shared_->start_error);
    shared_->handler = std::move(handler);
    return {};
  }
  // Delivers one X button event as the watcher thread would.
  static void feed(Shared& shared, int button, bool pressed) {
    Handler h;
    {
      std::lock_guard lock(shared.mutex);
      h = shared.handler;
    }
    if (h) h(button, pressed);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fw::platform
