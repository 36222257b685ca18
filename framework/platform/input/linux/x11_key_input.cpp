/*
 * Sends synthetic key events through the XTEST extension on a connection of its own.
 * make_x11_key_input opens the display and checks for the extension, then passes the connection to
 * X11KeyInput, which closes it when destroyed.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "fw/platform/paste_input.hpp"

namespace fw::platform {
namespace {

class X11KeyInput : public KeyInput {
 public:
  explicit X11KeyInput(Display* display) : display_(display) {}
  ~X11KeyInput() override {
    // Waits until the server has processed the events already sent before the connection goes
    // away.
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  std::expected<void, std::string> key(Key key, KeyDirection direction) override {
    const KeySym sym = key == Key::Control ? XK_Control_L : XK_v;
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return std::unexpected(std::string("the keyboard map has no key for ") + XKeysymToString(sym));
    bool sent = true;
    // Click passes both tests and sends down, then up; Press leaves the key held until a Release.
    // The last argument is a delay, and CurrentTime is 0, so there is none.
    if (direction != KeyDirection::Release) sent &= XTestFakeKeyEvent(display_, code, True, CurrentTime) != 0;
    if (direction != KeyDirection::Press) sent &= XTestFakeKeyEvent(display_, code, False, CurrentTime) != 0;
    XFlush(display_);
    if (!sent) return std::unexpected(std::string("the X server refused the key event"));
    return {};
  }

 private:
  Display* display_;
};

}  // namespace

std::expected<std::unique_ptr<KeyInput>, std::string> make_x11_key_input() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open the X display"));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(std::string("the X server has no XTEST extension"));
  }
  return std::make_unique<X11KeyInput>(display);
}

}  // namespace fw::platform
