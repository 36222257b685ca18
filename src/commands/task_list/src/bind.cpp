// The task-list and Focus Mode commands.
#include "commands/task_list/focus_mode.hpp"
#include "commands/task_list/task_list.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

// Registers each command under the name the interface calls. The arg entries are matched to the
// function's parameters by position, so their order must follow the signature: swapping "name" and
// "color", both texts, would still compile.
void bind_task_list(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace t = task_list;
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using Texts = std::vector<std::string>;

  b.sync("get_task_data", t::get_task_data);
  b.sync("create_project", t::create_project, arg<Text>("name"), arg<Text>("color"),
               arg<MaybeText>("description"));
  b.sync("update_project", t::update_project, arg<Text>("projectId"), arg<MaybeText>("name"),
               arg<MaybeText>("description"), arg<MaybeText>("color"));
  b.sync("delete_project", t::delete_project, arg<Text>("projectId"));
  b.sync("archive_project", t::archive_project, arg<Text>("projectId"), arg<bool>("archived"));
  b.sync("reorder_projects", t::reorder_projects, arg<Texts>("projectIds"));
  b.sync("add_task_to_project", t::add_task_to_project, arg<Text>("projectId"), arg<Text>("title"));
  b.sync("add_quick_task", t::add_quick_task, arg<Text>("title"));
  // projectId is optional in the task commands from here to reorder_tasks; leaving it out selects
  // the quick tasks.
  b.sync("update_task", t::update_task, arg<MaybeText>("projectId"), arg<Text>("taskId"), arg<Text>("title"));
  b.sync("toggle_task", t::toggle_task, arg<MaybeText>("projectId"), arg<Text>("taskId"));
  b.sync("delete_task", t::delete_task, arg<MaybeText>("projectId"), arg<Text>("taskId"));
  b.sync("reorder_tasks", t::reorder_tasks, arg<MaybeText>("projectId"), arg<Texts>("taskIds"));
  b.sync("get_task_settings", t::get_task_settings);
  b.sync("save_task_settings", t::save_task_settings, arg<t::TaskListSettings>("settings"));
  b.sync("get_task_overlay_data", t::get_task_overlay_data);

  // These two work without the main window. Hiding this way does not set the Focus Mode flag, so
  // get_focus_mode_status answers the same before and after it; restoring does clear it.
  b.sync("hide_other_apps", t::hide_other_apps);
  b.sync("restore_all_apps", t::restore_all_apps);
  b.sync("get_focus_mode_status", t::get_focus_mode_status);
  b.sync(
      "toggle_focus_mode", [](fw::App& app) { return t::toggle_focus_mode(app.host()); }, dispatch::app_handle);
  b.sync(
      "notify_focus_mode_closed",
      [](fw::App& app) {
        // The lambda may hold `app` by reference because notify_focus_mode_closed calls it before
        // returning and does not store it.
        return t::notify_focus_mode_closed(
            [&app](const std::string& event, const nlohmann::json& payload) { app.emit(event, payload); });
      },
      dispatch::app_handle);
}

}  // namespace corvane::commands
