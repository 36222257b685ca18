// The task-list commands, their settings and the overlay data, through the
// dispatcher with a temporary home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "commands/task_list/task_list.hpp"
#include "invoke_helpers.hpp"
#include "records/codec.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
// Calls the task-list commands by name through a dispatcher and checks both the replies and the
// files they leave under a temporary home. The fixture installs the folders, resets the stores and
// binds the commands before each test. Tests then go through ok() where a command must succeed, or
// call() where a refusal is expected. Since the stores outlive a single command, file checks go
// through slurp(), which waits for queued writes, and a reset stands in for a restart.
void bind_task_list(dispatch::Bindings&);
}

namespace corvane::task_list {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

class TaskCommands : public corvane::testing::TempHome {
 protected:
  // The base goes first because it installs the temporary folders; the stores are reset after
  // that, so nothing held from an earlier test is answered in this one.
  void SetUp() override {
    TempHome::SetUp();
    reset_task_stores();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_task_list(*b);
    dispatcher.emplace(corvane::testing::make_dispatcher(b));
  }
  // The reverse of SetUp: the stores are reset while the temporary folders are still installed,
  // then the base drains the pending writes and deletes them.
  void TearDown() override {
    reset_task_stores();
    TempHome::TearDown();
  }
  corvane::testing::Reply call(const std::string& name, json args = json::object()) {
    return corvane::testing::call(*dispatcher, name, std::move(args));
  }
  // For calls that must succeed. The arguments are copied into the call, not moved, because the
  // failure message prints them. A refusal is recorded but does not stop the test, and the value
  // returned is then the error instead of the record.
  json ok(const std::string& name, json args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args.dump() << " -> " << r.value.dump();
    return r.value;
  }
  std::string project(const std::string& name) {
    return ok("create_project", {{"name", name}, {"color", "#ffffff"}})["id"];
  }
  std::string task_of(const std::string& project_id, const std::string& title) {
    return ok("add_task_to_project", {{"projectId", project_id}, {"title", title}})["id"];
  }
  // Serves both lists: projects carry "name" and tasks carry "title".
  std::vector<std::string> titles(const json& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.contains("name") ? t["name"] : t["title"]);
    return out;
  }
  // Bypasses the commands, so call it before the first command that loads the file. The stream is
  // a temporary, closed at the end of the statement, so the text is written out before this
  // returns.
  void put_home_file(const std::string& name, const std::string& text) {
    fs::create_directories(home / ".corvane");
    std::ofstream(home_file(name), std::ios::binary) << text;
  }

  // Optional because it can only be built in SetUp, after the fixture object itself is
  // constructed.
  std::optional<dispatch::Dispatcher> dispatcher;
};

TEST_F(TaskCommands, NotFoundFollowsTheChosenList) {
  const auto p = project("P");
  const auto project_task = task_of(p, "in project");
  const std::string quick = ok("add_quick_task", {{"title", "quick"}})["id"];
  // The baseline is taken after the setup commands, so a refused command that still saved a change
  // would show as a difference.
  const auto before = slurp(home_file("tasks.json"));
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"toggle_task", {{"projectId", p}, {"taskId", quick}}, "Task not found"},  // a quick task via a project
      {"toggle_task", {{"taskId", project_task}}, "Task not found"},             // a project's task without one
      {"update_task", {{"projectId", nullptr}, {"taskId", project_task}, {"title", "x"}}, "Task not found"},
      {"delete_task", {{"projectId", "nope"}, {"taskId", "nope"}}, "Project not found"},  // project looked up first
      {"reorder_tasks", {{"projectId", "nope"}, {"taskIds", json::array()}}, "Project not found"},
      {"update_project", {{"projectId", "nope"}}, "Project not found"},
      {"delete_project", {{"projectId", "nope"}}, "Project not found"},
      {"archive_project", {{"projectId", "nope"}, {"archived", true}}, "Project not found"},
      {"add_task_to_project", {{"projectId", "nope"}, {"title", "x"}}, "Project not found"},
      {"delete_task", {{"taskId", "nope"}}, "Task not found"},
  };
  // Every case is a refusal, and the trace names the command, since the expectations are shared by
  // all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
  }
  EXPECT_EQ(slurp(home_file("tasks.json")), before);  // nothing written
  // With the right list each is found; a snake_case key counts as absent.
  EXPECT_TRUE(call("toggle_task", {{"projectId", p}, {"taskId", project_task}}).ok);
  // The quick task is found only because "project_id" is ignored; were it read, the search would
  // go to project P, which does not hold this task.
  EXPECT_TRUE(call("update_task", {{"project_id", p}, {"taskId", quick}, {"title", "q2"}}).ok);
}

