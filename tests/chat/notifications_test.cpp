// Chat notifications on the headless host: settings, queue, window states.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/chat/chat.hpp"
#include "commands/chat_notifications/notifications.hpp"
#include "records/codec.hpp"
#include "support/temp_home.hpp"
#include "test_app.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace n = chat_notifications;

// Drives the chat notification functions against a headless host and checks what they leave
// behind: the queue of pending messages, the host's window and the settings file in a temporary
// home. Those functions keep their state outside the fixture, so it is cleared before and after
// each test. The same reset() stands in for a program restart: a test writes or saves the file,
// resets, and the settings are read from disk again. Messages go in through the queue call, which
// shows the window if one exists, while toggling or restoring is what creates it.
n::ChatNotificationSettings on_settings() { return {.enabled = true, .duration_secs = 8, .max_visible = 3, .max_lines = 2}; }

class Notifications : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    n::testing::reset();
    // The waits outlive the test that sets them, so TearDown must put 1500 ms and 2000 ms back for
    // whatever runs next in the process.
    n::testing::set_waits(0ms, 10ms);
  }
  // Runs while the fixture's members are still alive, as they are destroyed after TearDown
  // returns; a tracker thread ended any later could use an app that is gone.
  void TearDown() override {
    n::testing::reset();  // ends the trackers before the app goes
    n::testing::set_waits(1500ms, 2000ms);
    TempHome::TearDown();
  }
  void message(const std::string& text) { n::queue_chat_notification(chat::new_chat_message("twitch", "u", text, {})); }
  std::vector<std::string> ops() const { return a.host->operations(); }
  bool shown() const { return a.host->is_visible(n::kWindowLabel); }

  HeadlessApp a;
};

TEST_F(Notifications, SettingsFileDefaultsAndFailedSave) {
  EXPECT_EQ(n::get_chat_notification_settings(), n::default_chat_notification_settings());
  ASSERT_TRUE(n::save_chat_notification_settings(on_settings()).wait());
  EXPECT_EQ(records::read_text<n::ChatNotificationSettings>(slurp(home_file("chat_notification_settings.json"))),
            on_settings());

  // Only max_lines is left out here, and it reads as 2 without spoiling the rest of the file.
  std::ofstream(home_file("chat_notification_settings.json")) << R"({"enabled":true,"duration_secs":4,"max_visible":5})";
  n::testing::reset();
  EXPECT_EQ(n::get_chat_notification_settings().max_lines, 2u);
  // Without duration_secs the whole file is rejected, not just that field: its "enabled":true is
  // lost with the rest, so the message below is not queued.
  std::ofstream(home_file("chat_notification_settings.json")) << R"({"enabled":true,"max_visible":5})";
  n::testing::reset();
  EXPECT_EQ(n::get_chat_notification_settings(), n::default_chat_notification_settings());
  message("off");
  EXPECT_TRUE(n::pending_chat_notifications().empty());

  // With a regular file in the folder's place nothing can be created below it, which makes the
  // save fail even when the tests run as root.
  std::filesystem::remove_all(home / ".corvane");
  std::ofstream(home / ".corvane") << "a file where the folder belongs";
  auto saved = n::save_chat_notification_settings(on_settings()).wait();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save notification settings: ")) << saved.error();
  // Told it failed, nothing of it is kept: still off, nothing is queued.
  EXPECT_FALSE(n::current_chat_notification_settings().enabled);
  message("still off");
  EXPECT_TRUE(n::pending_chat_notifications().empty());
}

TEST_F(Notifications, QueueKeepsTheLast20AndHandsThemOutOnce) {
  ASSERT_TRUE(n::save_chat_notification_settings(on_settings()).wait());
  // Five more than the queue holds: 1 to 5 are dropped from the front and 6 to 25 remain, oldest
  // first.
  for (int i = 1; i <= 25; ++i) message(std::to_string(i));
  auto pending = n::pending_chat_notifications();
  ASSERT_EQ(pending.size(), 20u);
  EXPECT_EQ(pending.front().message, "6");
  EXPECT_EQ(pending.back().message, "25");
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // Timestamps are in milliseconds since the epoch; the one-minute margin allows a slow run but
  // would still catch a value in seconds.
  EXPECT_NEAR(static_cast<double>(pending.back().timestamp), static_cast<double>(now_ms), 60000.0);
  // The call above took the messages out, so a second one gets none.
  EXPECT_TRUE(n::pending_chat_notifications().empty());
}

