// The paste under a private Xvfb: a window of this test holds the focus,
// records its key events and, on Control+v, converts CLIPBOARD to
// UTF8_STRING as applications do.
#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

#include "commands/whisper/speech.hpp"
#include "support/subprocess.hpp"

namespace corvane::whisper {
namespace {

// Checks that a dictated text reaches the focused X window as a Control+v keystroke followed by a
// clipboard conversion. The window maps itself and takes the focus when constructed, and
// receive_paste then plays the part of the pasting application. The paste runs on a second thread
// while the test thread handles the window's events, and the window's display connection is used
// from the test thread alone.
class FocusedWindow {
 public:
  FocusedWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent e;
    // The X server refuses the focus to a window that is not viewable, so the request waits for
    // MapNotify, which StructureNotifyMask selects.
    do XNextEvent(display_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // Makes the server handle the focus request before the constructor returns, so that the first
    // key cannot come too early.
    XSync(display_, False);
  }
  ~FocusedWindow() {
    // Closing the connection also destroys the window.
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Handles events until four key events and one pasted text have arrived.
  std::pair<std::vector<std::string>, std::string> receive_paste() {
    std::vector<std::string> keys;
    std::optional<std::string> pasted;
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom into = XInternAtom(display_, "PASTED", False);
    // On a timeout the caller gets what has arrived so far, and the comparison fails instead of
    // the test hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((keys.size() < 4 || !pasted) && std::chrono::steady_clock::now() < give_up) {
      // XNextEvent blocks on an empty queue, which would defeat the deadline.
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == KeyPress || e.type == KeyRelease) {
        // Index 0 gives the unshifted symbol, so the key reads as "v" whatever modifiers are held.
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        keys.push_back(std::string(XKeysymToString(sym)) + (e.type == KeyPress ? " down" : " up"));
        // The conversion is only requested here. Its answer comes later as a SelectionNotify; a
        // refused one carries no property, so the result stays "<nothing>".
        if (e.type == KeyPress && sym == XK_v && (e.xkey.state & ControlMask))
          XConvertSelection(display_, clipboard, utf8, into, window_, e.xkey.time);
      } else if (e.type == SelectionNotify && e.xselection.property == into) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // The length counts 4-byte units, so up to 4 MiB is read. True deletes the property once
        // it has been read to its end.
        XGetWindowProperty(display_, window_, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                           &data);
        pasted = type == utf8 ? std::string(reinterpret_cast<char*>(data), count) : "<not UTF8_STRING>";
        if (data) XFree(data);
      }
    }
    return {keys, pasted.value_or("<nothing>")};
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

TEST(PasteX11, TwoDictationsReachTheFocusedWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  FocusedWindow window;
  ASSERT_TRUE(window.ok());
  clear_dictation_pasted();
  const std::vector<std::string> keys{"Control_L down", "v down", "v up", "Control_L up"};
  for (const auto& [said, seen] : std::vector<std::pair<std::string, std::string>>{{"hello", "hello"},
                                                                                  {" world\n", " world"}}) {
    // The paste gets its own copy of the text and its own thread, as this one has to answer the
    // events meanwhile.
    std::thread paste([text = said] { paste_text_to_active_field(text); });
    auto [got_keys, got_text] = window.receive_paste();
    paste.join();
    EXPECT_EQ(got_keys, keys);
    // The leading space survives and the trailing newline is dropped.
    EXPECT_EQ(got_text, seen);
  }
  // The text stays on the clipboard for other clients after the call.
  auto read = testing::run_program("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, "");
  // Another process reads the clipboard after both paste threads have ended, so the selection must
  // not depend on those threads.
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, " world");
}

}  // namespace
}  // namespace corvane::whisper
