// The JSON forms of tasks.json, task_settings.json and the task overlay.
#include <gtest/gtest.h>

#include "commands/task_list/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::task_list;
using corvane::records::read_text;
using corvane::records::testing::expect_read_cases;
using corvane::records::write_compact;
using corvane::records::write_pretty;

// Pins the JSON text that the task records are read from and written to, and the figures the
// overlay derives from them. Read cases pair an input with the error expected for it, and write
// checks compare whole strings, so member order and number format count as part of the file
// format. The overlay test builds its data with the task and project helpers, which the round
// trips at the end reuse. This constant leaves out the braces so that a test can append the
// remaining settings members.
constexpr const char* kSettingsHead =
    R"("show_completed_tasks":false,"show_archived_projects":true,"overlay_theme":"neon","overlay_show_quick_tasks":false)";

TEST(TaskListRecords, TaskAndProjectEdgeCases) {
  // The completion flag must be a real JSON boolean: neither the string "true" nor null is
  // converted. The completion time may be left out.
  expect_read_cases<Task>({
      {R"({"id":"t","title":"x","completed":false,"created_at":"2026-12-15T08:00:00+00:00"})", ""},
      {R"({"id":"t","title":"x","completed":"true","created_at":"c"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"id":"t","title":"x","completed":null,"created_at":"c"})", "invalid type: null, expected a boolean"},
  });
  // When several members are missing, the error names the first in table order: the second input
  // lacks both name and created_at and is reported for name. A missing or null description is
  // accepted, and so is an unknown member such as pinned.
  expect_read_cases<Project>({
      {R"({"id":"p","name":"n","color":"#fff","tasks":[],"created_at":"c"})", "missing field `archived`"},
      {R"({"id":"p","color":"#fff","tasks":[],"archived":false})", "missing field `name`"},
      {R"({"id":"p","name":"n","description":null,"color":"#fff","tasks":[],"created_at":"c","archived":true,"pinned":1})",
       ""},
  });
  expect_read_cases<TaskData>({{"{}", "missing field `projects`"}, {R"({"projects":[]})", "missing field `quick_tasks`"}});

  // Read from a file: a repeated key, an empty file and a byte-order mark fail.
  const auto twice = read_text<Task>(R"({"id":"t","title":"a","title":"b","completed":false,"created_at":"c"})");
  // Only the start of the message is compared, so whatever follows the field name is left open.
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("duplicate field `title`")) << twice.error();
  EXPECT_FALSE(read_text<TaskData>(""));
  EXPECT_FALSE(read_text<TaskData>("\xEF\xBB\xBF{\"projects\":[],\"quick_tasks\":[]}"));

  // An open task is written back with completed_at null; members come out in table order.
  const auto open = read_text<Task>(R"({"created_at":"c","completed":false,"title":"x","id":"t","completed_at":null})");
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(write_compact(*open), R"({"id":"t","title":"x","completed":false,"created_at":"c","completed_at":null})");
  // The pretty form indents by two spaces, keeps an empty array on one line and ends without a
  // newline.
  EXPECT_EQ(write_pretty(TaskData{}), "{\n  \"projects\": [],\n  \"quick_tasks\": []\n}");
}

TEST(TaskListRecords, SettingsEdgeCases) {
  const std::string head = kSettingsHead;
  const std::string no_tail = "{" + head + R"(,"overlay_max_projects":3})";
  // Completes the shared head with the given members and the braces, so each case shows only what
  // it varies.
  const auto with = [&](const char* tail) { return "{" + head + "," + tail + "}"; };
  // The last two members have defaults and may be absent. Null is a valid value for the selected
  // project but not for the opacity. The project count must be a non-negative integer token, so
  // even 5.0 is refused, while 0 passes. The array form follows the same rule: five elements leave
  // the two defaults to fill, four leave out a required member.
  expect_read_cases<TaskListSettings>({
      {no_tail, ""},
      {with(R"("overlay_max_projects":3,"overlay_selected_project_id":null)"), ""},
      {with(R"("overlay_max_projects":3,"overlay_opacity":null)"), "invalid type: null, expected f32"},
      {with(R"("overlay_max_projects":-1)"), "invalid value: integer `-1`, expected u64"},
      {with(R"("overlay_max_projects":2.5)"), "invalid type: floating point `2.5`, expected u64"},
      {with(R"("overlay_max_projects":5.0)"), "invalid type: floating point `5.0`, expected u64"},
      {with(R"("overlay_max_projects":0)"), ""},
      {R"({"show_completed_tasks":true,"show_archived_projects":true,"overlay_show_quick_tasks":true,"overlay_max_projects":1})",
       "missing field `overlay_theme`"},
      // the array form may stop after the fifth element
      {R"([true,false,"dark",true,5])", ""},
      {R"([true,false,"dark",true])", "invalid length 4, expected struct TaskListSettings with 7 elements"},
  });
  // Both members missing from the text are filled in: opacity 0.85 and no selected project.
  const auto short_form = read_text<TaskListSettings>(no_tail).value();
  EXPECT_EQ(short_form.overlay_opacity, 0.85f);
  EXPECT_EQ(short_form.overlay_selected_project_id, std::nullopt);

  // Opacity is unbounded and keeps a fraction when whole.
  const auto opaque = read_text<TaskListSettings>(with(R"("overlay_max_projects":3,"overlay_opacity":2)")).value();
  // The integer 2 is accepted on reading and comes out as 2.0, since the member is a float and its
  // written form always shows that.
  EXPECT_EQ(write_compact(opaque), "{" + head + R"(,"overlay_max_projects":3,"overlay_selected_project_id":null,)"
                                                R"("overlay_opacity":2.0})");
  EXPECT_EQ(read_text<TaskListSettings>(with(R"("overlay_max_projects":3,"overlay_opacity":1.5)"))->overlay_opacity, 1.5f);

  // The settings in force without a file.
  EXPECT_EQ(write_compact(default_task_list_settings()),
            R"({"show_completed_tasks":true,"show_archived_projects":false,"overlay_theme":"dark",)"
            R"("overlay_show_quick_tasks":true,"overlay_max_projects":5,"overlay_selected_project_id":null,)"
            R"("overlay_opacity":0.85})");
}

// The completion time goes with the flag: a done task has one, an open task has none.
Task task(std::string id, bool done) {
  return {std::move(id), "Task", done, "2026-12-15T08:00:00+00:00",
          done ? std::optional<std::string>("2026-12-15T09:00:00.500+00:00") : std::nullopt};
}
Project project(std::string id, bool archived, std::vector<Task> tasks) {
  return {std::move(id), "Project", "notes", "#8b5cf6", std::move(tasks), "2026-12-15T07:00:00+00:00", archived};
}

TEST(TaskOverlay, SelectedProjectAndCounts) {
  // The archived project comes first on purpose, so that the choice without a selection has to
  // skip it and land on "empty".
  const TaskData data{{project("archived", true, {task("x", true)}), project("empty", false, {}),
                       project("mixed", false, {task("1", false), task("2", true), task("3", false)})},
                      {}};
  TaskListSettings settings;
  // With completed tasks hidden, the listed tasks and the counted tasks can differ, which the
  // "mixed" project below relies on.
  settings.show_completed_tasks = false;

  // No selection: the first project not archived.
  const auto first = task_overlay_data(data, settings);
  ASSERT_TRUE(first.selected_project);
  // A project without tasks reports a progress of 0.0, so the division by the total must not be
  // reached with zero.
  EXPECT_EQ(write_compact(*first.selected_project),
            R"({"id":"empty","name":"Project","color":"#8b5cf6","progress":0.0,"completed_count":0,"total_count":0,)"
            R"("tasks":[]})");

  settings.overlay_selected_project_id = "mixed";
  const auto mixed = task_overlay_data(data, settings).selected_project.value();
  // Counts and progress cover all three tasks, 1 of 3 being 33.33 percent, although the done task
  // "2" is left out of the list.
  EXPECT_EQ(mixed.completed_count, 1u);
  EXPECT_EQ(mixed.total_count, 3u);
  EXPECT_NEAR(mixed.progress, 33.33f, 0.01f);
  EXPECT_EQ(mixed.tasks, (std::vector<Task>{task("1", false), task("3", false)}));

  settings.overlay_selected_project_id = "archived";  // a selected project shows even when archived
  EXPECT_EQ(task_overlay_data(data, settings).selected_project->id, "archived");
  // An id that matches no project gives null rather than falling back to the first open project,
  // and the settings still carry the unknown id.
  settings.overlay_selected_project_id = "gone";
  EXPECT_EQ(write_compact(task_overlay_data(data, settings)),
            R"({"selected_project":null,"settings":{"show_completed_tasks":false,"show_archived_projects":false,)"
            R"("overlay_theme":"dark","overlay_show_quick_tasks":true,"overlay_max_projects":5,)"
            R"("overlay_selected_project_id":"gone","overlay_opacity":0.85}})");
}

// The samples fill the optional members, and each value in the settings differs from its default,
// so a member dropped in writing or reading would show. The fractions 0.5 and 50.0 are exact in
// binary and compare equal after the trip.
CORVANE_ROUND_TRIP(Task, task("4f0c", true))
CORVANE_ROUND_TRIP(Project, project("p1", true, {task("a", false), task("b", true)}))
CORVANE_ROUND_TRIP(TaskData, TaskData{{project("p1", false, {task("a", true)})}, {task("q", false)}})
CORVANE_ROUND_TRIP(TaskListSettings, TaskListSettings{false, true, "light", false, 9, "p1", 0.5f})
CORVANE_ROUND_TRIP(TaskOverlayProject, TaskOverlayProject{"p1", "Project", "#fff", 50.0f, 1, 2, {task("a", true)}})
CORVANE_ROUND_TRIP(TaskOverlayData,
                   TaskOverlayData{TaskOverlayProject{"p1", "Project", "#fff", 50.0f, 1, 2, {}},
                                   TaskListSettings{false, true, "light", false, 9, "p1", 0.5f}})

}  // namespace
