/*
 * Keeps the projects, quick tasks and settings in memory and writes each change back to its JSON
 * file. A command first checks its texts against the rules, then passes a small function to
 * change_tasks, which runs it on the kept document, queues the save and ties the answer to the
 * write's outcome. change_task and change_project add the lookup by id, and as_void drops the
 * value for commands that answer none. Settings take a similar path through their own document,
 * and the overlay's data is worked out from both.
 */
#include "commands/task_list/task_list.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "log/log.hpp"
#include "records/rfc3339.hpp"
#include "records/uuid.hpp"
#include "rules/rules.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "storage/kept.hpp"
#include "logger.hpp"

namespace corvane::task_list {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProjectNotFound = "Project not found";
constexpr const char* kTaskNotFound = "Task not found";

fs::path tasks_path() { return storage::data_folder_path() / "tasks.json"; }
fs::path settings_path() { return storage::data_folder_path() / "task_settings.json"; }

// A value that cannot be encoded gives a write that has already failed, and the file is not
// touched. `what` only completes the message: "tasks" gives "Failed to write tasks: " before the
// cause.
template <class T>
storage::pending_write write_pretty_file(const fs::path& path, const T& value, const char* what) {
  auto text = storage::encode_pretty(value);
  if (!text) return storage::pending_write::failed(fmt::format("Failed to serialize {}: {}", what, text.error()));
  return storage::write_text_file(path, *text).prefixed(fmt::format("Failed to write {}: ", what));
}

// Each stored value its rule would refuse as a change, said once with its record.
void note_stored_values(TaskData& data) {
  const auto where = tasks_path().string();
  for (auto& p : data.projects) {
    // The reader is made anew for each record, so what it notes names the project or task by id
    // and the file it came from.
    auto r = rules::Reader::noting(fmt::format("the project {} in {}", p.id, where));
    r.text(p.name, rules::project_name).text(p.color, rules::colour).text(p.description, rules::project_description);
    for (auto& t : p.tasks) rules::Reader::noting(fmt::format("the task {} in {}", t.id, where)).text(t.title, rules::task_title);
  }
  for (auto& t : data.quick_tasks)
    rules::Reader::noting(fmt::format("the quick task {} in {}", t.id, where)).text(t.title, rules::task_title);
}

// Each list in memory and its file, one kept document: a change whose save is
// told it failed is not kept (storage/kept.hpp).
storage::kept_document<TaskData>& task_doc() {
  // The three functions are the document's path, its loader and its saver. The object is not
  // freed, so the reference stays good until the process ends.
  static auto* k = new storage::kept_document<TaskData>(
      []() -> std::expected<fs::path, std::string> { return tasks_path(); },
      []() -> std::expected<TaskData, std::string> {
        // The loader answers no error of its own: a missing or unreadable file becomes an empty
        // list, so the commands work from the first start.
        auto data = load_task_data();
        note_stored_values(data);
        return data;
      },
      [](const TaskData& data) { return save_task_data(data); });
  return *k;
}

// The settings' values through their rules, as saved or as loaded (Reader::noting);
// what `stored` holds already stays.
void read_settings(rules::Reader& r, TaskListSettings& s, const TaskListSettings* stored) {
  // Only these two numbers have a rule; the theme, the selected project id and the switches pass
  // as given. `stored` is null while loading, when there is no earlier value to compare with.
  r.number(s.overlay_max_projects, rules::overlay_projects, stored ? &stored->overlay_max_projects : nullptr)
      .number(s.overlay_opacity, rules::fraction, stored ? &stored->overlay_opacity : nullptr);
}

storage::kept_document<TaskListSettings>& settings_doc() {
  static auto* k = new storage::kept_document<TaskListSettings>(
      []() -> std::expected<fs::path, std::string> { return settings_path(); },
      []() -> std::expected<TaskListSettings, std::string> {
        // As with the tasks, loading falls back to a usable value, here the defaults, and then
        // notes numbers outside their rules.
        auto settings = load_task_settings();
        auto noting = rules::Reader::noting("the task list settings in " + settings_path().string());
        read_settings(noting, settings, nullptr);
        return settings;
      },
      [](const TaskListSettings& settings) { return write_task_settings(settings); });
  return *k;
}

// The answer of a command that writes: a write in progress and the function that turns its outcome
// into the value or an error text.
template <class R>
using Reply = storage::after_write<std::expected<R, std::string>>;

// Runs `change` on the list; when it succeeds, the list in memory and the
// file's new text change as one step. The reply follows the write; `said`
// logs a change once it is written.
template <class R, class Fn>
Reply<R> change_tasks(Fn&& change, std::function<void(const R&)> said = nullptr) {
  using Out = std::expected<R, std::string>;
  // Empty until the callback has run, which tells "not run" from "refused" and "changed" further
  // down.
  std::optional<Out> result;
  auto saved = task_doc().change([&](TaskData& data) {
    result = change(data);
    // False says there is nothing to keep or save. It does not undo anything, so a `change` must
    // make its checks before it touches `data`, as those below do.
    return result->has_value();
  });
  // A refusal, such as an unknown id, is answered at once, as there is no write to wait for.
  if (result && !*result) return storage::answered(std::move(*result));
  // This function runs after change_tasks has returned, so it owns the changed value and the
  // logger. For the same reason the `said` lambdas capture by value, while the `change` lambdas,
  // already finished by now, may capture by reference.
  return saved.reply([changed = result ? std::optional<R>(std::move(**result)) : std::nullopt,
                      said = std::move(said)](const storage::write_result& w) -> Out {
    // After a failed write the caller gets its text and `said` is not called, so the log does not
    // claim a change that did not reach the file.
    if (!w) return std::unexpected(w.error());
    if (said) said(*changed);
    return *changed;
  });
}

// The same reply without its value.
storage::after_write<std::expected<void, std::string>> as_void(Reply<bool> r) {
  // The first reply's finish is still called, because it turns a failed write into an error and
  // logs the change; only its value is dropped.
  return {r.write, [finish = std::move(r.finish)](const storage::write_result& w) -> std::expected<void, std::string> {
            auto done = finish(w);
            if (!done) return std::unexpected(std::move(done.error()));
            return {};
          }};
}

// Null when no entry has the id. The pointer goes into the vector, so it is good only until an
// entry is added, removed or moved.
template <class T>
T* first_with_id(std::vector<T>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return x.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Takes out every entry with the id, where first_with_id stops at the first. False means that none
// matched, which callers report as not found.
template <class T>
bool remove_all_with_id(std::vector<T>& list, const std::string& id) {
  return std::erase_if(list, [&](const T& x) { return x.id == id; }) > 0;
}

// Each id takes the first entry with that id not taken yet; entries the ids
// leave out follow in their former order. Nothing is lost or doubled.
template <class T>
void reorder_by_ids(std::vector<T>& list, const std::vector<std::string>& ids) {
  // With the list A, B, C, D and the ids C, X, A, C, the result is C, A, B, D: X matches nothing,
  // the second C finds its entry taken, and B and D follow.
  std::vector<bool> taken(list.size(), false);
  std::vector<T> out;
  out.reserve(list.size());
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // `taken` has to be tested first: an entry already moved out has an unspecified id, which
      // must not be compared.
      if (!taken[i] && list[i].id == id) {
        taken[i] = true;
        out.push_back(std::move(list[i]));
        break;
      }
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!taken[i]) out.push_back(std::move(list[i]));
  list = std::move(out);
}

// The quick tasks without a project id, else that project's tasks.
std::expected<std::vector<Task>*, std::string> chosen_list(TaskData& data, const std::optional<std::string>& project_id) {
  // The quick tasks need no lookup, so only a given project id can fail. The pointer leads into
  // `data` and must not be kept after the change that asked for it.
  if (!project_id) return &data.quick_tasks;
  auto* project = first_with_id(data.projects, *project_id);
  if (!project) return std::unexpected(std::string(kProjectNotFound));
  return &project->tasks;
}

// The values are matched to Task's members by position, so a member added or moved there must be
// followed here. The last one is empty because a new task is not done.
Task new_task(const std::string& title) { return {records::new_uuid_v4(), title, false, records::rfc3339_now(), {}}; }

// Runs `fn(task)` on the first task with the id in the chosen list.
template <class Fn>
Reply<Task> change_task(const std::optional<std::string>& project_id, const std::string& task_id, Fn&& fn,
                        std::function<void(const Task&)> said) {
  return change_tasks<Task>([&](TaskData& data) -> std::expected<Task, std::string> {
    auto list = chosen_list(data, project_id);
    if (!list) return std::unexpected(std::move(list.error()));
    auto* task = first_with_id(**list, task_id);
    if (!task) return std::unexpected(std::string(kTaskNotFound));
    fn(*task);
    // Answers a copy, since the reply is read after the write, when the list may have changed
    // again.
    return *task;
  }, std::move(said));
}

template <class Fn>
Reply<Project> change_project(const std::string& project_id, Fn&& fn, std::function<void(const Project&)> said) {
  // `fn` has no way to refuse, so callers must check new values before they come here; only the
  // lookup can fail.
  return change_tasks<Project>([&](TaskData& data) -> std::expected<Project, std::string> {
    auto* project = first_with_id(data.projects, project_id);
    if (!project) return std::unexpected(std::string(kProjectNotFound));
    fn(*project);
    return *project;
  }, std::move(said));
}

using Done = std::expected<bool, std::string>;

}  // namespace

