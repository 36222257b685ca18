#include "commands/settings/settings.hpp"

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

struct Loaded {
  PersistedSettings settings;
  Unreadable unreadable;
};

// Reads under a lock the caller holds.
std::expected<Loaded, std::string> load_locked(const std::filesystem::path& path) {
  auto loaded = storage::load_json_file<PersistedSettings>(path);
  if (!loaded) return std::unexpected(loaded.error().text("settings"));
  if (!*loaded) {
    logger()->info("No settings file found, using defaults");
    return Loaded{default_settings(), {}};
  }
  Loaded out{std::move(**loaded), {}};
  PersistedSettings& settings = out.settings;
  out.unreadable.twitch = reveal_secret(settings.twitch, &TwitchSettings::access_token, "Twitch access token");
  out.unreadable.twitch_bot =
      reveal_secret(settings.twitch_bot, &TwitchBotSettings::access_token, "Twitch bot access token");
  if (settings.obs) {
    auto stored = settings.obs;
    if (reveal_optional_secret(settings.obs->password, "OBS password")) out.unreadable.obs = std::move(stored);
  }
  logger()->info("Loaded settings from {}", path.string());
  return out;
}

std::expected<void, std::string> save_locked(const std::filesystem::path& path, PersistedSettings settings,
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
  if (!protect) return std::unexpected("Failed to serialize settings: " + protect.error());
  // Put back as stored what nothing has replaced; the OBS password only for the address it was saved for.
  if (!settings.twitch) settings.twitch = keep.twitch;
  if (!settings.twitch_bot) settings.twitch_bot = keep.twitch_bot;
  if (settings.obs && !settings.obs->password && keep.obs && settings.obs->host == keep.obs->host &&
      settings.obs->port == keep.obs->port)
    settings.obs->password = keep.obs->password;
  auto text = storage::encode_pretty(settings);
  if (!text) return std::unexpected("Failed to serialize settings: " + text.error());
  storage::set_aside_if_unreadable<PersistedSettings>(path);
  if (auto w = storage::write_text_file(path, *text); !w) return std::unexpected("Failed to write settings: " + w.error());
  logger()->info("Saved settings to {}", path.string());
  return {};
}

// A change that also sees what did not decrypt, to drop it.
std::expected<void, std::string> change_settings(const std::function<void(PersistedSettings&, Unreadable&)>& change) {
  return storage::with_file_lock(settings_file_path(),
                                 [&](const std::filesystem::path& path) -> std::expected<void, std::string> {
                                   auto loaded = load_locked(path);
                                   if (!loaded) return std::unexpected(loaded.error());
                                   change(loaded->settings, loaded->unreadable);
                                   return save_locked(path, std::move(loaded->settings), loaded->unreadable);
                                 });
}

// A sign-out: the member goes, also as stored when it did not decrypt.
template <class T>
std::expected<void, std::string> forget(std::optional<T> PersistedSettings::*member,
                                        std::optional<T> Unreadable::*kept) {
  return change_settings([&](PersistedSettings& s, Unreadable& u) {
    s.*member = std::nullopt;
    u.*kept = std::nullopt;
  });
}

// A refused token: the account goes only while it still holds that token.
template <class Account>
std::expected<void, std::string> forget_if_token(std::optional<Account> PersistedSettings::*member,
                                                 const std::string& token) {
  return change_settings([&](PersistedSettings& s, Unreadable&) {
    if (s.*member && (s.*member)->access_token == token) s.*member = std::nullopt;
  });
}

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
    return std::move(loaded->settings);
  });
}

std::expected<void, std::string> save_settings(const PersistedSettings& settings) {
  return storage::with_file_lock(settings_file_path(),
                                 [&](const std::filesystem::path& path) { return save_locked(path, settings); });
}

std::expected<void, std::string> update_settings(const std::function<void(PersistedSettings&)>& change) {
  return change_settings([&](PersistedSettings& s, Unreadable&) { change(s); });
}

