// A small X client for the Focus Mode test, standing in for another
// application and its window manager: it opens a titled normal window, an
// untitled one and a dock, manages the windows other clients map, keeps
// _NET_CLIENT_LIST, answers iconify and _NET_ACTIVE_WINDOW requests by
// unmapping and mapping, and reports on stdout:
//   ready <titled> <untitled> <dock>    managed <window>
//   state <window> iconic|normal        pong (after a CORVANE_TEST_PING)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Plays two roles over one X connection: it owns three windows, and it redirects the root window's
// children, which makes it the window manager for the display. main sets up its own windows,
// prints the ready line and then handles events in a loop that has no exit of its own. Each
// request is carried out and synced to the server before its line is printed, so whoever reads the
// line can inspect the result at once. The clients vector is the source of the published list,
// which is rewritten whole.
Display* d;
Window root;
std::vector<Window> clients;

Atom atom(const char* name) { return XInternAtom(d, name, False); }

// Flushes each line, because stdout is block-buffered on a pipe and the reading test would wait
// for text still held here. Arguments the format does not use are ignored by printf.
void say(const char* fmt, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0) {
  std::printf(fmt, a, b, c);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Window is an unsigned long, the item size Xlib expects for format 32, so the vector's storage
// can be passed as it is.
void publish() {
  XChangeProperty(d, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(clients.data()), static_cast<int>(clients.size()));
}

void set_wm_state(Window w, long state) {
  // WM_STATE holds two items, the state and an icon window, of which there is none here.
  long value[2] = {state, static_cast<long>(None)};
  XChangeProperty(d, w, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(value), 2);
}

void manage(Window w) {
  // A window that is unmapped and later mapped again asks a second time, and must not be listed
  // twice.
  if (std::find(clients.begin(), clients.end(), w) == clients.end()) clients.push_back(w);
  set_wm_state(w, NormalState);
  publish();
}

Window make(const char* title, const char* type) {
  Window w = XCreateSimpleWindow(d, root, 10, 10, 200, 100, 0, 0, 0);
  long pid = ::getpid();
  XChangeProperty(d, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  // Without a title the property is not set at all, which is how the untitled window comes to have
  // length 0.
  if (title)
    XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  if (type) {
    Atom t = atom(type);
    XChangeProperty(d, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&t), 1);
  }
  // The server does not redirect map requests of the client that holds the redirect, so no
  // MapRequest follows and manage is called directly.
  XMapWindow(d, w);
  manage(w);
  return w;
}

}  // namespace

int main() {
  d = XOpenDisplay(nullptr);
  if (!d) return 1;
  root = DefaultRootWindow(d);
  // Must come before the ready line, so that windows the test maps afterwards are sent here as
  // requests. The server grants this redirect to one client at a time.
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  const Window titled = make("Editor", nullptr);
  const Window untitled = make(nullptr, nullptr);
  const Window dock = make("Panel", "_NET_WM_WINDOW_TYPE_DOCK");
  XSync(d, False);
  say("ready %lu %lu %lu", titled, untitled, dock);

  const Atom change_state = atom("WM_CHANGE_STATE"), activate = atom("_NET_ACTIVE_WINDOW"),
             ping = atom("CORVANE_TEST_PING");
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapRequest) {
      // A redirected window stays unmapped until the window manager maps it, so the request has to
      // be granted here.
      XMapWindow(d, e.xmaprequest.window);
      manage(e.xmaprequest.window);
      XSync(d, False);
      say("managed %lu", e.xmaprequest.window);
    } else if (e.type == DestroyNotify) {
      std::erase(clients, e.xdestroywindow.window);
      publish();
    } else if (e.type == ClientMessage) {
      const Window w = e.xclient.window;
      if (e.xclient.message_type == change_state && e.xclient.data.l[0] == IconicState) {
        // The window stays in clients while iconic, so the published list still names it when it
        // is to be restored.
        XUnmapWindow(d, w);
        set_wm_state(w, IconicState);
        XSync(d, False);
        say("state %lu iconic", w);
      } else if (e.xclient.message_type == activate) {
        XMapWindow(d, w);
        set_wm_state(w, NormalState);
        XSync(d, False);
        say("state %lu normal", w);
      } else if (e.xclient.message_type == ping) {
        XSync(d, False);
        say("pong");
      }
    }
  }
}
