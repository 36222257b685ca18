/*
 * Reads and writes the small records kept outside settings.json. The OBS config and the
 * leaderboard live in the data folder and share load_home_file and save_home_file, where a failed
 * load gives an empty record. Timers live in the app data folder and are handled as raw JSON, so
 * keys unknown to TimerEntry survive. Their values are checked through read_timer: loading only
 * notes what breaks a rule, while saving refuses it unless the file already holds that value for
 * the same timer.
 */
#include "commands/settings/small_files.hpp"

#include <map>
#include <system_error>

#include <fmt/format.h>

#include "rules/rules.hpp"
#include "secret_fields.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "log/print.hpp"

namespace corvane::settings {
namespace {

std::filesystem::path obs_config_path() { return storage::data_folder_path() / "obs_config.json"; }
std::filesystem::path leaderboard_path() { return storage::data_folder_path() / "leaderboard.json"; }

// Loads a home-folder record, printing the progress line when one was read.
template <class T>
T load_home_file(const std::filesystem::path& path, const char* what) {
  auto loaded = storage::load_json_file<T>(path);
  // An unreadable file and a missing one both give a default record, but only the first is logged.
  if (!loaded) {
    storage::log_unreadable(path, loaded.error().message);
    return T{};
  }
  if (!*loaded) return T{};
  log::print_progress(fmt::format("📂 Loaded {} from {}", what, path.string()));
  return std::move(**loaded);
}

template <class T>
storage::pending_write save_home_file(const char* file, const T& value, const char* what) {
  auto folder = storage::ensure_data_folder();
  if (!folder) return storage::pending_write::failed(folder.error());
  const auto path = *folder / file;
  auto written = storage::save_json_file(path, value);
  // The line is formatted now and owned by the callback, which therefore needs neither the path
  // nor the arguments later.
  written.on_success([line = fmt::format("💾 Saved {} to {}", what, path.string())] { log::print_progress(line); });
  return written;
}

// A timer's values through their rules, as saved or as loaded (Reader::noting);
// what `kept` holds already stays.
void read_timer(rules::Reader& r, TimerEntry& t, const TimerEntry* kept) {
  r.text(t.name, rules::timer_name, kept ? &kept->name : nullptr)
      .number(t.duration, rules::timer_duration, kept ? &kept->duration : nullptr);
  // Position and size are optional and skipped when absent. A stored value is offered as the kept
  // one only if the stored timer has that part too.
  if (t.position)
    r.number(t.position->x, rules::overlay_position, kept && kept->position ? &kept->position->x : nullptr)
        .number(t.position->y, rules::overlay_position, kept && kept->position ? &kept->position->y : nullptr);
  if (t.size)
    r.number(t.size->width, rules::overlay_size, kept && kept->size ? &kept->size->width : nullptr)
        .number(t.size->height, rules::overlay_size, kept && kept->size ? &kept->size->height : nullptr);
  r.text(t.color, rules::colour, kept ? &kept->color : nullptr)
      .number(t.font_size, rules::font_size, kept ? &kept->font_size : nullptr);
}

}  // namespace

ObsConfigData get_saved_obs_config() {
  auto config = load_home_file<ObsConfigData>(obs_config_path(), "OBS config");
  auto noting = rules::Reader::noting("the OBS config in " + obs_config_path().string());
  read_obs_address(noting, config.host, config.port);
  // The returned stored text is not needed here. A password that does not decrypt simply becomes
  // none.
  reveal_optional_secret(config.password, "OBS password");
  return config;
}

SavedObsConfigReply get_saved_obs_config_for_page() {
  auto config = get_saved_obs_config();
  // The password slot is always empty in this reply; the page learns only whether a usable
  // password exists.
  return {config.host, config.port, std::nullopt, config.password.has_value()};
}

storage::pending_write save_obs_config(const ObsConfigData& config) {
  // Protection overwrites the text in place, so it works on a copy and the caller's config stays
  // in clear.
  ObsConfigData stored = config;
  if (stored.password)
    if (auto p = protect_secret(*stored.password); !p) return storage::pending_write::failed(p.error());
  return save_home_file("obs_config.json", stored, "OBS config");
}

storage::pending_write remove_obs_config() {
  const auto path = obs_config_path();
  return storage::remove_file(path);
}

LeaderboardData load_leaderboard() { return load_home_file<LeaderboardData>(leaderboard_path(), "leaderboard"); }

storage::pending_write save_leaderboard(const LeaderboardData& board) {
  return save_home_file("leaderboard.json", board, "leaderboard");
}

std::expected<nlohmann::json, std::string> load_timers() {
  auto folder = storage::app_data_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto path = *folder / "timers.json";
  // Held until the function returns, so the read cannot overlap a save_timers write.
  auto lock = storage::lock_file(path);
  auto text = storage::read_text_file(path);
  if (!text) return std::unexpected("Failed to read timers file: " + text.error());
  // No file yet means no timers, which is not an error.
  if (!*text) return nlohmann::json::array();
  auto value = records::read_text<nlohmann::json>(**text);
  if (!value) return std::unexpected("Failed to parse timers: " + value.error());
  // The rules run on a separate TimerEntry, so the value returned is the one in the file, even
  // where a rule is broken. Elements without a string id are returned without this check.
  if (value->is_array())
    for (const auto& t : *value)
      if (auto entry = records::read_value<TimerEntry>(t); entry && t.is_object() && t.contains("id") && t["id"].is_string()) {
        auto noting = rules::Reader::noting(fmt::format("the timer {} in {}", t["id"].get<std::string>(), path.string()));
        read_timer(noting, *entry, nullptr);
      }
  return std::move(*value);
}

storage::after_write<storage::write_result> save_timers(const nlohmann::json& timers) {
  // One element that does not read as a timer refuses the whole list. Below, entries[i] and
  // timers[i] stand for the same timer.
  auto entries = records::read_value<std::vector<TimerEntry>>(timers);
  if (!entries)
    return storage::pending_write::failed("invalid args `timers` for command `save_timers`: " + entries.error()).reply();
  // What the file holds already stays, refused or not by today's rules: a timer
  // is the one stored under its id.
  std::map<std::string, TimerEntry> stored;
  // Runs before the lock further down, because load_timers takes the lock on this file itself. If
  // the load fails, the map stays empty and every timer must meet the current rules. With
  // duplicate ids, the first one counts.
  if (auto file = load_timers(); file && file->is_array())
    for (const auto& t : *file)
      if (auto entry = records::read_value<TimerEntry>(t); entry && t.is_object() && t.contains("id") && t["id"].is_string())
        stored.emplace(t["id"].get<std::string>(), std::move(*entry));
  // The file keeps each timer's other keys as the window sent them, and its name as read.
  auto kept_timers = timers;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto& t = (*entries)[i];
    const auto& id = timers[i].is_object() ? timers[i].value("id", nlohmann::json()) : nlohmann::json();
    const auto was = id.is_string() ? stored.find(id.get<std::string>()) : stored.end();
    // Example: a stored timer "a" has a font size the rules no longer accept. Sent again under id
    // "a" with that size, it passes; under a new id there is no kept value and the save is
    // refused.
    const TimerEntry* kept = was == stored.end() ? nullptr : &was->second;
    rules::Reader r;
    read_timer(r, t, kept);
    // The first refusal ends the save before anything is written, so the file is never partly
    // updated.
    if (r.refusal()) return storage::pending_write::failed(*r.refusal()).reply();
    kept_timers[i]["name"] = t.name;
  }
  auto path = storage::app_data_file("timers.json", "Failed to create directory: {}");
  if (!path) return storage::pending_write::failed(path.error()).reply();
  auto text = storage::encode_pretty(kept_timers);
  if (!text) return storage::pending_write::failed("Failed to serialize timers: " + text.error()).reply();
  auto lock = storage::lock_file(*path);
  storage::set_aside_if_unreadable<nlohmann::json>(*path);
  return storage::write_text_file(*path, *text).prefixed("Failed to write timers file: ").reply();
}

}  // namespace corvane::settings
