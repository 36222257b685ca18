#include "commands/automations/automations_file.hpp"

#include <system_error>

#include "automations_log.hpp"
#include "records/uuid.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::automations {
namespace {

// Written as is: callers hold the file's lock and have dealt with what was there.
storage::pending_write write_automations(const std::filesystem::path& path, const std::vector<Automation>& automations) {
  auto text = storage::encode_pretty(AutomationsConfig{automations});
  if (!text) return storage::pending_write::failed("Failed to serialize automations: " + text.error());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows in the write
  return storage::write_text_file(path, *text).prefixed("Failed to write automations: ");
}

// The older text stays recoverable whatever the conversion got wrong.
storage::pending_write back_up_legacy(const std::filesystem::path& path, std::string_view text) {
  return storage::write_text_file(legacy_backup_path(path), text).prefixed("Failed to back up legacy automations: ");
}

}  // namespace

std::filesystem::path automations_folder() {
  auto folder = storage::app_data_folder();
  auto path = folder ? *folder : std::filesystem::path(".") / "corvane";
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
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

  // One step under the lock, before anyone waits: the backup, then the
  // converted file. A change made right after replaces the converted text
  // while it is still queued, so the file is written once.
  storage::hand_over(back_up_legacy(path, **text));
  storage::hand_over(write_automations(path, converted));
  automations_log().info("[Automations] Migration complete: {} automations converted", converted.size());
  return converted;
}

storage::pending_write save_automations(const std::vector<Automation>& automations) {
  const auto path = automations_path();
  auto lock = storage::lock_file(path);
  // What is there is kept when it is not in the new form: an older-form text
  // as its backup copy, anything unreadable as "<name>.bad".
  storage::set_aside_unreadable(path, [&](std::string_view text) -> std::optional<std::string> {
    auto current = records::read_text<AutomationsConfig>(text);
    if (current) return std::nullopt;
    if (!records::read_text<LegacyAutomationsConfig>(text)) return std::move(current.error());
    // On the writer's thread: queued behind this write, handed over.
    storage::hand_over(back_up_legacy(path, text));
    return std::nullopt;
  });
  return write_automations(path, automations);
}

}  // namespace corvane::automations
