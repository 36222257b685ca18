#include "commands/automations/automations_file.hpp"

#include <system_error>

#include "automations_log.hpp"
#include "records/uuid.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::automations {
namespace {

// What is there is kept when it is not in the new form, in the write's own
// step on the writer's thread: an older-form text as its backup copy (the
// conversion may have got something wrong), anything unreadable, or an
// older form whose backup could not be written, as "<name>.bad".
storage::old_file_check keep_what_is_not_current(const std::filesystem::path& path) {
  return [path](std::string_view text) -> std::optional<std::string> {
    auto current = records::read_text<AutomationsConfig>(text);
    if (current) return std::nullopt;
    if (!records::read_text<LegacyAutomationsConfig>(text)) return std::move(current.error());
    auto backup = storage::write_beside_now(legacy_backup_path(path), text);
    if (backup) return std::nullopt;
    return "Failed to back up legacy automations: " + backup.error();
  };
}

// Callers hold the file's lock.
storage::pending_write write_automations(const std::filesystem::path& path, const std::vector<Automation>& automations) {
  auto text = storage::encode_pretty(AutomationsConfig{automations});
  if (!text) return storage::pending_write::failed("Failed to serialize automations: " + text.error());
  (void)storage::make_folder(path.parent_path());  // a failure shows in the write
  return storage::queue_change(path, {keep_what_is_not_current(path), std::move(*text), false})
      .prefixed("Failed to write automations: ");
}

}  // namespace

std::filesystem::path automations_folder() {
  auto folder = storage::app_data_folder();
  auto path = folder ? *folder : std::filesystem::path(".") / "corvane";
  (void)storage::make_folder(path);
  return path;
}

std::filesystem::path automations_path() { return automations_folder() / "automations.json"; }

std::filesystem::path legacy_backup_path(const std::filesystem::path& file) {
  auto backup = file;
  backup += kLegacyBackupSuffix;
  return backup;
}

Automation convert_legacy_automation(const LegacyAutomation& legacy) {
  static constexpr StepActionType kStepOf[] = {
      StepActionType::toggle_filter,  // LegacyActionType::toggle_filter
      StepActionType::toggle_source,  // LegacyActionType::toggle_source
      StepActionType::switch_scene,   // LegacyActionType::switch_scene
      StepActionType::send_chat,      // LegacyActionType::send_chat
  };
  const auto& c = legacy.action_config;
  StepConfig config;
  config.scene_name = c.scene_name;
  config.source_name = c.source_name;
  config.filter_name = c.filter_name;
  config.enabled = c.enabled;
  config.duration_seconds = c.duration_seconds;
  config.chat_message = c.chat_message;
  AutomationStep step{records::new_uuid_v4(), kStepOf[static_cast<int>(legacy.action_type)], std::move(config),
                      std::nullopt};
  return Automation{legacy.id, legacy.enabled, legacy.name, {std::move(step)}, legacy.hotkey};
}

std::expected<std::vector<Automation>, std::string> load_automations() {
  const auto path = automations_path();
  auto lock = storage::lock_file(path);
  auto text = storage::read_text_file(path);
  if (!text) return std::unexpected("Failed to read automations: " + text.error());
  if (!*text) return std::vector<Automation>{};
  if (auto current = records::read_text<AutomationsConfig>(**text)) return std::move(current->automations);

  automations_log().info("[Automations] Migrating legacy automations to multi-step format...");
  auto legacy = records::read_text<LegacyAutomationsConfig>(**text);
  if (!legacy) return std::unexpected(std::string("Failed to parse automations config in any known format"));
  std::vector<Automation> converted;
  converted.reserve(legacy->automations.size());
  for (const auto& old : legacy->automations) converted.push_back(convert_legacy_automation(old));

  // One write, queued under the lock before anyone waits (the backup is made
  // in its step); a change made right after replaces its text while it is
  // still queued.
  storage::hand_over(write_automations(path, converted));
  automations_log().info("[Automations] Migration complete: {} automations converted", converted.size());
  return converted;
}

storage::pending_write save_automations(const std::vector<Automation>& automations) {
  const auto path = automations_path();
  auto lock = storage::lock_file(path);
  return write_automations(path, automations);
}

}  // namespace corvane::automations