TaskData load_task_data() { return storage::load_json_file_or(tasks_path(), TaskData{}, storage::if_unreadable::set_aside); }

// Writes the file and leaves the list in memory alone. The document calls it after a change; a
// command that changes tasks goes through change_tasks.
storage::pending_write save_task_data(const TaskData& data) {
  return write_pretty_file(tasks_path(), data, "tasks");
}

TaskListSettings load_task_settings() { return storage::load_json_file_or(settings_path(), default_task_list_settings(),
                                   storage::if_unreadable::set_aside); }

storage::pending_write write_task_settings(const TaskListSettings& settings) {
  return write_pretty_file(settings_path(), settings, "settings");
}

std::expected<TaskData, std::string> get_task_data() { return task_doc().read(); }

// A refusal answered at once: nothing changed, nothing written.
template <class R>
Reply<R> refused(std::string text) {
  return storage::answered(std::expected<R, std::string>(std::unexpected(std::move(text))));
}

Reply<Project> create_project(std::string name, std::string color, std::optional<std::string> description) {
  rules::Reader r;
  r.text(name, rules::project_name).text(color, rules::colour).text(description, rules::project_description);
  // Checked before the change starts, so a refused text neither adds a project nor queues a save.
  if (r.refusal()) return refused<Project>(*r.refusal());
  return change_tasks<Project>(
      [&](TaskData& data) -> std::expected<Project, std::string> {
        // The values follow the members' order in Project, where description comes before color,
        // unlike in this function's parameters. The empty braces are the task list.
        data.projects.push_back({records::new_uuid_v4(), name, description, color, {}, records::rfc3339_now(), false});
        return data.projects.back();
      },
      [name](const Project&) { log()->info("[TaskList] Created project: {}", name); });
}

