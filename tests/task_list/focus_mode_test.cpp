// Focus Mode over a fake window table.
#include <gtest/gtest.h>

#include "commands/task_list/focus_mode.hpp"
#include "fake_host.hpp"
#include "fw/platform/fake_window_list.hpp"

namespace corvane::task_list {
namespace {
using fw::platform::FakeWindowList;
using fw::platform::TopLevelWindow;

// Drives the hide, restore and toggle calls against an in-memory window list and compares that
// list's log of minimize and restore operations, in order. The fixture hands its list to the code
// under test and keeps a pointer to it, so a test can add, close or un-minimize windows between
// two calls as a user would. What was hidden is remembered from one call to the next, outside the
// fixture, so it is reset before and after each test.
constexpr std::uint32_t kOwnPid = 4242;

// Passes each clause of the filter: visible, not iconic, a title of length 5, pid 100 rather than
// kOwnPid, and neither a shell window nor cloaked.
TopLevelWindow normal(fw::platform::WindowHandle h) { return {h, true, false, 5, 100, false, false}; }

class FocusMode : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_focus_mode();
    windows->own_pid = kOwnPid;
    set_window_list(windows);
    // The subscript inserts a default entry, which gives the host a main window for the toggle to
    // show and focus.
    host.windows["main"];
  }
  void TearDown() override {
    set_window_list(nullptr);
    reset_focus_mode();
  }
  std::shared_ptr<FakeWindowList> windows = std::make_shared<FakeWindowList>();
  corvane::testing::FakeHost host;
};

// Each rejected row spoils one property of an acceptable window, so a failure points at one clause
// of the filter.
TEST_F(FocusMode, FilterSkipsWhatIsNotAnotherAppsWindowOnScreen) {
  struct Row {
    const char* name;
    TopLevelWindow w;
    bool hidden;
  } rows[] = {
      {"invisible", {1, false, false, 5, 100, false, false}, false},
      {"iconic", {2, true, true, 5, 100, false, false}, false},
      {"untitled", {3, true, false, 0, 100, false, false}, false},
      {"own pid", {4, true, false, 5, kOwnPid, false, false}, false},
      {"desktop or dock", {5, true, false, 5, 100, true, false}, false},
      {"cloaked", {6, true, false, 5, 100, false, true}, false},
      {"normal", normal(7), true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(should_hide(r.w, kOwnPid), r.hidden) << r.name;
    windows->add(r.w);
  }
  ASSERT_TRUE(hide_other_apps());
  // All seven windows were in the list, so this also shows that hiding applies the same filter as
  // should_hide.
  EXPECT_EQ(windows->operations(), std::vector<std::string>{"minimize 7"});
}

TEST_F(FocusMode, RestoreBringsBackOnlyWhatIsStillHiddenAndThere) {
  for (auto h : {1, 2, 3}) windows->add(normal(h));
  ASSERT_TRUE(hide_other_apps());
  windows->close(2);              // closed meanwhile
  windows->set_iconic(3, false);  // restored by hand
  ASSERT_TRUE(restore_all_apps());
  EXPECT_EQ(windows->operations(),
            (std::vector<std::string>{"minimize 1", "minimize 2", "minimize 3", "restore 1"}));
  // The first restore used up the record, so the log stays at three minimizes and one restore.
  ASSERT_TRUE(restore_all_apps());  // nothing left to restore
  EXPECT_EQ(windows->operations().size(), 4u);
}

TEST_F(FocusMode, TwoHidesBeforeARestoreRestoreEverything) {
  windows->add(normal(1));
  ASSERT_TRUE(hide_other_apps());
  windows->add(normal(2));  // opened after the first hide
  ASSERT_TRUE(hide_other_apps());
  ASSERT_TRUE(restore_all_apps());
  // Compares just the last two entries: one restore brings back windows hidden by two separate
  // calls, in the order they were hidden.
  auto ops = windows->operations();
  EXPECT_EQ(std::vector<std::string>(ops.end() - 2, ops.end()), (std::vector<std::string>{"restore 1", "restore 2"}));
}

TEST_F(FocusMode, HideThenToggleKeepsTheFirstWindowsForTheRestore) {
  windows->add(normal(1));
  ASSERT_TRUE(hide_other_apps());  // the view opened
  windows->add(normal(2));
  // A direct hide does not switch the mode on, so this toggle still turns it on and minimizes
  // window 2 as well. The next toggle restores both.
  EXPECT_EQ(toggle_focus_mode(host), true);
  EXPECT_EQ(toggle_focus_mode(host), false);
  EXPECT_EQ(windows->operations(),
            (std::vector<std::string>{"minimize 1", "minimize 2", "restore 1", "restore 2"}));
}

TEST_F(FocusMode, ToggleTwiceHidesShowsMainThenRestores) {
  windows->add(normal(1));
  EXPECT_EQ(get_focus_mode_status(), false);
  EXPECT_EQ(toggle_focus_mode(host), true);
  EXPECT_EQ(host.ops, (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_EQ(get_focus_mode_status(), true);
  EXPECT_EQ(toggle_focus_mode(host), false);
  EXPECT_EQ(get_focus_mode_status(), false);
  EXPECT_EQ(windows->operations(), (std::vector<std::string>{"minimize 1", "restore 1"}));
}

TEST_F(FocusMode, ClosedByTheInterfaceEmitsAndRestoresNothing) {
  windows->add(normal(1));
  ASSERT_EQ(toggle_focus_mode(host), true);
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  ASSERT_TRUE(notify_focus_mode_closed([&](const std::string& e, const nlohmann::json& p) { sent.emplace_back(e, p); }));
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, nlohmann::json>>{{"focus-mode-ui-closed", nullptr}}));
  EXPECT_EQ(get_focus_mode_status(), false);
  EXPECT_EQ(windows->operations(), std::vector<std::string>{"minimize 1"});
  // The notification cleared the status but kept the record of hidden windows, so a later explicit
  // restore still finds window 1.
  ASSERT_TRUE(restore_all_apps());
  EXPECT_EQ(windows->operations().back(), "restore 1");
}

}  // namespace
}  // namespace corvane::task_list
