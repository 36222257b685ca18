// Push-to-talk on the real X11 backends of a private Xvfb, driven by XTest.
#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "fw/platform/fake_global_shortcuts.hpp"
#include "fw/platform/global_shortcuts.hpp"
#include "ptt_app.hpp"

namespace corvane::ptt {
namespace {

using Events = std::vector<std::string>;

class PttX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    typer_ = XOpenDisplay(nullptr);
    ASSERT_NE(typer_, nullptr);
    auto keys = fw::platform::make_x11_global_shortcuts();
    ASSERT_TRUE(keys) << keys.error();
    app_ = std::make_unique<testing::PttApp>(*keys);
  }
  void TearDown() override {
    app_.reset();
    if (typer_) XCloseDisplay(typer_);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(typer_, XKeysymToKeycode(typer_, sym), down, 0);
    XSync(typer_, False);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(typer_, b, down, 0);
    XSync(typer_, False);
  }

  Display* typer_ = nullptr;
  std::unique_ptr<testing::PttApp> app_;
};

TEST_F(PttX11, HeldShortcutGivesOnePairDespiteAutoRepeat) {
  ASSERT_TRUE(register_ptt_shortcut(app_->app(), "Control+Shift+Space"));
  // Repeats start almost at once and come fast.
  XkbSetAutoRepeatRate(typer_, XkbUseCoreKbd, 5, 5);
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_space, true);
  ASSERT_TRUE(app_->wait_events(1));
  // Held: the server repeats; a repeated press looks the same to the grab.
  for (int i = 0; i < 5; ++i) key(XK_space, true);
  key(XK_space, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  ASSERT_TRUE(app_->wait_events(2));
  // A second hold: its pressed event comes after anything the first left behind.
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_space, true);
  ASSERT_TRUE(app_->wait_events(3));
  EXPECT_EQ(app_->events(), (Events{"ptt-pressed", "ptt-released", "ptt-pressed"}));
  key(XK_space, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
}

TEST_F(PttX11, ExtraButtonsButNeverTheWheel) {
  ASSERT_TRUE(register_ptt_shortcut(app_->app(), "Mouse4"));
  button(4, true);  // wheel up
  button(4, false);
  button(8, true);
  button(8, false);
  ASSERT_TRUE(app_->wait_events(2));
  // Events arrive in order: nothing came from the wheel before the pair.
  EXPECT_EQ(app_->events(), (Events{"ptt-pressed", "ptt-released"}));
}

TEST(PttX11NoDisplay, MouseButtonWithoutDisplayIsRefused) {
  unsetenv("DISPLAY");
  auto keys = std::make_shared<fw::platform::FakeGlobalShortcuts>();
  testing::PttApp app(keys);
  auto r = register_ptt_shortcut(app.app(), "Mouse4");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to register PTT shortcut: ")) << r.error();
  EXPECT_FALSE(mouse_hook::MOUSE_PTT_ACTIVE);
}

}  // namespace
}  // namespace corvane::ptt