TEST_F(Notifications, WindowPlacement) {
  struct Case {
    std::expected<std::optional<fw::Monitor>, std::string> monitor;
    std::optional<int> x;  // none: refused
  };
  // x is the monitor's width in logical pixels less 400, never below 0: 1920 / 1.0 - 400 = 1520;
  // 2560 / 1.5 - 400 = 1306.67, cut to 1306; 300 - 400 = -100, raised to 0. No monitor and a
  // failed monitor query are refused with the same message.
  const std::vector<Case> cases{
      {std::optional<fw::Monitor>(fw::Monitor{1920, 1080, 1.0}), 1520},
      {std::optional<fw::Monitor>(fw::Monitor{2560, 1440, 1.5}), 1306},
      {std::optional<fw::Monitor>(fw::Monitor{300, 200, 1.0}), 0},
      {std::optional<fw::Monitor>{}, std::nullopt},
      {std::unexpected(std::string("no display")), std::nullopt},
  };
  for (const auto& c : cases) {
    a.host->set_primary_monitor(c.monitor);
    auto made = n::toggle_chat_notifications(*a.app, true);
    if (!c.x) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), "Could not get primary monitor");
      EXPECT_FALSE(a.host->has_window(n::kWindowLabel));
      continue;
    }
    ASSERT_TRUE(made) << made.error();
    auto config = a.host->window_configs().at(n::kWindowLabel);
    EXPECT_EQ(std::tie(*config.x, *config.y), std::make_tuple(*c.x, 40));
    EXPECT_EQ(n::notification_window_origin(), std::make_pair(double(*c.x), 40.0));
    EXPECT_EQ(config.url, "/chat-notifications");
    EXPECT_EQ(std::tie(config.width, config.height), std::make_tuple(380, 400));
    EXPECT_TRUE(config.transparent && config.always_on_top && config.skip_taskbar);
    EXPECT_FALSE(config.visible || config.decorations || config.focus || config.resizable || config.shadow);
    EXPECT_TRUE(a.host->ignores_cursor(n::kWindowLabel));
    // Closes the window so that the next case has to create and place a new one, and so that the
    // refused cases can expect none.
    ASSERT_TRUE(n::toggle_chat_notifications(*a.app, false));
  }
}

TEST_F(Notifications, StateMachine) {
  // Each step: what happens, then the window's state (absent / hidden / shown).
  enum State { Absent, Hidden, Shown };
  // has_window is asked first, since a closed window and a hidden one are both not visible.
  auto state = [&] { return !a.host->has_window(n::kWindowLabel) ? Absent : shown() ? Shown : Hidden; };
  struct Step {
    const char* name;
    std::function<void()> act;
    State want;
  };
  // The steps build on each other, so their order matters. Toggling on creates a hidden window
  // when there is none, but shows one that already exists. A failed ASSERT inside a step leaves
  // only that lambda; the loop still goes on to check the state.
  const std::vector<Step> steps{
      {"toggle on", [&] { ASSERT_TRUE(n::toggle_chat_notifications(*a.app, true)); }, Hidden},
      {"hide while hidden", [] { n::hide_chat_notifications_window(); }, Hidden},
      {"message", [&] { message("a"); }, Shown},
      {"message while shown", [&] { message("b"); }, Shown},
      {"hide", [] { n::hide_chat_notifications_window(); }, Hidden},
      {"toggle on while hidden", [&] { ASSERT_TRUE(n::toggle_chat_notifications(*a.app, true)); }, Shown},
      {"toggle on while shown", [&] { ASSERT_TRUE(n::toggle_chat_notifications(*a.app, true)); }, Shown},
      {"toggle off",
       [&] {
         // Waiting here, for at most 500 * 5 ms = 2.5 s, also keeps the old tracker from being
         // counted beside the new one after "toggle on again".
         ASSERT_TRUE(n::toggle_chat_notifications(*a.app, false));
         // The closed window's tracker is woken and ends on its own thread; it must not outlive the close long.
         for (int i = 0; i < 500 && n::testing::running_trackers() > 0; ++i) std::this_thread::sleep_for(5ms);
         EXPECT_EQ(n::testing::running_trackers(), 0);
       },
       Absent},
      {"message while off", [&] { message("c"); }, Absent},
      {"toggle on again", [&] { ASSERT_TRUE(n::toggle_chat_notifications(*a.app, true)); }, Hidden},
      {"message", [&] { message("d"); }, Shown},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(state(), s.want) << s.name;
    EXPECT_LE(n::testing::running_trackers(), 1) << s.name;  // no second tracker
  }
  // Two shows logged: "a" and "d"; the queue was emptied by the toggle off.
  auto pending = n::pending_chat_notifications();
  // "c" is missing too, because it came while notifications were off.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].message, "d");
  const auto o = ops();
  // One for each toggle that found no window; toggling on over an existing window creates nothing.
  EXPECT_EQ(std::count(o.begin(), o.end(), "create chat-notifications"), 2);
  // No test step saves settings directly, so the enabled flag in the file comes from the toggles,
  // the last of which was on.
  EXPECT_TRUE(records::read_text<n::ChatNotificationSettings>(slurp(home_file("chat_notification_settings.json")))->enabled);
}

