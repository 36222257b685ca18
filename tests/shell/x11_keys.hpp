#pragma once
// Synthetic keys on the test display through XTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace corvane::testing {

inline void x11_key(Display* d, KeySym sym, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
  XFlush(d);
}

// A loaded test display can refuse a connection for a moment.
inline Display* open_test_display() {
  Display* d = nullptr;
  for (int i = 0; i < 20 && !d; ++i) {
    d = XOpenDisplay(nullptr);
    if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return d;
}

}  // namespace corvane::testing
