#pragma once
// The other applications' top-level windows: list them, minimise one without
// activating it, ask whether one still exists or is minimised, restore it.
#include <cstdint>
#include <memory>
#include <vector>

namespace fw::platform {

using WindowHandle = std::uint64_t;

struct TopLevelWindow {
  WindowHandle handle = 0;
  bool visible = false;
  bool iconic = false;  // minimised
  std::size_t title_length = 0;
  std::uint32_t pid = 0;  // 0 when the window names none
  bool shell_window = false;  // the desktop or a panel / taskbar
  bool cloaked = false;       // marked visible but kept off screen by the system
  bool operator==(const TopLevelWindow&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // In the system's order; empty when no window system is reachable.
  virtual std::vector<TopLevelWindow> top_level_windows() = 0;
  virtual void minimize_without_activating(WindowHandle window) = 0;
  virtual bool exists(WindowHandle window) = 0;
  virtual bool is_iconic(WindowHandle window) = 0;
  virtual void restore(WindowHandle window) = 0;
  // This process, whose windows are never another application's.
  virtual std::uint32_t own_process_id() = 0;
};

// X11 with an EWMH window manager: _NET_CLIENT_LIST of the default display's
// root; a desktop or dock window stands for the shell's windows. Opens its
// own connection per call; without a display every call does nothing.
std::shared_ptr<WindowList> make_x11_window_list();

}  // namespace fw::platform
