#include <X11/Xlib.h>

#include <mutex>

#include "fw/platform/cursor.hpp"

namespace fw::platform {
namespace {

class X11Cursor : public Cursor {
 public:
  ~X11Cursor() override {
    if (display_) XCloseDisplay(display_);
  }
  CursorPosition position() override {
    std::lock_guard lock(mutex_);
    // The display is opened on first use and kept; without one the answer is (0, 0).
    if (!display_ && !tried_) {
      tried_ = true;
      display_ = XOpenDisplay(nullptr);
    }
    if (!display_) return {};
    Window root = DefaultRootWindow(display_), root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask)) return {};
    return {static_cast<double>(rx), static_cast<double>(ry)};
  }

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
};

}  // namespace

std::shared_ptr<Cursor> make_system_cursor() { return std::make_shared<X11Cursor>(); }

}  // namespace fw::platform
