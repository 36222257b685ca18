// Closes windows the way a window manager does when its close button is
// clicked: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW to every
// mapped top-level window whose title is the one given. Exits 1 when none has it.
//   usage: wm-close TITLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

// A window may go while the tree is walked (an app closing its others as the
// first one closes): its BadWindow skips it instead of ending this tool.
static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: wm-close TITLE\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fputs("wm-close: cannot open the display\n", stderr);
    return 2;
  }
  XSetErrorHandler(ignore_error);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root = DefaultRootWindow(display), parent, *children = NULL;
  unsigned count = 0;
  int closed = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      char* name = NULL;
      if (!XFetchName(display, children[i], &name) || !name) continue;
      const int match = strcmp(name, argv[1]) == 0;
      XFree(name);
      if (!match) continue;
      XEvent event;
      memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = (long)delete_window;
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, children[i], False, NoEventMask, &event);
      ++closed;
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return closed ? 0 : 1;
}
