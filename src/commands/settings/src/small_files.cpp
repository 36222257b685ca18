#include "commands/settings/small_files.hpp"

#include <system_error>

#include <fmt/format.h>

#include "secret_fields.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"

namespace corvane::settings {
namespace {

std::filesystem::path obs_config_path() { return storage::data_folder_path() / "obs_config.json"; }
std::filesystem::path leaderboard_path() { return storage::data_folder_path() / "leaderboard.json"; }

// Loads a home-folder record, printing the progress line when one was read.
template <class T>
T load_home_file(const std::filesystem::path& path, const char* what) {
  auto loaded = storage::load_json_file<T>(path);
  if (!loaded) {
    storage::log_unreadable(path, loaded.error().message);
    return T{};
  }
  if (!*loaded) return T{};
  storage::print_progress(fmt::format("📂 Loaded {} from {}", what, path.string()));
  return std::move(**loaded);
}

template <class T>
std::expected<void, std::string> save_home_file(const char* file, const T& value, const char* what) {
  auto folder = storage::ensure_data_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto path = *folder / file;
  if (auto w = storage::save_json_file(path, value); !w) return w;
  storage::print_progress(fmt::format("💾 Saved {} to {}", what, path.string()));
  return {};
}

}  // namespace

ObsConfigData get_saved_obs_config() {
  auto config = load_home_file<ObsConfigData>(obs_config_path(), "OBS config");
  reveal_optional_secret(config.password, "OBS password");
  return config;
}

SavedObsConfigReply get_saved_obs_config_for_page() {
  auto config = get_saved_obs_config();
  return {config.host, config.port, std::nullopt, config.password.has_value()};
}

std::expected<void, std::string> save_obs_config(const ObsConfigData& config) {
  ObsConfigData stored = config;
  if (stored.password)
    if (auto p = protect_secret(*stored.password); !p) return p;
  return save_home_file("obs_config.json", stored, "OBS config");
}

std::expected<void, std::string> remove_obs_config() {
  const auto path = obs_config_path();
  return storage::remove_file(path);
}

LeaderboardData load_leaderboard() { return load_home_file<LeaderboardData>(leaderboard_path(), "leaderboard"); }

std::expected<void, std::string> save_leaderboard(const LeaderboardData& board) {
  return save_home_file("leaderboard.json", board, "leaderboard");
}

std::expected<nlohmann::json, std::string> load_timers() {
  auto folder = storage::app_data_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto path = *folder / "timers.json";
  auto lock = storage::lock_file(path);
  auto text = storage::read_text_file(path);
  if (!text) return std::unexpected("Failed to read timers file: " + text.error());
  if (!*text) return nlohmann::json::array();
  auto value = records::read_text<nlohmann::json>(**text);
  if (!value) return std::unexpected("Failed to parse timers: " + value.error());
  return std::move(*value);
}

std::expected<void, std::string> save_timers(const nlohmann::json& timers) {
  auto path = storage::app_data_file("timers.json", "Failed to create directory: {}");
  if (!path) return std::unexpected(path.error());
  auto text = storage::encode_pretty(timers);
  if (!text) return std::unexpected("Failed to serialize timers: " + text.error());
  auto lock = storage::lock_file(*path);
  storage::set_aside_if_unreadable<nlohmann::json>(*path);
  if (auto w = storage::write_text_file(*path, *text); !w) return std::unexpected("Failed to write timers file: " + w.error());
  return {};
}

}  // namespace corvane::settings