Reply<Project> update_project(const std::string& project_id, std::optional<std::string> name,
                              std::optional<std::string> description, std::optional<std::string> color) {
  // What the file holds already stays, refused or not by today's rules.
  const auto data = get_task_data();
  const Project* stored = nullptr;
  // If the store cannot be read or has no such project, `stored` stays null and the rules apply in
  // full; a missing project is then reported by change_project.
  if (data)
    for (const auto& p : data->projects)
      if (p.id == project_id) stored = &p;
  rules::Reader r;
  if (name) r.text(*name, rules::project_name, stored ? &stored->name : nullptr);
  if (color) r.text(*color, rules::colour, stored ? &stored->color : nullptr);
  r.text(description, rules::project_description, stored ? &stored->description : nullptr);
  if (r.refusal()) return refused<Project>(*r.refusal());
  return change_project(
      project_id,
      [&](Project& p) {
        // A value left out keeps what is there. A description can thus be replaced but not taken
        // away by leaving it out.
        if (name) p.name = *name;
        if (description) p.description = *description;
        if (color) p.color = *color;
      },
      [](const Project& p) { log()->info("[TaskList] Updated project: {}", p.name); });
}

storage::after_write<std::expected<void, std::string>> delete_project(const std::string& project_id) {
  // change_tasks needs a value to carry to the reply, which void cannot give; the bool is a
  // placeholder that as_void drops.
  return as_void(change_tasks<bool>(
      [&](TaskData& data) -> Done {
        if (!remove_all_with_id(data.projects, project_id)) return std::unexpected(std::string(kProjectNotFound));
        return true;
      },
      [project_id](const bool&) { log()->info("[TaskList] Deleted project: {}", project_id); }));
}

Reply<Project> archive_project(const std::string& project_id, bool archived) {
  // The state is set, not flipped, so repeating the call with the same value gives the same
  // result.
  return change_project(
      project_id, [&](Project& p) { p.archived = archived; },
      [archived](const Project& p) {
        log()->info("[TaskList] {} project: {}", archived ? "Archived" : "Unarchived", p.name);
      });
}

storage::after_write<std::expected<void, std::string>> reorder_projects(const std::vector<std::string>& project_ids) {
  return as_void(change_tasks<bool>(
      [&](TaskData& data) -> Done {
        // Unknown ids are passed over and projects not named are kept, so an outdated list from
        // the interface cannot lose a project and is not refused.
        reorder_by_ids(data.projects, project_ids);
        return true;
      },
      [](const bool&) { log()->info("[TaskList] Reordered projects"); }));
}

