#pragma once
// settings.json: accounts, reward configurations, chaos flags and the Focus
// Mode hotkey. No copy is kept: every read goes to the file, and every change
// is one read-modify-write under the file's lock.
//
// A file that exists but cannot be read or parsed is never replaced by the
// defaults: the change fails with the load's text and nothing is written.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/settings/records.hpp"
#include "storage/writer.hpp"

namespace corvane::settings {

std::expected<std::filesystem::path, std::string> settings_file_path();

// Used when the file does not exist (its hotkey is empty, not the default).
PersistedSettings default_settings();

// Secrets come back in plain form; a protected one that does not turn back
// counts as absent (its account record is dropped) with a warning.
std::expected<PersistedSettings, std::string> load_settings();
// Writes the whole file with the secrets protected.
storage::pending_write save_settings(const PersistedSettings& settings);
// load_settings, `change`, save_settings, all under the file's lock.
storage::pending_write update_settings(const std::function<void(PersistedSettings&)>& change);

storage::pending_write store_obs_settings(const OBSSettings& obs);
storage::pending_write clear_obs_settings();
storage::pending_write store_twitch_settings(const TwitchSettings& twitch);
storage::pending_write clear_twitch_settings();
// Only while the saved account still holds this token: a newer sign-in stays.
storage::pending_write clear_twitch_settings_if(const std::string& token);
std::optional<TwitchBotSettings> get_twitch_bot_settings();
storage::pending_write store_twitch_bot_settings(const TwitchBotSettings& bot);
storage::pending_write clear_twitch_bot_settings();
storage::pending_write clear_twitch_bot_settings_if(const std::string& token);
std::vector<SceneSwitchConfigPersisted> load_scene_switch_configs();
storage::pending_write save_scene_switch_configs(const std::vector<SceneSwitchConfigPersisted>& configs);
std::vector<SmartHomeConfigPersisted> load_smart_home_configs();
storage::pending_write save_smart_home_configs(const std::vector<SmartHomeConfigPersisted>& configs);

// Commands.
bool get_smart_home_chaos_mode_setting();
bool get_scene_switch_chaos_mode_setting();
storage::after_write<storage::write_result> set_smart_home_chaos_mode_setting(bool enabled);
storage::after_write<storage::write_result> set_scene_switch_chaos_mode_setting(bool enabled);

// The settings as the page may see them: secrets are left out and each
// account says whether one is set ("access_token_set", "password_set").
nlohmann::json settings_for_page(const PersistedSettings& settings);
// get_saved_settings: settings_for_page(load_settings()).
std::expected<nlohmann::json, std::string> get_saved_settings();

}  // namespace corvane::settings
