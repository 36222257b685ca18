// Real X11 grabs, pressed through XTest on the test display.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fw/platform/global_shortcuts.hpp"
#include "support/eventually.hpp"
#include "../shell/x11_keys.hpp"

namespace {

using namespace fw::platform;
using namespace std::chrono_literals;

// Shortcuts are checked from outside: the X connection typer_ sends synthetic key events, and the
// service in keys_ reports the shortcuts it grabbed to a handler that files them in a Recorder.
// Deliveries come on a thread other than the test's, so the recorder locks its list and the tests
// wait for a number of events. A test registers its shortcut before typing and lets go of the keys
// it pressed, since the key state belongs to the X server and outlasts the connection.
class Recorder {
 public:
  void add(const Shortcut& s, ShortcutState st) {
    std::lock_guard lock(m_);
    events_.emplace_back(to_string(s), st);
    cv_.notify_all();
  }
  // After 30 seconds this returns whatever has arrived, so missing events show up in the caller's
  // comparison. More than n can come back if they were already there.
  std::vector<std::pair<std::string, ShortcutState>> wait_for(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 30s, [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, ShortcutState>> events_;
};

class X11Shortcuts : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    // A loaded test display can refuse a connection for a moment.
    for (int i = 0; i < 20 && !typer_; ++i) {
      typer_ = XOpenDisplay(nullptr);
      // Twenty refusals take about two seconds, then the assertion below fails the test.
      if (!typer_) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(typer_, nullptr);
    auto made = make_x11_global_shortcuts();
    ASSERT_TRUE(made) << made.error();
    keys_ = *made;
    keys_->set_handler([this](const Shortcut& s, ShortcutState st) { seen_.add(s, st); });
  }
  void TearDown() override {
    // seen_ is declared after keys_ and would be destroyed first, so the service is let go here
    // while the recorder its handler writes to still exists. This also runs after a skipped SetUp,
    // when both pointers are null.
    keys_.reset();
    if (typer_) XCloseDisplay(typer_);
  }
  // XTest takes key codes, so the symbol is looked up in the server's current layout. Without the
  // flush the event could stay in Xlib's buffer.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(typer_, XKeysymToKeycode(typer_, sym), down, 0);
    XFlush(typer_);
    std::this_thread::sleep_for(20ms);
  }

  Display* typer_ = nullptr;
  std::shared_ptr<GlobalShortcuts> keys_;
  Recorder seen_;
};

TEST_F(X11Shortcuts, PressAndReleaseAreReportedOnceEachDespiteRepeats) {
  ASSERT_TRUE(keys_->register_shortcut(*parse_accelerator("Control+Alt+F")));
  EXPECT_TRUE(keys_->is_registered(*parse_accelerator("Control+Alt+F")));
  ASSERT_TRUE(keys_->register_shortcut(*parse_accelerator("Control+Alt+G")));
  key(XK_Control_L, true);
  key(XK_Alt_L, true);
  // Made before the press so that the first one counts: two presses mean the real one and at least
  // one repeat.
  corvane::testing::KeyPressRecord f_presses(XKeysymToKeycode(typer_, XK_f));
  key(XK_f, true);
  // Held until the server has repeated it, as a held key is.
  ASSERT_TRUE(corvane::testing::eventually([&] { return f_presses.presses() >= 2; }));
  key(XK_f, false);
  // A marker after it: the grab gets its events in order, so an extra press
  // or release of the first would come before the marker's.
  key(XK_g, true);
  key(XK_g, false);
  key(XK_Alt_L, false);
  key(XK_Control_L, false);
  // Two events for F, however often it repeated, and two for G. A repeat reported as a press would
  // push the marker's events back and break the comparison.
  auto events = seen_.wait_for(4);
  using E = std::pair<std::string, ShortcutState>;
  EXPECT_EQ(events, (std::vector<E>{{"Control+Alt+KeyF", ShortcutState::Pressed},
                                    {"Control+Alt+KeyF", ShortcutState::Released},
                                    {"Control+Alt+KeyG", ShortcutState::Pressed},
                                    {"Control+Alt+KeyG", ShortcutState::Released}}));
}

TEST_F(X11Shortcuts, WorksWithNumLockOn) {
  ASSERT_TRUE(keys_->register_shortcut(*parse_accelerator("Shift+F9")));
  // X counts a locked Num Lock as a modifier, and a grab matches its modifiers exactly: one for
  // Shift alone would miss this F9. The second tap below restores the lock.
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  key(XK_Shift_L, true);
  key(XK_F9, true);
  key(XK_F9, false);
  key(XK_Shift_L, false);
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  EXPECT_EQ(seen_.wait_for(2).size(), 2u);
}

TEST_F(X11Shortcuts, ShortcutHeldByAnotherClientIsRefused) {
  Window root = DefaultRootWindow(typer_);
  const KeyCode code = XKeysymToKeycode(typer_, XK_g);
  // X gives a key with its modifiers to one client at a time, so this grab makes the service's own
  // fail. The sync makes sure the server has it before the service asks over its own connection.
  XGrabKey(typer_, code, ControlMask | ShiftMask, root, True, GrabModeAsync, GrabModeAsync);
  XSync(typer_, False);
  auto r = keys_->register_shortcut(*parse_accelerator("Control+Shift+G"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Control+Shift+KeyG is already taken by another application");
  EXPECT_FALSE(keys_->is_registered(*parse_accelerator("Control+Shift+G")));
  XUngrabKey(typer_, code, ControlMask | ShiftMask, root);
  XSync(typer_, False);
  EXPECT_TRUE(keys_->register_shortcut(*parse_accelerator("Control+Shift+G")));
  EXPECT_TRUE(keys_->unregister_shortcut(*parse_accelerator("Control+Shift+G")));
  // The first call removed it, so a second finds nothing and says so.
  EXPECT_FALSE(keys_->unregister_shortcut(*parse_accelerator("Control+Shift+G")));
}

// Whoever drops the handler frees what it uses: a delivery still running must end first.
TEST_F(X11Shortcuts, ReplacingTheHandlerWaitsForADeliveryInProgress) {
  ASSERT_TRUE(keys_->register_shortcut(*parse_accelerator("Control+Alt+H")));
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, replacing = false;
  std::atomic<bool> running{false};
  keys_->set_handler([&](const Shortcut&, ShortcutState) {
    running = true;
    {
      std::unique_lock lock(m);
      entered = true;
      cv.notify_all();
      // Only the first delivery blocks here: replacing stays true, so the release that follows
      // passes straight through.
      cv.wait(lock, [&] { return replacing; });
    }
    std::this_thread::sleep_for(50ms);  // the replacer is inside set_handler by now
    running = false;
  });
  key(XK_Control_L, true);
  key(XK_Alt_L, true);
  key(XK_h, true);
  key(XK_h, false);
  key(XK_Alt_L, false);
  key(XK_Control_L, false);
  {
    // The lock must end with this block: the handler needs the mutex to wake up, and set_handler,
    // called below, waits for the handler.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return entered; }));
    replacing = true;
    cv.notify_all();
  }
  keys_->set_handler({});
  // Had set_handler returned early, the handler would still be in its 50 ms sleep with running
  // true, and would go on using this test's locals.
  EXPECT_FALSE(running);
}

}  // namespace
