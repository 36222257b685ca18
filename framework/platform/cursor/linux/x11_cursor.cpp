#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "fw/platform/cursor.hpp"

namespace fw::platform {

std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& monitors, CursorPosition at) {
  std::optional<Monitor> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const auto& m : monitors) {
    // Squared distance from the point to the rectangle; 0 inside it.
    const double dx = at.x < m.left ? m.left - at.x : (at.x >= m.right ? at.x - (m.right - 1) : 0);
    const double dy = at.y < m.top ? m.top - at.y : (at.y >= m.bottom ? at.y - (m.bottom - 1) : 0);
    const double d = dx * dx + dy * dy;
    if (d < best_distance) {
      best_distance = d;
      best = m;
    }
  }
  return best;
}

namespace {

// One display connection for the whole process: the tracker loop and the
// servers sample from different threads, and Xlib connections are not shared
// across threads without a lock.
class X11Cursor : public Cursor {
 public:
  ~X11Cursor() override {
    if (display_) XCloseDisplay(display_);
  }
  std::optional<CursorPosition> cursor() override {
    std::lock_guard lock(mutex_);
    if (!open()) return std::nullopt;
    Window root = DefaultRootWindow(display_), root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return CursorPosition{static_cast<double>(rx), static_cast<double>(ry)};
  }
  std::optional<std::vector<Monitor>> monitors() override {
    std::lock_guard lock(mutex_);
    if (!open()) return std::nullopt;
    if (!has_monitors()) return std::nullopt;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    if (!info) return std::nullopt;
    std::vector<Monitor> out;
    for (int i = 0; i < count; ++i)
      out.push_back({static_cast<std::int64_t>(info[i].name), info[i].x, info[i].y, info[i].x + info[i].width,
                     info[i].y + info[i].height, info[i].primary != 0});
    XRRFreeMonitors(info);
    // X may name no primary monitor; the one at the origin plays that part,
    // as the primary monitor always does elsewhere.
    if (!out.empty() && std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) {
      auto origin = std::find_if(out.begin(), out.end(), [](const Monitor& m) { return m.left == 0 && m.top == 0; });
      (origin != out.end() ? *origin : out.front()).primary = true;
    }
    return out;
  }

 private:
  // Opened on first use and kept.
  bool open() {
    if (!display_ && !tried_) {
      tried_ = true;
      display_ = XOpenDisplay(nullptr);
    }
    return display_ != nullptr;
  }
  // RandR 1.5 or later, asked once per connection: the version query is a
  // round trip to the server, and the tracker asks for monitors every step.
  bool has_monitors() {
    if (!randr_) {
      int event_base = 0, error_base = 0, major = 0, minor = 0;
      randr_ = XRRQueryExtension(display_, &event_base, &error_base) && XRRQueryVersion(display_, &major, &minor) &&
               major * 100 + minor >= 105;
    }
    return *randr_;
  }
  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  std::optional<bool> randr_;
};

}  // namespace

std::shared_ptr<Cursor> make_system_cursor() { return std::make_shared<X11Cursor>(); }

}  // namespace fw::platform
