// A real automation hotkey: XGrabKey through the shortcut plugin, one press
// and release made with XTest on a private display, one event out.
#include <gtest/gtest.h>

#include "x11_keys.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "commands/automations/automations.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/global_shortcuts.hpp"
#include "fw/plugins.hpp"

namespace corvane::automations {
namespace {

using corvane::testing::open_test_display;
constexpr auto key = corvane::testing::x11_key;

TEST(AutomationHotkeyX11, APressEmitsTheAutomationOnce) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto backend = fw::platform::make_x11_global_shortcuts();
  ASSERT_TRUE(backend.has_value()) << backend.error();
  fw::Builder builder;
  builder.host(std::make_unique<fw::HeadlessHost>());
  builder.plugin(std::make_unique<fw::GlobalShortcutPlugin>(fw::GlobalShortcutPlugin::Handler{}, *backend));
  auto app = builder.build(fw::Context{});
  ASSERT_TRUE(app.has_value()) << app.error();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::json> events;
  (*app)->listen(kHotkeyEvent, [&](const fw::Json& payload) {
    std::lock_guard lock(mutex);
    events.push_back(payload);
    changed.notify_all();
  });
  ASSERT_TRUE(register_automation_shortcut(**app, "brb", "Control+Alt+J"));
  ASSERT_TRUE(register_automation_shortcut(**app, "after", "Control+Alt+K"));

  Display* d = open_test_display();
  ASSERT_NE(d, nullptr);
  key(d, XK_Control_L, true);
  key(d, XK_Alt_L, true);
  key(d, XK_j, true);
  key(d, XK_j, false);
  // A second shortcut pressed after the release: X delivers in order, so once
  // its event is in, the release has been handled and added nothing.
  key(d, XK_k, true);
  key(d, XK_k, false);
  key(d, XK_Alt_L, false);
  key(d, XK_Control_L, false);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<nlohmann::json>{"brb", "after"}));
  }
  EXPECT_TRUE(unregister_automation_shortcut(**app, "brb"));
  EXPECT_TRUE(unregister_automation_shortcut(**app, "after"));
  XCloseDisplay(d);
  forget_automation_shortcuts();
}

}  // namespace
}  // namespace corvane::automations
