// Top-level windows on X11 through the EWMH hints of the window manager.
// Each call opens a connection of its own, so calls from any thread are safe.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "fw/platform/window_list.hpp"

namespace fw::platform {
namespace {

// Xlib reports errors through one process-wide handler: ours swallows the
// errors of our own connections (a window closed under us is BadWindow) and
// hands the rest to the handler that was there before.
std::mutex g_quiet_mutex;
std::set<Display*> g_quiet;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(g_quiet_mutex);
    if (g_quiet.contains(d)) return 0;
  }
  return g_previous ? g_previous(d, e) : 0;
}

class Connection {
 public:
  Connection() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous = XSetErrorHandler(on_x_error); });
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    std::lock_guard lock(g_quiet_mutex);
    g_quiet.insert(display_);
  }
  ~Connection() {
    if (!display_) return;
    XSync(display_, False);
    XCloseDisplay(display_);
    std::lock_guard lock(g_quiet_mutex);
    g_quiet.erase(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // The 32-bit items of a property (XIDs, atoms, cardinals); empty when absent.
  std::vector<unsigned long> longs(Window w, const char* name, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, w, atom(name), 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib widens format 32 to long
      out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
  }

  std::size_t property_length(Window w, const char* name, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::size_t length = 0;
    if (XGetWindowProperty(display_, w, atom(name), 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 8)
      length = count + after;
    if (data) XFree(data);
    return length;
  }

  bool iconic(Window w) const {
    auto wm_state = longs(w, "WM_STATE", atom("WM_STATE"));
    if (!wm_state.empty() && wm_state[0] == IconicState) return true;
    const Atom hidden = atom("_NET_WM_STATE_HIDDEN");
    for (auto a : longs(w, "_NET_WM_STATE", XA_ATOM))
      if (a == hidden) return true;
    return false;
  }

  std::size_t title_length(Window w) const {
    if (auto n = property_length(w, "_NET_WM_NAME", atom("UTF8_STRING")); n > 0) return n;
    return property_length(w, "WM_NAME", AnyPropertyType);
  }

  bool shell_window(Window w) const {
    const Atom desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    for (auto a : longs(w, "_NET_WM_WINDOW_TYPE", XA_ATOM))
      if (a == desktop || a == dock) return true;
    return false;
  }

  bool attributes(Window w, XWindowAttributes& out) const { return XGetWindowAttributes(display_, w, &out) != 0; }

 private:
  Display* display_ = nullptr;
};

class X11WindowList : public WindowList {
 public:
  std::vector<TopLevelWindow> top_level_windows() override {
    std::vector<TopLevelWindow> out;
    Connection c;
    if (!c) return out;
    for (auto id : c.longs(c.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const Window w = id;
      XWindowAttributes attrs{};
      if (!c.attributes(w, attrs)) continue;  // gone since the list was written
      TopLevelWindow t;
      t.handle = w;
      t.visible = attrs.map_state == IsViewable;
      t.iconic = c.iconic(w);
      t.title_length = c.title_length(w);
      auto pid = c.longs(w, "_NET_WM_PID", XA_CARDINAL);
      t.pid = pid.empty() ? 0 : static_cast<std::uint32_t>(pid[0]);
      t.shell_window = c.shell_window(w);
      t.cloaked = false;  // X11 has no such state
      out.push_back(t);
    }
    return out;
  }

  void minimize_without_activating(WindowHandle window) override {
    Connection c;
    if (!c) return;
    XIconifyWindow(c.display(), static_cast<Window>(window), DefaultScreen(c.display()));
  }

  bool exists(WindowHandle window) override {
    Connection c;
    XWindowAttributes attrs{};
    return c && c.attributes(static_cast<Window>(window), attrs);
  }

  bool is_iconic(WindowHandle window) override {
    Connection c;
    return c && c.iconic(static_cast<Window>(window));
  }

  // Asks the window manager to activate the window, which brings it out of
  // the iconic state.
  void restore(WindowHandle window) override {
    Connection c;
    if (!c) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(window);
    e.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // a normal application's request
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.display(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  std::uint32_t own_process_id() override { return static_cast<std::uint32_t>(::getpid()); }
};

}  // namespace

std::shared_ptr<WindowList> make_x11_window_list() { return std::make_shared<X11WindowList>(); }

}  // namespace fw::platform
