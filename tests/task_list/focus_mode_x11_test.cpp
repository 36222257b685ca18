// Focus Mode on a real X server (the suite's private Xvfb) with the X11
// window list, against another process that owns windows and plays the
// window manager (window_manager_client).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "commands/task_list/focus_mode.hpp"
#include "fw/platform/window_list.hpp"
#include "support/subprocess.hpp"
// Last: Xlib's macros (None, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::task_list {
namespace {

// Runs the X11 window list and the hide and restore calls against a live display, with a child
// process that owns the other windows. The child prints a line after it has carried out a request,
// and reading that line is what orders the two processes: a property is inspected once the
// matching line has arrived. Window states are read back through the fixture's own connection, so
// the checks see what the server holds. The later tests cover a missing client list, an unknown
// window and an unusable display name.
long wm_state(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long state = -1;
  Atom a = XInternAtom(d, "WM_STATE", False);
  // Success is also returned for a missing property, so data and n are checked too, and -1 then
  // means no state. Xlib hands back 32-bit items as an array of long, whatever the size of long.
  if (XGetWindowProperty(d, w, a, 0, 2, False, a, &type, &format, &n, &after, &data) == Success && data && n > 0)
    state = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return state;
}

// The child takes its events one at a time, so a pong read right after a state line shows that no
// other state change was reported in between.
void ping(Display* d) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = DefaultRootWindow(d);
  e.xclient.message_type = XInternAtom(d, "CORVANE_TEST_PING", False);
  e.xclient.format = 32;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}

class FocusModeX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under scripts/with-xvfb";
    reset_focus_mode();
    set_window_list(fw::platform::make_x11_window_list());
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion stopped SetUp early, so the display may still be null.
    if (display) XCloseDisplay(display);
    set_window_list(nullptr);
    reset_focus_mode();
  }
  Display* display = nullptr;
};

TEST_F(FocusModeX11, HidesOnlyTheOtherAppsTitledWindowAndRestoresIt) {
  corvane::testing::Child client(CORVANE_WM_CLIENT);
  std::istringstream ready(client.read_line_until_end());
  std::string word;
  unsigned long titled = 0, untitled = 0, dock = 0;
  ready >> word >> titled >> untitled >> dock;
  ASSERT_EQ(word, "ready");

  // A window of this process, managed like any other.
  Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  // Property data of format 32 is passed to Xlib as longs, so a pid_t would have the wrong size
  // here.
  long pid = ::getpid();
  XChangeProperty(display, own, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XStoreName(display, own, "Corvane");
  XMapWindow(display, own);
  XSync(display, False);
  // XSync only shows that the server has the map request. The child's line shows that the window
  // is mapped and in the client list.
  ASSERT_EQ(client.read_line(), "managed " + std::to_string(own));

  auto list = fw::platform::make_x11_window_list();
  const auto windows = list->top_level_windows();
  // The child's three windows and this process's own one.
  ASSERT_EQ(windows.size(), 4u);
  for (const auto& w : windows) {
    SCOPED_TRACE(w.handle);
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.iconic);
    EXPECT_EQ(w.pid, w.handle == own ? static_cast<std::uint32_t>(::getpid()) : static_cast<std::uint32_t>(client.pid()));
    // The lengths are those of "Editor" (6), "Panel" (5) and "Corvane" (7). The own window has its
    // name from XStoreName, the child's titles are in _NET_WM_NAME, so both sources of a title are
    // read.
    EXPECT_EQ(w.title_length, w.handle == untitled ? 0u : w.handle == titled ? 6u : w.handle == dock ? 5u : 7u);
    EXPECT_EQ(w.shell_window, w.handle == dock);
  }

  ASSERT_TRUE(hide_other_apps());
  EXPECT_EQ(client.read_line(), "state " + std::to_string(titled) + " iconic");
  ping(display);
  EXPECT_EQ(client.read_line(), "pong");  // no other window was asked to go
  EXPECT_EQ(wm_state(display, titled), IconicState);
  for (Window w : {untitled, dock, own}) EXPECT_EQ(wm_state(display, w), NormalState) << w;
  EXPECT_TRUE(list->is_iconic(titled));

  ASSERT_TRUE(restore_all_apps());
  EXPECT_EQ(client.read_line(), "state " + std::to_string(titled) + " normal");
  EXPECT_EQ(wm_state(display, titled), NormalState);
  EXPECT_FALSE(list->is_iconic(titled));
}

TEST_F(FocusModeX11, NoClientListOrGoneWindowsGiveNothing) {
  auto list = fw::platform::make_x11_window_list();
  EXPECT_TRUE(list->top_level_windows().empty());  // no window manager published one
  const fw::platform::WindowHandle bogus = 0x3fffff0;
  EXPECT_FALSE(list->exists(bogus));  // BadWindow is caught
  EXPECT_FALSE(list->is_iconic(bogus));
  // Xlib's default error handler ends the process, so merely getting past these two calls is part
  // of the check.
  list->minimize_without_activating(bogus);
  list->restore(bogus);
  XSync(display, False);  // our own connection is still fine
}

TEST_F(FocusModeX11, NoDisplayGivesAnEmptyList) {
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", ":", 1);
  auto list = fw::platform::make_x11_window_list();
  EXPECT_TRUE(list->top_level_windows().empty());
  EXPECT_FALSE(list->exists(1));
  EXPECT_TRUE(hide_other_apps());
  // The environment belongs to the whole process, and the next SetUp opens its display from it.
  setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace corvane::task_list
