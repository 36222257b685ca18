#pragma once
// System-wide mouse buttons, observed only: every press and release of every
// button reaches the other programs unchanged. Keys are never watched.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace fw::platform {

class GlobalMouseButtons {
 public:
  // (X button number, pressed) on the watcher's own thread, one after the other.
  using Handler = std::function<void(int button, bool pressed)>;
  virtual ~GlobalMouseButtons() = default;  // stops watching
  // Starts the watcher thread; answers once it watches, or why it cannot.
  virtual std::expected<void, std::string> start(Handler handler) = 0;
};

// Raw XInput2 button events on the root window of the default display.
std::unique_ptr<GlobalMouseButtons> make_x11_global_mouse_buttons();

}  // namespace fw::platform
