// A real global shortcut: XGrabKey through the platform layer, a press and a
// release made with XTest on the test display, routed to Focus Mode.
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "x11_keys.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/focus_mode.hpp"
#include "app/hotkey.hpp"
#include "fake_host.hpp"
#include "fw/platform/global_shortcuts.hpp"

namespace corvane::shell {
namespace {

struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, ShortcutState>> states;  // the key and what it did
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return states.size() >= n; });
  }
};

using corvane::testing::open_test_display;
constexpr auto key = corvane::testing::x11_key;

TEST(X11Shortcut, PressAndReleaseReachTheFocusModeHandler) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto backend = fw::platform::make_x11_global_shortcuts();
  ASSERT_TRUE(backend.has_value()) << backend.error();

  testing::FakeHost host;
  host.windows["main"] = {true, true, false};
  int toggles = 0;
  FocusEnv env;
  env.host = &host;
  env.emit = [&](const std::string&, const nlohmann::json&) { ++toggles; };
  env.pause = [] {};
  Events events;
  (*backend)->set_handler([&](const hotkey::Shortcut& s, ShortcutState state) {
    on_focus_shortcut(env, s, state);
    std::lock_guard lock(events.mutex);
    events.states.emplace_back(s.key, state);
    events.changed.notify_all();
  });

  auto shortcut = hotkey::parse_hotkey("Control+Alt+F").value();
  ASSERT_TRUE((*backend)->register_shortcut(shortcut).has_value());
  auto marker = hotkey::parse_hotkey("Control+Alt+G").value();  // not Focus Mode's
  ASSERT_TRUE((*backend)->register_shortcut(marker).has_value());
  set_focus_mode_shortcut(shortcut);
  focus_flags().open = false;

  Display* d = open_test_display();
  ASSERT_NE(d, nullptr);
  key(d, XK_Control_L, true);
  key(d, XK_Alt_L, true);
  corvane::testing::KeyPressRecord f_presses(XKeysymToKeycode(d, XK_f));
  key(d, XK_f, true);
  // Held until the server has repeated it, as a held key is.
  ASSERT_TRUE(corvane::testing::eventually([&] { return f_presses.presses() >= 2; }));
  key(d, XK_f, false);
  // The marker: another shortcut after the release. The display hands the
  // grab its events in order, so an extra press or release of the first
  // comes before it.
  key(d, XK_g, true);
  key(d, XK_g, false);
  key(d, XK_Alt_L, false);
  key(d, XK_Control_L, false);
  ASSERT_TRUE(events.wait_for(4));
  {
    std::lock_guard lock(events.mutex);
    using P = std::pair<std::string, ShortcutState>;
    EXPECT_EQ(events.states, (std::vector<P>{{"KeyF", ShortcutState::Pressed}, {"KeyF", ShortcutState::Released},
                                             {"KeyG", ShortcutState::Pressed}, {"KeyG", ShortcutState::Released}}));
  }
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(focus_flags().open);
  EXPECT_TRUE(focus_flags().was_minimized);
  EXPECT_EQ(host.ops, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));

  EXPECT_TRUE((*backend)->unregister_shortcut(shortcut).has_value());
  EXPECT_TRUE((*backend)->unregister_shortcut(marker).has_value());
  (*backend)->set_handler({});
  set_focus_mode_shortcut(std::nullopt);
  focus_flags().open = false;
  XCloseDisplay(d);
}

}  // namespace
}  // namespace corvane::shell
