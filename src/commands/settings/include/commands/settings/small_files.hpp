#pragma once
// obs_config.json and leaderboard.json in the home storage folder, and the
// interface's timers document in the app-data storage folder.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/settings/records.hpp"
#include "rules/rules.hpp"
#include "storage/writer.hpp"

namespace corvane::settings {

// An OBS address through its rules, as connected to or as loaded
// (rules::Reader::noting) from obs_config.json or settings.json.
template <std::integral N>
void read_obs_address(rules::Reader& r, std::string& host, N& port) {
  r.text(host, rules::obs_host).number(port, rules::obs_port);
}

// The stored connection (password in plain form) or the default one.
ObsConfigData get_saved_obs_config();
// The command's answer: the stored connection without its password.
SavedObsConfigReply get_saved_obs_config_for_page();
storage::pending_write save_obs_config(const ObsConfigData& config);
// Deletes obs_config.json; no file is not a failure.
storage::pending_write remove_obs_config();

LeaderboardData load_leaderboard();
storage::pending_write save_leaderboard(const LeaderboardData& board);

// `[]` when there is no file; the folder is not created.
std::expected<nlohmann::json, std::string> load_timers();
// Kept as sent once every timer's name and duration read through their rules;
// anything else is refused, the file unchanged.
storage::after_write<storage::write_result> save_timers(const nlohmann::json& timers);

}  // namespace corvane::settings