TEST_F(TaskCommands, ToggleTwiceSetsThenClearsTheCompletionTime) {
  const std::string id = ok("add_quick_task", {{"title", "t"}})["id"];
  const auto done = ok("toggle_task", {{"taskId", id}});
  EXPECT_EQ(done["completed"], true);
  ASSERT_TRUE(done["completed_at"].is_string());
  // The whole text must match: a fraction is either absent or exactly 3, 6 or 9 digits, and the
  // offset is spelled +00:00. So "05.120+00:00" passes, while "05.12+00:00" and a final "Z" do
  // not.
  EXPECT_TRUE(std::regex_match(done["completed_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  const auto open = ok("toggle_task", {{"taskId", id}});
  EXPECT_EQ(open["completed"], false);
  EXPECT_TRUE(open["completed_at"].is_null());
}

TEST_F(TaskCommands, ProjectFieldsDescriptionAndArchive) {
  // A description left out is null, while an empty one given below stays "": the two are kept
  // apart.
  EXPECT_TRUE(ok("create_project", {{"name", "A"}, {"color", "#111111"}})["description"].is_null());
  const auto b = ok("create_project", {{"name", "B"}, {"color", "#222222"}, {"description", ""}});
  EXPECT_EQ(b["description"], "");
  EXPECT_FALSE(call("create_project", {{"name", "C"}}).ok);  // color is required

  // Only the id: unchanged, but saved and answered.
  fs::remove(home_file("tasks.json"));
  // The file was just deleted, so its return shows that an update with no fields still saves.
  EXPECT_EQ(ok("update_project", {{"projectId", b["id"]}}), b);
  EXPECT_TRUE(fs::exists(home_file("tasks.json")));
  const auto renamed = ok("update_project", {{"projectId", b["id"]}, {"name", "B2"}, {"description", "d"}});
  EXPECT_EQ(renamed["name"], "B2");
  EXPECT_EQ(renamed["color"], "#222222");
  EXPECT_EQ(renamed["description"], "d");

  // Archiving twice answers true both times: the command sets the given state and does not flip
  // it.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok("archive_project", {{"projectId", b["id"]}, {"archived", true}})["archived"], true);
  EXPECT_EQ(ok("archive_project", {{"projectId", b["id"]}, {"archived", false}})["archived"], false);
}

TEST_F(TaskCommands, ReorderKeepsWhatTheListLeavesOut) {
  const auto a = project("A"), b = project("B"), c = project("C");
  // From A, B, C: C is named and moves to the front, "unknown" is skipped, and A and B follow in
  // their old order.
  ok("reorder_projects", {{"projectIds", {c, "unknown"}}});
  EXPECT_EQ(titles(ok("get_task_data")["projects"]), (std::vector<std::string>{"C", "A", "B"}));
  ok("reorder_projects", {{"projectIds", json::array()}});
  EXPECT_EQ(titles(ok("get_task_data")["projects"]), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_FALSE(call("reorder_projects", {{"projectIds", a}}).ok);  // a text, not a list

  const auto t1 = task_of(a, "1"), t2 = task_of(a, "2"), t3 = task_of(a, "3");
  // Index 1 is project A, because the reordering above left C, A, B.
  auto tasks_of_a = [&] { return titles(ok("get_task_data")["projects"][1]["tasks"]); };
  // From 1, 2, 3: the named 3 and 1 come first, then the unnamed 2.
  ok("reorder_tasks", {{"projectId", a}, {"taskIds", {t3, t1}}});
  EXPECT_EQ(tasks_of_a(), (std::vector<std::string>{"3", "1", "2"}));
  ok("reorder_tasks", {{"projectId", a}, {"taskIds", json::array()}});
  EXPECT_EQ(tasks_of_a(), (std::vector<std::string>{"3", "1", "2"}));
  // From 3, 1, 2: task 2 is placed once, then 3 and 1 keep their order, so no task is doubled or
  // lost.
  ok("reorder_tasks", {{"projectId", a}, {"taskIds", {t2, t2, t2}}});  // an id repeated takes one task once
  EXPECT_EQ(tasks_of_a(), (std::vector<std::string>{"2", "3", "1"}));
  // What the store holds is what the file holds.
  EXPECT_EQ(json::parse(slurp(home_file("tasks.json"))), ok("get_task_data"));
}

TEST_F(TaskCommands, TasksFileIsWrittenPrettyInRecordOrder) {
  EXPECT_EQ(ok("get_task_data"), json::parse(R"({"projects":[],"quick_tasks":[]})"));
  EXPECT_FALSE(fs::exists(home_file("tasks.json")));  // reading writes nothing
  const auto p = ok("create_project", {{"name", "Stream"}, {"color", "#8b5cf6"}});
  const auto t = ok("add_task_to_project", {{"projectId", p["id"]}, {"title", "Ünïcode \"quoted\""}});
  // The spaces around the title are trimmed before it is stored; the expected text below has
  // "Stretch".
  const auto q = ok("add_quick_task", {{"title", " Stretch "}});
  // Compared as text, because comparing parsed JSON would miss a change of key order, indentation
  // or a newline at the end. The @ marks stand where ids and times differ from run to run.
  const std::string golden = R"({
  "projects": [
    {
      "id": "@P@",
      "name": "Stream",
      "description": null,
      "color": "#8b5cf6",
      "tasks": [
        {
          "id": "@T@",
          "title": "Ünïcode \"quoted\"",
          "completed": false,
          "created_at": "@TC@",
          "completed_at": null
        }
      ],
      "created_at": "@PC@",
      "archived": false
    }
  ],
  "quick_tasks": [
    {
      "id": "@Q@",
      "title": "Stretch",
      "completed": false,
      "created_at": "@QC@",
      "completed_at": null
    }
  ]
})";
  // Each mark occurs once, so replacing the first match is enough. "@P@" cannot match inside
  // "@PC@", so the order of the pairs does not matter.
  std::string want = golden;
  for (auto [mark, value] : {std::pair{"@PC@", p["created_at"]}, {"@P@", p["id"]}, {"@TC@", t["created_at"]},
                             {"@T@", t["id"]}, {"@QC@", q["created_at"]}, {"@Q@", q["id"]}})
    want.replace(want.find(mark), std::string(mark).size(), value.get<std::string>());
  EXPECT_EQ(slurp(home_file("tasks.json")), want);
}

TEST_F(TaskCommands, FailedWriteIsAnsweredAndTheChangeIsNotKept) {
  // Loading comes before the folder is put in the way, so only the save meets it.
  ok("get_task_data");  // the store is loaded
  // A folder where the file should be: the write fails whoever runs the test.
  fs::create_directories(home_file("tasks.json"));
  auto r = call("add_quick_task", {{"title", "refused"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Failed to write tasks: Is a directory");
  EXPECT_EQ(ok("get_task_data")["quick_tasks"], json::array());
  // Removes the folder, which works only while it is empty, so that the next save can succeed.
  fs::remove(home_file("tasks.json"));
  ok("add_quick_task", {{"title", "next"}});  // the next save does not carry it
  const auto stored = json::parse(slurp(home_file("tasks.json")))["quick_tasks"];
  // Stops the test here on a wrong size, since the next line indexes the first element.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["title"], "next");
}

TEST_F(TaskCommands, UnreadableFilesAreSetAsideNotOverwritten) {
  // Valid JSON, but the project lacks "archived"; one missing key is enough for the whole file to
  // be set aside.
  const std::string tasks = R"({"projects":[{"id":"p","name":"no archived key","color":"","tasks":[],"created_at":""}],"quick_tasks":[]})";
  const std::string settings = R"({"show_completed_tasks":false})";
  put_home_file("tasks.json", tasks);
  put_home_file("task_settings.json", settings);
  EXPECT_EQ(ok("get_task_data"), json::parse(R"({"projects":[],"quick_tasks":[]})"));
  EXPECT_EQ(ok("get_task_settings")["show_completed_tasks"], true);  // the defaults
  // A save after the failed load must create a new tasks.json and leave the .bad copy byte for
  // byte as it was.
  ok("add_quick_task", {{"title", "new"}});
  EXPECT_EQ(slurp(home_file("tasks.json.bad")), tasks);
  EXPECT_EQ(slurp(home_file("task_settings.json.bad")), settings);
  EXPECT_EQ(json::parse(slurp(home_file("tasks.json")))["quick_tasks"].size(), 1u);
}

TEST_F(TaskCommands, SettingsDefaultsAndSaving) {
  EXPECT_EQ(ok("get_task_settings"),
            json::parse(R"({"show_completed_tasks":true,"show_archived_projects":false,"overlay_theme":"dark",
                            "overlay_show_quick_tasks":true,"overlay_max_projects":5,
                            "overlay_selected_project_id":null,"overlay_opacity":0.85})"));
  EXPECT_FALSE(fs::exists(home_file("task_settings.json")));

  // Leaves out the selected project and the opacity, which are optional: they are saved as null
  // and 0.85.
  json s = {{"show_completed_tasks", false}, {"show_archived_projects", true}, {"overlay_theme", "light"},
            {"overlay_show_quick_tasks", false}, {"overlay_max_projects", 2}};
  EXPECT_TRUE(call("save_task_settings", {{"settings", s}}).ok);
  EXPECT_FLOAT_EQ(ok("get_task_settings")["overlay_opacity"].get<float>(), 0.85f);
  // The opacity must be written as 0.85, not as the longer digits a 32-bit float shows once
  // widened to double (0.8500000238...).
  EXPECT_EQ(slurp(home_file("task_settings.json")),
            "{\n  \"show_completed_tasks\": false,\n  \"show_archived_projects\": true,\n  \"overlay_theme\": \"light\",\n"
            "  \"overlay_show_quick_tasks\": false,\n  \"overlay_max_projects\": 2,\n"
            "  \"overlay_selected_project_id\": null,\n  \"overlay_opacity\": 0.85\n}");

  // Lacks the theme and also has an opacity out of range, so only the refusal is checked, not its
  // text.
  auto no_theme = s;
  no_theme.erase("overlay_theme");
  no_theme["overlay_opacity"] = 2.5;
  EXPECT_FALSE(call("save_task_settings", {{"settings", no_theme}}).ok);
  EXPECT_EQ(ok("get_task_settings")["overlay_theme"], "light");  // unchanged
  // Here all required keys are present, so the range alone causes the refusal.
  s["overlay_opacity"] = -1;
  const auto refused = call("save_task_settings", {{"settings", s}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Enter a number from 0 to 1");
  EXPECT_FLOAT_EQ(ok("get_task_settings")["overlay_opacity"].get<float>(), 0.85f);
  s["overlay_opacity"] = 0.5;
  ok("save_task_settings", {{"settings", s}});

  // A new process reads the file.
  reset_task_stores();
  // "light" differs from the default "dark", so after the reset it can only have come from the
  // file.
  EXPECT_EQ(ok("get_task_settings")["overlay_theme"], "light");
}

TEST_F(TaskCommands, OverlayChoosesTheProjectAndCountsProgress) {
  auto overlay = [&] { return ok("get_task_overlay_data"); };
  // Saves a complete set of settings each time, as the required keys cannot be left out when only
  // the selection changes.
  auto select = [&](json id) {
    json s = json::parse(R"({"show_completed_tasks":true,"show_archived_projects":false,"overlay_theme":"dark",
                             "overlay_show_quick_tasks":true,"overlay_max_projects":5})");
    s["overlay_selected_project_id"] = id;
    ok("save_task_settings", {{"settings", s}});
  };
  EXPECT_TRUE(overlay()["selected_project"].is_null());  // no projects
  const auto a = project("A"), b = project("B");
  ok("archive_project", {{"projectId", a}, {"archived", true}});
  EXPECT_EQ(overlay()["selected_project"]["name"], "B");  // first unarchived
  // B has no tasks, and progress is then 0 with no division by zero.
  EXPECT_EQ(overlay()["selected_project"]["progress"], 0.0);
  ok("archive_project", {{"projectId", b}, {"archived", true}});
  EXPECT_TRUE(overlay()["selected_project"].is_null());  // all archived
  select(a);
  EXPECT_EQ(overlay()["selected_project"]["name"], "A");  // archived but selected
  // An id that matches no project selects nothing here, where both projects are archived.
  select("stale");
  EXPECT_TRUE(overlay()["selected_project"].is_null());

  select(a);
  std::vector<std::string> ids{task_of(a, "1"), task_of(a, "2"), task_of(a, "3")};
  // The overlay's compact text: floats as their shortest float form.
  auto text = [] { return records::write_compact(*get_task_overlay_data()); };
  ok("toggle_task", {{"projectId", a}, {"taskId", ids[0]}});
  // One of three in 32-bit floats: 1/3 rounded, then times 100, gives 33.333336, while 100/3 in
  // one step would give 33.333332. The order of the arithmetic therefore shows in the text.
  EXPECT_NE(text().find(R"("progress":33.333336,"completed_count":1,"total_count":3)"), std::string::npos) << text();
  ok("toggle_task", {{"projectId", a}, {"taskId", ids[1]}});
  // Two of three by the same steps gives 66.66667, where 200/3 would give 66.666664.
  EXPECT_NE(text().find(R"("progress":66.66667,)"), std::string::npos) << text();
}

}  // namespace
}  // namespace corvane::task_list