Reply<Task> add_task_to_project(const std::string& project_id, std::string title) {
  // What gets stored is the text the rule answers, not the one the caller sent; the log line uses
  // it too.
  if (auto kept = rules::read(rules::task_title, title); !kept) return refused<Task>(std::move(kept.error()));
  else title = std::move(*kept);
  return change_tasks<Task>(
      [&](TaskData& data) -> std::expected<Task, std::string> {
        // Looked up inside the change, so the project is found in the same data the task is added
        // to.
        auto* project = first_with_id(data.projects, project_id);
        if (!project) return std::unexpected(std::string(kProjectNotFound));
        project->tasks.push_back(new_task(title));
        return project->tasks.back();
      },
      [title](const Task&) { log()->info("[TaskList] Added task to project: {}", log::outside(title)); });
}

Reply<Task> add_quick_task(std::string title) {
  if (auto kept = rules::read(rules::task_title, title); !kept) return refused<Task>(std::move(kept.error()));
  else title = std::move(*kept);
  return change_tasks<Task>(
      [&](TaskData& data) -> std::expected<Task, std::string> {
        data.quick_tasks.push_back(new_task(title));
        return data.quick_tasks.back();
      },
      [title](const Task&) { log()->info("[TaskList] Added quick task: {}", log::outside(title)); });
}

Reply<Task> update_task(const std::optional<std::string>& project_id, const std::string& task_id, std::string title) {
  if (auto kept = rules::read(rules::task_title, title); !kept) return refused<Task>(std::move(kept.error()));
  else title = std::move(*kept);
  return change_task(
      project_id, task_id, [&](Task& t) { t.title = title; },
      [title](const Task&) { log()->info("[TaskList] Updated task: {}", log::outside(title)); });
}

Reply<Task> toggle_task(const std::optional<std::string>& project_id, const std::string& task_id) {
  return change_task(
      project_id, task_id,
      [](Task& t) {
        t.completed = !t.completed;
        // The time is set and cleared together with the flag, so it is present just while the task
        // is done. Toggling a done task twice gives it a new time, and the first is lost.
        if (t.completed) t.completed_at = records::rfc3339_now();
        else t.completed_at.reset();
      },
      [](const Task& t) { log()->info("[TaskList] Toggled task: {} -> {}", log::outside(t.title), t.completed); });
}

storage::after_write<std::expected<void, std::string>> delete_task(const std::optional<std::string>& project_id, const std::string& task_id) {
  return as_void(change_tasks<bool>(
      [&](TaskData& data) -> Done {
        auto list = chosen_list(data, project_id);
        if (!list) return std::unexpected(std::move(list.error()));
        // Looks in the chosen list only: a project's task asked for without its project id is
        // reported as not found.
        if (!remove_all_with_id(**list, task_id)) return std::unexpected(std::string(kTaskNotFound));
        return true;
      },
      [task_id](const bool&) { log()->info("[TaskList] Deleted task: {}", task_id); }));
}

storage::after_write<std::expected<void, std::string>> reorder_tasks(const std::optional<std::string>& project_id, const std::vector<std::string>& task_ids) {
  return as_void(change_tasks<bool>(
      [&](TaskData& data) -> Done {
        auto list = chosen_list(data, project_id);
        if (!list) return std::unexpected(std::move(list.error()));
        // The same rules as for projects; here a given project id that does not exist is refused
        // before any task is moved.
        reorder_by_ids(**list, task_ids);
        return true;
      },
      [](const bool&) { log()->info("[TaskList] Reordered tasks"); }));
}

std::expected<TaskListSettings, std::string> get_task_settings() { return settings_doc().read(); }

storage::after_write<std::expected<void, std::string>> save_task_settings(TaskListSettings settings) {
  // Read first so that a number the store already holds can be saved again though its rule would
  // refuse it as a new value. Without this, such a number would block changes to the other
  // settings.
  const auto stored = settings_doc().read();
  rules::Reader r;
  read_settings(r, settings, stored ? &*stored : nullptr);
  if (r.refusal()) return refused<void>(*r.refusal());
  auto written = settings_doc().change([&](TaskListSettings& s) {
    // Replaces the whole record, so the caller has to send every setting, not just those it
    // changed.
    s = settings;
    return true;
  });
  written.on_success([] { log()->info("[TaskList] Settings saved"); });
  return written.reply();
}

std::expected<TaskOverlayData, std::string> get_task_overlay_data() {
  // The stores are read one after the other, so a change made between the two reads can show in
  // the settings and not in the tasks. An error in either one ends the call.
  auto data = task_doc().read();
  if (!data) return std::unexpected(std::move(data.error()));
  auto settings = settings_doc().read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  // For a project with 3 of 4 tasks done this gives a progress of 75; with completed tasks
  // switched off, its list holds the one open task while total_count stays 4.
  return task_overlay_data(*data, *settings);
}

void reset_task_stores() {
  task_doc().forget();
  settings_doc().forget();
}

}  // namespace corvane::task_list