TEST_F(Notifications, SavingEnabledQueuesWithoutAWindow) {
  ASSERT_TRUE(n::save_chat_notification_settings(on_settings()).wait());
  message("a");
  EXPECT_FALSE(a.host->has_window(n::kWindowLabel));
  EXPECT_EQ(n::pending_chat_notifications().size(), 1u);
}

TEST_F(Notifications, RestoreAtStart) {
  n::restore_chat_notifications_window(*a.app);  // disabled: nothing
  // The restore finishes in the background; checking for the window before this wait could pass
  // merely because it had not been made yet.
  n::testing::wait_for_restore();
  EXPECT_FALSE(a.host->has_window(n::kWindowLabel));

  ASSERT_TRUE(n::save_chat_notification_settings(on_settings()).wait());
  n::testing::reset();  // a new start with the saved file
  n::restore_chat_notifications_window(*a.app);
  n::testing::wait_for_restore();
  ASSERT_TRUE(a.host->has_window(n::kWindowLabel));
  EXPECT_FALSE(shown());
  message("hello");
  EXPECT_TRUE(shown());

  // A failed restore keeps queueing; only a toggle makes the window again.
  n::testing::reset();
  // reset() leaves the host's window alone, so the one from the first restore has to be closed by
  // hand or the check below would find it.
  a.host->close(n::kWindowLabel);
  a.host->set_primary_monitor(std::optional<fw::Monitor>{});
  n::restore_chat_notifications_window(*a.app);
  n::testing::wait_for_restore();
  EXPECT_FALSE(a.host->has_window(n::kWindowLabel));
  // One more than the limit, showing that the queue still fills and still drops its oldest without
  // a window.
  for (int i = 0; i < 21; ++i) message("m");
  EXPECT_EQ(n::pending_chat_notifications().size(), 20u);
}

TEST_F(Notifications, TrackerRecordsThePositionWhileShownAndEndsWithTheWindow) {
  a.host->set_primary_monitor(std::optional<fw::Monitor>(fw::Monitor{2560, 1440, 1.5}));
  ASSERT_TRUE(n::toggle_chat_notifications(*a.app, true));
  message("a");
  // The headless host reports the place in physical pixels: (1306, 40) * 1.5.
  for (int i = 0; i < 500 && n::notification_window_origin().first != 1959.0; ++i) std::this_thread::sleep_for(5ms);
  // The origin starts as the logical (1306, 40) set at creation, so 1959 and 60 can only come from
  // the tracker having asked the host.
  EXPECT_EQ(n::notification_window_origin(), std::make_pair(1959.0, 60.0));
  ASSERT_TRUE(n::toggle_chat_notifications(*a.app, false));
  for (int i = 0; i < 500 && n::testing::running_trackers() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(n::testing::running_trackers(), 0);
}

}  // namespace
}  // namespace corvane::testing
