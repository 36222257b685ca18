#pragma once
// automations.json in the app-data storage folder (the working folder when
// there is none). Every operation reads it whole and rewrites it whole.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/automations/records.hpp"
#include "storage/writer.hpp"

namespace corvane::automations {

// `corvane` in the app-data folder, or under the working folder when there is
// none; created on every call (a failure shows in the read or write).
std::filesystem::path automations_folder();
std::filesystem::path automations_path();

// Before an older-form file is rewritten in the new form its text is kept
// next to it under this name, replacing an earlier copy.
inline constexpr const char* kLegacyBackupSuffix = ".legacy.bak";
std::filesystem::path legacy_backup_path(const std::filesystem::path& file);

// One step doing the old single action, with a fresh id.
Automation convert_legacy_automation(const LegacyAutomation& legacy);

// The stored automations; none when there is no file. A file in the older
// form is converted and rewritten (after the backup copy is written).
std::expected<std::vector<Automation>, std::string> load_automations();
storage::pending_write save_automations(const std::vector<Automation>& automations);

}  // namespace corvane::automations
