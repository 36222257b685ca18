/*
 * Keeps the persisted settings in settings.json, with tokens and passwords protected on disk and
 * in clear in memory. Changes to single members run through change_settings, which loads, edits
 * and saves under one file lock. Secrets that do not decrypt travel beside the settings in
 * Unreadable, so that saving an unrelated change writes them back as they were. The getters fall
 * back to a default when loading fails, while load_settings and get_saved_settings report the
 * error. What goes to the page first passes through settings_for_page, which removes the secrets.
 */
#include "commands/settings/settings.hpp"

#include "commands/settings/small_files.hpp"
#include "log/log.hpp"
#include "secret_fields.hpp"
#include "storage/files.hpp"
#include "storage/folders.hpp"
#include "logger.hpp"

namespace corvane::settings {
namespace {

// The secrets that did not decrypt at load, as stored. A write-back keeps
// them: a key file that failed to read once must not cost the sign-in. Only
// the roads that know a sign-in is invalid (sign-out, a refused token) drop them.
struct Unreadable {
  std::optional<TwitchSettings> twitch;
  std::optional<TwitchBotSettings> twitch_bot;
  std::optional<OBSSettings> obs;  // the password still protected
};

// The settings with their secrets in clear, paired with the stored form of those that did not
// decrypt. A change must hand both to save_locked, or the second part is lost from the file.
struct Loaded {
  PersistedSettings settings;
  Unreadable unreadable;
};

// Reads under a lock the caller holds.
std::expected<Loaded, std::string> load_locked(const std::filesystem::path& path) {
  auto loaded = storage::load_json_file<PersistedSettings>(path);
  // Two levels are checked: an error means the file could not be read as settings, while an empty
  // value means there is nothing stored yet and gives the defaults.
  if (!loaded) return std::unexpected(loaded.error().text("settings"));
  if (!*loaded) {
    logger()->info("No settings file found, using defaults");
    return Loaded{default_settings(), {}};
  }
  Loaded out{std::move(**loaded), {}};
  PersistedSettings& settings = out.settings;
  // On a failed decryption the whole account moves from settings to unreadable, so callers see no
  // account rather than one with an unusable token.
  out.unreadable.twitch = reveal_secret(settings.twitch, &TwitchSettings::access_token, "Twitch access token");
  out.unreadable.twitch_bot =
      reveal_secret(settings.twitch_bot, &TwitchBotSettings::access_token, "Twitch bot access token");
  if (settings.obs) {
    auto noting = rules::Reader::noting("the OBS settings in " + path.string());
    read_obs_address(noting, settings.obs->host, settings.obs->port);
    // The copy must be taken before the password is revealed, because a failed reveal empties it.
    // It is taken after the address was read, so it carries the same host and port as the
    // settings. Unlike the accounts, the OBS settings stay in place and lose only the password.
    auto stored = settings.obs;
    if (reveal_optional_secret(settings.obs->password, "OBS password")) out.unreadable.obs = std::move(stored);
  }
  logger()->info("Loaded settings from {}", path.string());
  return out;
}

// Takes the settings by value because the secrets are protected in place. The kept secrets are
// added after that step: they are already in stored form and would otherwise be protected twice.
storage::pending_write save_locked(const std::filesystem::path& path, PersistedSettings settings,
                                   const Unreadable& keep = {}) {
  auto protect = [&]() -> std::expected<void, std::string> {
    if (settings.twitch)
      if (auto p = protect_secret(settings.twitch->access_token); !p) return p;
    if (settings.twitch_bot)
      if (auto p = protect_secret(settings.twitch_bot->access_token); !p) return p;
    if (settings.obs && settings.obs->password)
      if (auto p = protect_secret(*settings.obs->password); !p) return p;
    return {};
  }();
  if (!protect) return storage::pending_write::failed("Failed to serialize settings: " + protect.error());
  // Put back as stored what nothing has replaced; the OBS password only for the address it was saved for.
  if (!settings.twitch) settings.twitch = keep.twitch;
  if (!settings.twitch_bot) settings.twitch_bot = keep.twitch_bot;
  // For example, a password kept for port 4455 is put back while host and port are unchanged, but
  // not once the settings name port 4456. A password present in the new settings wins over the
  // kept one.
  if (settings.obs && !settings.obs->password && keep.obs && settings.obs->host == keep.obs->host &&
      settings.obs->port == keep.obs->port)
    settings.obs->password = keep.obs->password;
  auto text = storage::encode_pretty(settings);
  if (!text) return storage::pending_write::failed("Failed to serialize settings: " + text.error());
  // Reached only when the text is ready, so a failed protection or encoding leaves the existing
  // file as it is.
  storage::set_aside_if_unreadable<PersistedSettings>(path);
  auto written = storage::write_text_file(path, *text).prefixed("Failed to write settings: ");
  written.on_success([where = path.string()] { logger()->info("Saved settings to {}", where); });
  return written;
}

// A change that also sees what did not decrypt, to drop it.
storage::pending_write change_settings(const std::function<void(PersistedSettings&, Unreadable&)>& change) {
  // Loading and saving share one lock, so a change made elsewhere under this lock cannot slip in
  // between and be overwritten.
  return storage::with_file_lock(settings_file_path(), [&](const std::filesystem::path& path) {
    auto loaded = load_locked(path);
    // The change is not run on a file that failed to load, so defaults never replace settings that
    // could not be read.
    if (!loaded) return storage::pending_write::failed(loaded.error());
    change(loaded->settings, loaded->unreadable);
    return save_locked(path, std::move(loaded->settings), loaded->unreadable);
  });
}

// A sign-out: the member goes, also as stored when it did not decrypt.
template <class T>
storage::pending_write forget(std::optional<T> PersistedSettings::*member, std::optional<T> Unreadable::*kept) {
  // Both places must be cleared. With only the member gone, save_locked would find the kept copy
  // and write the account back.
  return change_settings([&](PersistedSettings& s, Unreadable& u) {
    s.*member = std::nullopt;
    u.*kept = std::nullopt;
  });
}

// A refused token: the account goes only while it still holds that token.
template <class Account>
storage::pending_write forget_if_token(std::optional<Account> PersistedSettings::*member, const std::string& token) {
  // Example: a request with token A is refused after the user has signed in again with token B.
  // The stored token is B, so the account stays. The comparison works on the decrypted token, and
  // the file is written whether or not it matched.
  return change_settings([&](PersistedSettings& s, Unreadable&) {
    if (s.*member && (s.*member)->access_token == token) s.*member = std::nullopt;
  });
}

// The fallback is for a failed load. A missing file is not a failure: pick then runs on the
// default settings. The record is a local one, so pick may move members out of it.
template <class T>
T read_or(T fallback, const std::function<T(PersistedSettings&)>& pick) {
  auto s = load_settings();
  return s ? pick(*s) : std::move(fallback);
}

}  // namespace

std::expected<std::filesystem::path, std::string> settings_file_path() {
  return storage::app_data_file("settings.json", "Failed to create settings directory: {}");
}

PersistedSettings default_settings() { return PersistedSettings{}; }

std::expected<PersistedSettings, std::string> load_settings() {
  using Reply = std::expected<PersistedSettings, std::string>;
  return storage::with_file_lock(settings_file_path(), [](const std::filesystem::path& path) -> Reply {
    auto loaded = load_locked(path);
    if (!loaded) return std::unexpected(loaded.error());
    // The undecrypted parts are left behind here, so a caller sees such a secret simply as absent.
    return std::move(loaded->settings);
  });
}

// Writes the record as given, without loading the file first, so nothing stored is merged in. To
// change one member, use update_settings.
storage::pending_write save_settings(const PersistedSettings& settings) {
  return storage::with_file_lock(settings_file_path(), [&](const std::filesystem::path& path) { return save_locked(path, settings); });
}

storage::pending_write update_settings(const std::function<void(PersistedSettings&)>& change) {
  // The callback is not shown the undecrypted secrets, so changing one member leaves the others'
  // stored secrets in the file.
  return change_settings([&](PersistedSettings& s, Unreadable&) { change(s); });
}

// Storing settings without a password removes a readable one. One that did not decrypt is written
// back if host and port are the same.
storage::pending_write store_obs_settings(const OBSSettings& obs) {
  return update_settings([&](PersistedSettings& s) { s.obs = obs; });
}
storage::pending_write clear_obs_settings() {
  return forget(&PersistedSettings::obs, &Unreadable::obs);
}
storage::pending_write store_twitch_settings(const TwitchSettings& twitch) {
  // A new account also replaces one that did not decrypt, since save_locked puts the kept copy
  // back only where the member is empty.
  return update_settings([&](PersistedSettings& s) { s.twitch = twitch; });
}
storage::pending_write clear_twitch_settings() {
  return forget(&PersistedSettings::twitch, &Unreadable::twitch);
}
storage::pending_write clear_twitch_settings_if(const std::string& token) {
  return forget_if_token(&PersistedSettings::twitch, token);
}
std::optional<TwitchBotSettings> get_twitch_bot_settings() {
  return read_or<std::optional<TwitchBotSettings>>(std::nullopt, [](PersistedSettings& s) { return s.twitch_bot; });
}
storage::pending_write store_twitch_bot_settings(const TwitchBotSettings& bot) {
  return update_settings([&](PersistedSettings& s) { s.twitch_bot = bot; });
}
storage::pending_write clear_twitch_bot_settings() {
  return forget(&PersistedSettings::twitch_bot, &Unreadable::twitch_bot);
}
storage::pending_write clear_twitch_bot_settings_if(const std::string& token) {
  return forget_if_token(&PersistedSettings::twitch_bot, token);
}
std::vector<SceneSwitchConfigPersisted> load_scene_switch_configs() {
  return read_or<std::vector<SceneSwitchConfigPersisted>>({}, [](PersistedSettings& s) {
    return std::move(s.scene_switch_configs);
  });
}
storage::pending_write save_scene_switch_configs(const std::vector<SceneSwitchConfigPersisted>& configs) {
  return update_settings([&](PersistedSettings& s) { s.scene_switch_configs = configs; });
}
std::vector<SmartHomeConfigPersisted> load_smart_home_configs() {
  return read_or<std::vector<SmartHomeConfigPersisted>>({}, [](PersistedSettings& s) {
    return std::move(s.smart_home_configs);
  });
}
storage::pending_write save_smart_home_configs(const std::vector<SmartHomeConfigPersisted>& configs) {
  return update_settings([&](PersistedSettings& s) { s.smart_home_configs = configs; });
}

bool get_smart_home_chaos_mode_setting() {
  return read_or<bool>(false, [](PersistedSettings& s) { return s.smart_home_chaos_mode; });
}
bool get_scene_switch_chaos_mode_setting() {
  return read_or<bool>(false, [](PersistedSettings& s) { return s.scene_switch_chaos_mode; });
}

storage::after_write<storage::write_result> set_smart_home_chaos_mode_setting(bool enabled) {
  auto r = update_settings([&](PersistedSettings& s) { s.smart_home_chaos_mode = enabled; });
  // Logged from the success callback, so the log does not claim a change that failed to reach the
  // file.
  r.on_success([enabled] { logger()->info("[SmartHome] Chaos mode {}", enabled ? "enabled" : "disabled"); });
  return r.reply();
}
storage::after_write<storage::write_result> set_scene_switch_chaos_mode_setting(bool enabled) {
  auto r = update_settings([&](PersistedSettings& s) { s.scene_switch_chaos_mode = enabled; });
  r.on_success([enabled] { logger()->info("[SceneSwitch] Chaos mode {}", enabled ? "enabled" : "disabled"); });
  return r.reply();
}

nlohmann::json settings_for_page(const PersistedSettings& settings) {
  nlohmann::json out = records::write_value(settings);
  for (const char* account : {"twitch", "twitch_bot"}) {
    // Indexing adds a null for a missing key, so the type is checked before anything inside is
    // touched.
    auto& a = out[account];
    if (!a.is_object()) continue;
    // Must be worked out before the erase. A token "abc" becomes access_token_set: true and an
    // empty one gives false; the text itself does not go out.
    a["access_token_set"] = !a["access_token"].get_ref<const std::string&>().empty();
    a.erase("access_token");
  }
  if (auto& obs = out["obs"]; obs.is_object()) {
    // Here the presence of the key decides, not its content.
    obs["password_set"] = obs.contains("password");
    obs.erase("password");
  }
  return out;
}

std::expected<nlohmann::json, std::string> get_saved_settings() {
  auto s = load_settings();
  if (!s) return std::unexpected(s.error());
  return settings_for_page(*s);
}

}  // namespace corvane::settings
