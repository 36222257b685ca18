#pragma once
// The task list: tasks.json (projects and quick tasks), task_settings.json
// and the task overlay's snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace corvane::task_list {

namespace records = corvane::records;

struct Task {
  std::string id;  // random UUID
  std::string title;
  bool completed = false;
  std::string created_at;                   // RFC 3339, never parsed back
  std::optional<std::string> completed_at;  // set while the task is done
  bool operator==(const Task&) const = default;
};
inline auto json_mapping(records::tag<Task>) {
  using namespace records::declare;
  using R = Task;
  return record<R>("Task", key_style::snake_case, field("id", &R::id), field("title", &R::title),
                   field("completed", &R::completed), field("created_at", &R::created_at),
                   field("completed_at", &R::completed_at));
}

struct Project {
  std::string id;  // random UUID
  std::string name;
  std::optional<std::string> description;
  std::string color;
  std::vector<Task> tasks;  // display order
  std::string created_at;   // RFC 3339
  bool archived = false;
  bool operator==(const Project&) const = default;
};
inline auto json_mapping(records::tag<Project>) {
  using namespace records::declare;
  using R = Project;
  return record<R>("Project", key_style::snake_case, field("id", &R::id), field("name", &R::name),
                   field("description", &R::description), field("color", &R::color), field("tasks", &R::tasks),
                   field("created_at", &R::created_at), field("archived", &R::archived));
}

// tasks.json; empty when the file is missing or unreadable.
struct TaskData {
  std::vector<Project> projects;
  std::vector<Task> quick_tasks;
  bool operator==(const TaskData&) const = default;
};
inline auto json_mapping(records::tag<TaskData>) {
  using namespace records::declare;
  return record<TaskData>("TaskData", key_style::snake_case, field("projects", &TaskData::projects),
                          field("quick_tasks", &TaskData::quick_tasks));
}

// task_settings.json. The member values are the settings in force while the
// file is missing or unreadable; when read, only the last two keys may be
// left out.
struct TaskListSettings {
  bool show_completed_tasks = true;
  bool show_archived_projects = false;
  std::string overlay_theme = "dark";
  bool overlay_show_quick_tasks = true;
  std::uint64_t overlay_max_projects = 5;
  std::optional<std::string> overlay_selected_project_id;
  float overlay_opacity = 0.85f;
  bool operator==(const TaskListSettings&) const = default;
};
inline TaskListSettings default_task_list_settings() { return {}; }
inline auto json_mapping(records::tag<TaskListSettings>) {
  using namespace records::declare;
  using R = TaskListSettings;
  return record<R>("TaskListSettings", key_style::snake_case, field("show_completed_tasks", &R::show_completed_tasks),
                   field("show_archived_projects", &R::show_archived_projects),
                   field("overlay_theme", &R::overlay_theme),
                   field("overlay_show_quick_tasks", &R::overlay_show_quick_tasks),
                   field("overlay_max_projects", &R::overlay_max_projects),
                   field("overlay_selected_project_id", &R::overlay_selected_project_id, default_none),
                   field("overlay_opacity", &R::overlay_opacity, default_to(0.85f)));
}

struct TaskOverlayProject {
  std::string id;
  std::string name;
  std::string color;
  float progress = 0;  // percent of the project's tasks completed
  std::uint64_t completed_count = 0;
  std::uint64_t total_count = 0;
  std::vector<Task> tasks;  // without the completed ones unless they are shown
  bool operator==(const TaskOverlayProject&) const = default;
};
inline auto json_mapping(records::tag<TaskOverlayProject>) {
  using namespace records::declare;
  using R = TaskOverlayProject;
  return record<R>("TaskOverlayProject", key_style::snake_case, field("id", &R::id), field("name", &R::name),
                   field("color", &R::color), field("progress", &R::progress),
                   field("completed_count", &R::completed_count), field("total_count", &R::total_count),
                   field("tasks", &R::tasks));
}

// The task overlay's snapshot.
struct TaskOverlayData {
  std::optional<TaskOverlayProject> selected_project;
  TaskListSettings settings;
  bool operator==(const TaskOverlayData&) const = default;
};
inline auto json_mapping(records::tag<TaskOverlayData>) {
  using namespace records::declare;
  using R = TaskOverlayData;
  return record<R>("TaskOverlayData", key_style::snake_case, field("selected_project", &R::selected_project),
                   field("settings", &R::settings));
}

// The project the overlay shows: the one whose id is selected (archived or
// not), or without a selection the first one not archived.
inline TaskOverlayData task_overlay_data(const TaskData& data, const TaskListSettings& settings) {
  TaskOverlayData out{std::nullopt, settings};
  const Project* chosen = nullptr;
  for (const auto& p : data.projects) {
    const bool fits = settings.overlay_selected_project_id ? p.id == *settings.overlay_selected_project_id : !p.archived;
    if (fits) {
      chosen = &p;
      break;
    }
  }
  if (!chosen) return out;
  TaskOverlayProject shown{chosen->id, chosen->name, chosen->color, 0.0f, 0, chosen->tasks.size(), {}};
  for (const auto& t : chosen->tasks) {
    if (t.completed) ++shown.completed_count;
    if (settings.show_completed_tasks || !t.completed) shown.tasks.push_back(t);
  }
  if (shown.total_count > 0)
    shown.progress =
        static_cast<float>(shown.completed_count) / static_cast<float>(shown.total_count) * 100.0f;
  out.selected_project = std::move(shown);
  return out;
}

}  // namespace corvane::task_list
