#pragma once
// The global cursor position in screen coordinates and the monitors around it.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace fw::platform {

struct CursorPosition {
  double x = 0;
  double y = 0;
};

// A monitor's rectangle in screen coordinates (right and bottom exclusive).
struct Monitor {
  std::int64_t id = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  bool primary = false;
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  // Nothing when the position cannot be read (no display).
  virtual std::optional<CursorPosition> cursor() = 0;
  // Nothing when the monitors cannot be read.
  virtual std::optional<std::vector<Monitor>> monitors() = 0;
  // (0, 0) when the position cannot be read.
  CursorPosition position() { return cursor().value_or(CursorPosition{}); }
};

// The monitor containing `at`, else the one closest to it; nothing for no monitors.
std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& monitors, CursorPosition at);

// X11: XQueryPointer on the default display's root window, RandR 1.5 monitors.
std::shared_ptr<Cursor> make_system_cursor();

class FakeCursor : public Cursor {
 public:
  CursorPosition at;
  bool readable = true;
  std::optional<std::vector<Monitor>> screens = std::vector<Monitor>{};
  std::optional<CursorPosition> cursor() override {
    if (!readable) return std::nullopt;
    return at;
  }
  std::optional<std::vector<Monitor>> monitors() override { return screens; }
};

}  // namespace fw::platform