std::expected<void, std::string> store_obs_settings(const OBSSettings& obs) {
  return update_settings([&](PersistedSettings& s) { s.obs = obs; });
}
std::expected<void, std::string> clear_obs_settings() {
  return forget(&PersistedSettings::obs, &Unreadable::obs);
}
std::expected<void, std::string> store_twitch_settings(const TwitchSettings& twitch) {
  return update_settings([&](PersistedSettings& s) { s.twitch = twitch; });
}
std::expected<void, std::string> clear_twitch_settings() {
  return forget(&PersistedSettings::twitch, &Unreadable::twitch);
}
std::expected<void, std::string> clear_twitch_settings_if(const std::string& token) {
  return forget_if_token(&PersistedSettings::twitch, token);
}
std::optional<TwitchBotSettings> get_twitch_bot_settings() {
  return read_or<std::optional<TwitchBotSettings>>(std::nullopt, [](PersistedSettings& s) { return s.twitch_bot; });
}
std::expected<void, std::string> store_twitch_bot_settings(const TwitchBotSettings& bot) {
  return update_settings([&](PersistedSettings& s) { s.twitch_bot = bot; });
}
std::expected<void, std::string> clear_twitch_bot_settings() {
  return forget(&PersistedSettings::twitch_bot, &Unreadable::twitch_bot);
}
std::expected<void, std::string> clear_twitch_bot_settings_if(const std::string& token) {
  return forget_if_token(&PersistedSettings::twitch_bot, token);
}
std::vector<SceneSwitchConfigPersisted> load_scene_switch_configs() {
  return read_or<std::vector<SceneSwitchConfigPersisted>>({}, [](PersistedSettings& s) {
    return std::move(s.scene_switch_configs);
  });
}
std::expected<void, std::string> save_scene_switch_configs(const std::vector<SceneSwitchConfigPersisted>& configs) {
  return update_settings([&](PersistedSettings& s) { s.scene_switch_configs = configs; });
}
std::vector<SmartHomeConfigPersisted> load_smart_home_configs() {
  return read_or<std::vector<SmartHomeConfigPersisted>>({}, [](PersistedSettings& s) {
    return std::move(s.smart_home_configs);
  });
}
std::expected<void, std::string> save_smart_home_configs(const std::vector<SmartHomeConfigPersisted>& configs) {
  return update_settings([&](PersistedSettings& s) { s.smart_home_configs = configs; });
}

bool get_smart_home_chaos_mode_setting() {
  return read_or<bool>(false, [](PersistedSettings& s) { return s.smart_home_chaos_mode; });
}
bool get_scene_switch_chaos_mode_setting() {
  return read_or<bool>(false, [](PersistedSettings& s) { return s.scene_switch_chaos_mode; });
}

std::expected<void, std::string> set_smart_home_chaos_mode_setting(bool enabled) {
  auto r = update_settings([&](PersistedSettings& s) { s.smart_home_chaos_mode = enabled; });
  if (r) logger()->info("[SmartHome] Chaos mode {}", enabled ? "enabled" : "disabled");
  return r;
}
std::expected<void, std::string> set_scene_switch_chaos_mode_setting(bool enabled) {
  auto r = update_settings([&](PersistedSettings& s) { s.scene_switch_chaos_mode = enabled; });
  if (r) logger()->info("[SceneSwitch] Chaos mode {}", enabled ? "enabled" : "disabled");
  return r;
}

nlohmann::json settings_for_page(const PersistedSettings& settings) {
  nlohmann::json out = records::write_value(settings);
  for (const char* account : {"twitch", "twitch_bot"}) {
    auto& a = out[account];
    if (!a.is_object()) continue;
    a["access_token_set"] = !a["access_token"].get_ref<const std::string&>().empty();
    a.erase("access_token");
  }
  if (auto& obs = out["obs"]; obs.is_object()) {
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
