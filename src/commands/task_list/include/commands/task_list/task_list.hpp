#pragma once
// The task list: the process-wide task store (tasks.json) and settings
// store (task_settings.json), their commands and the task overlay's data.
// Each store is loaded on its first use and never re-read while running.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/task_list/records.hpp"
#include "storage/writer.hpp"

namespace corvane::task_list {

// tasks.json in the home folder; empty when missing or unreadable (an
// unreadable file is set aside as "tasks.json.bad" first, with a log line).
TaskData load_task_data();
// "Failed to serialize tasks: {}" or "Failed to write tasks: {}".
storage::pending_write save_task_data(const TaskData& data);
// task_settings.json; the defaults when missing or unreadable (set aside likewise).
TaskListSettings load_task_settings();
// "Failed to serialize settings: {}" or "Failed to write settings: {}".
storage::pending_write write_task_settings(const TaskListSettings& settings);

// The commands. Every change is made in the store and its save queued at
// once; the answer follows the save, and a failed save answers its text
// (the change stays in the store).
std::expected<TaskData, std::string> get_task_data();
// Names, titles and colours are read through their rules: a refused one changes nothing.
storage::after_write<std::expected<Project, std::string>> create_project(std::string name, std::string color, std::optional<std::string> description);
storage::after_write<std::expected<Project, std::string>> update_project(const std::string& project_id, std::optional<std::string> name,
                               std::optional<std::string> description, std::optional<std::string> color);
storage::after_write<std::expected<void, std::string>> delete_project(const std::string& project_id);
storage::after_write<std::expected<Project, std::string>> archive_project(const std::string& project_id, bool archived);
// Named projects first in the given order, then the others in their former order.
storage::after_write<std::expected<void, std::string>> reorder_projects(const std::vector<std::string>& project_ids);
storage::after_write<std::expected<Task, std::string>> add_task_to_project(const std::string& project_id, std::string title);
storage::after_write<std::expected<Task, std::string>> add_quick_task(std::string title);
// Without a project id these work on the quick tasks.
storage::after_write<std::expected<Task, std::string>> update_task(const std::optional<std::string>& project_id, const std::string& task_id, std::string title);
storage::after_write<std::expected<Task, std::string>> toggle_task(const std::optional<std::string>& project_id, const std::string& task_id);
storage::after_write<std::expected<void, std::string>> delete_task(const std::optional<std::string>& project_id, const std::string& task_id);
// Like reorder_projects: tasks the list leaves out follow in their former order.
storage::after_write<std::expected<void, std::string>> reorder_tasks(const std::optional<std::string>& project_id, const std::vector<std::string>& task_ids);

std::expected<TaskListSettings, std::string> get_task_settings();
storage::after_write<std::expected<void, std::string>> save_task_settings(TaskListSettings settings);

// Locks the task store, then the settings store. What the overlay's
// /tasks/state serves (through its task source).
std::expected<TaskOverlayData, std::string> get_task_overlay_data();

// Forgets both stores so the next use loads the files again (tests).
void reset_task_stores();

}  // namespace corvane::task_list
