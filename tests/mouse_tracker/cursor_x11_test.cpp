// The cursor layer on a private Xvfb: the pointer moved with XTest, monitors
// set with RandR, and no display at all.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#undef None

#include <cstdlib>
#include <string>

#include "fw/platform/cursor.hpp"

namespace {

using fw::platform::make_system_cursor;

// Each test moves the pointer or sets monitors over its own X connection, while the cursor under
// test is made without being handed that connection. Changes therefore have to reach the server
// before they are read back.
class Display11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no test display";
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp fails, so the display may still be null here.
    if (display) XCloseDisplay(display);
  }
  void move_to(int x, int y) {
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    // Waits until the server has handled the motion; without it the request could still sit in
    // this connection's buffer when the cursor is read.
    XSync(display, False);
  }
  Display* display = nullptr;
};

TEST_F(Display11, ThePointerOnTheOneMonitor) {
  move_to(100, 200);
  auto cursor = make_system_cursor();
  auto at = cursor->cursor();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 100);
  EXPECT_EQ(at->y, 200);
  auto monitors = cursor->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  const auto& m = monitors->front();
  EXPECT_EQ(m.left, 0);
  EXPECT_EQ(m.top, 0);
  // The right and bottom edges are one past the last pixel: left 0 plus width 1920.
  EXPECT_EQ(m.right, 1920);
  EXPECT_EQ(m.bottom, 1080);
  EXPECT_TRUE(m.primary);
  auto nearest = fw::platform::nearest_monitor(*monitors, *at);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->right, 1920);
}

TEST_F(Display11, TwoMonitorsAndTheNearest) {
  Window root = DefaultRootWindow(display);
  XRRScreenResources* res = XRRGetScreenResources(display, root);
  ASSERT_TRUE(res && res->noutput > 0);
  auto define = [&](const char* name, int x, int width, bool primary, RROutput* output) {
    // The count sizes the outputs array, so outputs[0] may be written only when an output was
    // given.
    XRRMonitorInfo* m = XRRAllocateMonitor(display, output ? 1 : 0);
    m->name = XInternAtom(display, name, False);
    m->primary = primary;
    m->x = x;
    m->y = 0;
    m->width = width;
    m->height = 1080;
    m->mwidth = 300;
    m->mheight = 300;
    if (output) m->outputs[0] = *output;
    XRRSetMonitor(display, root, m);
    XRRFreeMonitors(m);
  };
  // LEFT takes the real output and so replaces the server's automatic monitor for it; RIGHT has no
  // output. That leaves two monitors, not three.
  define("LEFT", 0, 960, true, &res->outputs[0]);
  define("RIGHT", 960, 960, false, nullptr);
  XSync(display, False);
  // Freed only now, because LEFT was defined through a pointer into these resources.
  XRRFreeScreenResources(res);

  move_to(1500, 100);
  auto cursor = make_system_cursor();
  auto monitors = cursor->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  auto at = cursor->cursor();
  ASSERT_TRUE(at);
  auto right = fw::platform::nearest_monitor(*monitors, *at);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->left, 960);
  EXPECT_FALSE(right->primary);
  // A point on neither monitor: both are 920 below-edge pixels away, but LEFT is 40 away sideways
  // and RIGHT 1000.
  auto left = fw::platform::nearest_monitor(*monitors, {-40, 2000});
  ASSERT_TRUE(left);
  EXPECT_EQ(left->left, 0);
  EXPECT_TRUE(left->primary);
}

TEST(NoDisplay, NeitherCursorNorMonitors) {
  const char* was = std::getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer from getenv; afterwards that pointer is only
  // tested for null.
  const std::string saved = was ? was : "";
  ::setenv("DISPLAY", ":65000", 1);  // no such server
  auto cursor = make_system_cursor();
  EXPECT_FALSE(cursor->cursor());
  EXPECT_FALSE(cursor->monitors());
  // With no cursor to report, position() falls back to x 0.
  EXPECT_EQ(cursor->position().x, 0);
  if (was) ::setenv("DISPLAY", saved.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

}  // namespace
