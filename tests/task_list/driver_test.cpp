// The task list and Focus Mode through the headless driver, temporary home.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/driver_session.hpp"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using Root = corvane::testing::TempDir;

// Sends commands to the driver program over a temporary home and compares its replies, request ids
// included, and the events it sends. One session serves a whole test, so state and ids build up
// from call to call.
TEST(DriverTaskList, OverlayDataOfAProjectWithOneOfThreeTasksDone) {
  Root root;
  corvane::testing::DriverSession driver(CORVANE_DRIVER, root.path);
  auto project = driver.call("create_project", {{"name", "Stream"}, {"color", "#8b5cf6"}})["ok"];
  ASSERT_TRUE(project.is_object()) << project;
  std::vector<json> tasks;
  for (auto title : {"Intro", "Game", "Outro"})
    tasks.push_back(driver.call("add_task_to_project", {{"projectId", project["id"]}, {"title", title}})["ok"]);
  // The toggled reply replaces the stored task, so the expected list carries its completion time.
  tasks[1] = driver.call("toggle_task", {{"projectId", project["id"]}, {"taskId", tasks[1]["id"]}})["ok"];
  ASSERT_EQ(tasks[1]["completed"], true);

  json want = json::parse(R"({"selected_project":{"name":"Stream","color":"#8b5cf6","progress":33.333336,
      "completed_count":1,"total_count":3},
      "settings":{"show_completed_tasks":true,"show_archived_projects":false,"overlay_theme":"dark",
      "overlay_show_quick_tasks":true,"overlay_max_projects":5,"overlay_selected_project_id":null,
      "overlay_opacity":0.85}})");
  // The id and tasks vary from run to run, so they are copied from the earlier replies.
  want["selected_project"]["id"] = project["id"];
  want["selected_project"]["tasks"] = tasks;
  // Sixth request of the session: one create, three adds and one toggle came before it.
  EXPECT_EQ(driver.call("get_task_overlay_data"), (json{{"id", 6}, {"ok", want}}));
}

TEST(DriverFocusMode, ClosedByTheInterfaceSendsTheEventBeforeItsReply) {
  Root root;
  corvane::testing::DriverSession driver(CORVANE_DRIVER, root.path);
  auto reply = driver.call("notify_focus_mode_closed");
  EXPECT_EQ(reply, (json{{"id", 1}, {"ok", nullptr}}));
  // The whole list is compared, so a second or different event fails too.
  EXPECT_EQ(driver.events, (std::vector<json>{{{"event", "focus-mode-ui-closed"}, {"payload", nullptr}}}));
  // No display here: nothing to hide, and Focus Mode follows the toggles.
  EXPECT_EQ(driver.call("toggle_focus_mode")["ok"], true);
  EXPECT_EQ(driver.call("get_focus_mode_status")["ok"], true);
  // The toggle answers the new state: true after the first call, false after this one.
  EXPECT_EQ(driver.call("toggle_focus_mode")["ok"], false);
}

}  // namespace
