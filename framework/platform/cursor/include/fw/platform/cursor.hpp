#pragma once
// The global cursor position in screen coordinates.
#include <memory>

namespace fw::platform {

struct CursorPosition {
  double x = 0;
  double y = 0;
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  // (0, 0) when the position cannot be read (no display).
  virtual CursorPosition position() = 0;
};

// X11 (XQueryPointer on the default display's root window).
std::shared_ptr<Cursor> make_system_cursor();

class FakeCursor : public Cursor {
 public:
  CursorPosition at;
  CursorPosition position() override { return at; }
};

}  // namespace fw::platform
