/*
 * Defines the records that the settings files are read into and written from. Beside each struct
 * stands a `json_mapping` overload, chosen by its `records::tag` argument, which ties JSON keys to
 * members, sets the key style and names the defaults of some fields. Struct and mapping must
 * change together: a member without a field is neither read nor written. Values are not checked
 * here; the ranges of numbers and names are left to the rules that the load and save code applies.
 */
#pragma once
// The records of settings.json, app_settings.json, obs_config.json and
// leaderboard.json.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/codec.hpp"
#include "records/reward_configs.hpp"

namespace corvane::settings {

namespace records = corvane::records;

inline constexpr const char* kDefaultFocusModeHotkey = "Control+Alt+F";
// The constant in function form, because the mapping of PersistedSettings hands `default_with` a
// function and not a value.
inline std::string default_focus_mode_hotkey() { return kDefaultFocusModeHotkey; }
// Used twice, as the initializer in AppSettings and as the default in its mapping, so a fresh
// record and a file without the key agree.
inline std::string default_stream_resolution() { return "1920x1080"; }

// The Focus Mode hotkey as saved and as in force: the window says a saved one
// that is not, and why.
struct FocusModeHotkeyInForce {
  std::string hotkey;    // as saved
  std::string in_force;  // the shortcut registered, as a hotkey text; empty for none
  std::string refused;   // why the saved one is not in force; empty when it is
  bool operator==(const FocusModeHotkeyInForce&) const = default;
};
inline auto json_mapping(records::tag<FocusModeHotkeyInForce>) {
  using namespace records::declare;
  using R = FocusModeHotkeyInForce;
  // Names are given in snake_case and the key style turns them into JSON keys: with camel_case,
  // "in_force" becomes "inForce".
  return record<R>("FocusModeHotkeyInForce", key_style::camel_case, field("hotkey", &R::hotkey),
                   field("in_force", &R::in_force), field("refused", &R::refused));
}

struct OBSSettings {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> password;  // a secret
  bool auto_connect = false;
  bool operator==(const OBSSettings&) const = default;
};
inline auto json_mapping(records::tag<OBSSettings>) {
  using namespace records::declare;
  // `omit_none` leaves the password key out when there is no password, where ObsConfigData below
  // writes a null.
  return record<OBSSettings>("OBSSettings", key_style::snake_case, field("host", &OBSSettings::host),
                             field("port", &OBSSettings::port), field("password", &OBSSettings::password, omit_none),
                             field("auto_connect", &OBSSettings::auto_connect));
}

// The broadcaster's sign-in.
struct TwitchSettings {
  std::string access_token;  // a secret
  std::string user_id;
  std::string user_name;
  bool operator==(const TwitchSettings&) const = default;
};
inline auto json_mapping(records::tag<TwitchSettings>) {
  using namespace records::declare;
  return record<TwitchSettings>("TwitchSettings", key_style::snake_case,
                                field("access_token", &TwitchSettings::access_token),
                                field("user_id", &TwitchSettings::user_id),
                                field("user_name", &TwitchSettings::user_name));
}

// The bot account's sign-in.
struct TwitchBotSettings {
  std::string access_token;  // a secret
  std::string user_id;
  std::string user_name;
  bool operator==(const TwitchBotSettings&) const = default;
};
// A type of its own although it has the members of TwitchSettings: the compiler then rejects
// storing the bot's sign-in as the broadcaster's, or the reverse.
inline auto json_mapping(records::tag<TwitchBotSettings>) {
  using namespace records::declare;
  return record<TwitchBotSettings>("TwitchBotSettings", key_style::snake_case,
                                   field("access_token", &TwitchBotSettings::access_token),
                                   field("user_id", &TwitchBotSettings::user_id),
                                   field("user_name", &TwitchBotSettings::user_name));
}

using SceneSwitchConfigPersisted = records::scene_switch_config<"SceneSwitchConfigPersisted">;
using SmartHomeConfigPersisted = records::smart_home_config<"SmartHomeConfigPersisted">;

// The whole of settings.json.
struct PersistedSettings {
  // Each account is absent until it is stored, and also after a load in which its protected secret
  // did not turn back.
  std::optional<OBSSettings> obs;
  std::optional<TwitchSettings> twitch;
  std::optional<TwitchBotSettings> twitch_bot;
  std::vector<SceneSwitchConfigPersisted> scene_switch_configs;
  std::vector<SmartHomeConfigPersisted> smart_home_configs;
  bool smart_home_chaos_mode = false;
  bool scene_switch_chaos_mode = false;
  // Empty in the defaults used without a file; readers treat it as "Control+Alt+F".
  std::string focus_mode_hotkey;
  bool operator==(const PersistedSettings&) const = default;
};
inline auto json_mapping(records::tag<PersistedSettings>) {
  using namespace records::declare;
  using R = PersistedSettings;
  // The lists, the flags and the hotkey name defaults, so a file without them still loads. A
  // missing hotkey key reads as "Control+Alt+F", while a record built in code starts with an empty
  // text.
  return record<R>("PersistedSettings", key_style::snake_case, field("obs", &R::obs), field("twitch", &R::twitch),
                   field("twitch_bot", &R::twitch_bot), field("scene_switch_configs", &R::scene_switch_configs, default_init),
                   field("smart_home_configs", &R::smart_home_configs, default_init),
                   field("smart_home_chaos_mode", &R::smart_home_chaos_mode, default_init),
                   field("scene_switch_chaos_mode", &R::scene_switch_chaos_mode, default_init),
                   field("focus_mode_hotkey", &R::focus_mode_hotkey, default_with(default_focus_mode_hotkey)));
}

// The whole of app_settings.json: the interface's preferences.
struct AppSettings {
  // These initializers are the source of the defaults: the mapping below takes its flags, numbers
  // and hotkey from them, and they are also what a missing file yields.
  bool dark_mode = true;
  bool reduce_animations = true;
  bool sound_effects = true;
  bool voice_feedback = true;
  bool launch_at_login = false;
  bool global_ptt_enabled = false;
  std::string global_ptt_hotkey = "Control+Shift+Space";
  // The type admits 0 to 255; the percent rule in app_settings.cpp checks the value on a save.
  std::uint8_t global_ptt_duck_volume = 20;
  std::string global_ptt_mic_source;
  std::string global_ptt_audio_source;
  std::string stream_resolution = default_stream_resolution();
  std::uint32_t custom_resolution_width = 1920;
  std::uint32_t custom_resolution_height = 1080;
  bool operator==(const AppSettings&) const = default;
};
inline AppSettings default_app_settings() { return {}; }
inline auto json_mapping(records::tag<AppSettings>) {
  using namespace records::declare;
  using R = AppSettings;
  // Changing an initializer above also changes what an older file reads as. A file without
  // "globalPttDuckVolume" gives 20, and one without "customResolutionHeight" gives 1080.
  const R d = default_app_settings();
  return record<R>("AppSettings", key_style::camel_case, field("dark_mode", &R::dark_mode, default_to(d.dark_mode)),
                   field("reduce_animations", &R::reduce_animations, default_to(d.reduce_animations)),
                   field("sound_effects", &R::sound_effects, default_to(d.sound_effects)),
                   field("voice_feedback", &R::voice_feedback, default_to(d.voice_feedback)),
                   field("launch_at_login", &R::launch_at_login, default_to(d.launch_at_login)),
                   field("global_ptt_enabled", &R::global_ptt_enabled, default_to(d.global_ptt_enabled)),
                   field("global_ptt_hotkey", &R::global_ptt_hotkey, default_to(d.global_ptt_hotkey)),
                   field("global_ptt_duck_volume", &R::global_ptt_duck_volume, default_to(d.global_ptt_duck_volume)),
                   field("global_ptt_mic_source", &R::global_ptt_mic_source, default_init),
                   field("global_ptt_audio_source", &R::global_ptt_audio_source, default_init),
                   field("stream_resolution", &R::stream_resolution, default_with(default_stream_resolution)),
                   field("custom_resolution_width", &R::custom_resolution_width, default_to(d.custom_resolution_width)),
                   field("custom_resolution_height", &R::custom_resolution_height,
                         default_to(d.custom_resolution_height)));
}

// obs_config.json: the connection last attempted.
struct ObsConfigData {
  std::string host = "localhost";
  std::uint16_t port = 4455;
  std::optional<std::string> password;  // a secret
  bool operator==(const ObsConfigData&) const = default;
};
inline auto json_mapping(records::tag<ObsConfigData>) {
  using namespace records::declare;
  // No `omit_none` here: a missing password is written as null, so the key is there either way.
  return record<ObsConfigData>("ObsConfigData", key_style::snake_case, field("host", &ObsConfigData::host),
                               field("port", &ObsConfigData::port), field("password", &ObsConfigData::password));
}

// What the page learns of obs_config.json: whether a password is saved, never
// the password itself (`password` is always null).
struct SavedObsConfigReply {
  std::string host;
  std::uint16_t port = 0;
  // Part of the record although it never holds a value, so the reply has the same keys as
  // ObsConfigData plus `password_saved`.
  std::optional<std::string> password;
  bool password_saved = false;
  bool operator==(const SavedObsConfigReply&) const = default;
};
inline auto json_mapping(records::tag<SavedObsConfigReply>) {
  using namespace records::declare;
  using R = SavedObsConfigReply;
  return record<R>("SavedObsConfigReply", key_style::snake_case, field("host", &R::host), field("port", &R::port),
                   field("password", &R::password), field("password_saved", &R::password_saved));
}

// leaderboard.json: the word game's counts per chat user.
struct LeaderboardData {
  // The two maps are independent: a user who has only won may have an entry in `wins` and none in
  // `losses`, so a lookup must allow for a missing key.
  std::unordered_map<std::string, std::uint32_t> wins;
  std::unordered_map<std::string, std::uint32_t> losses;
  bool operator==(const LeaderboardData&) const = default;
};
inline auto json_mapping(records::tag<LeaderboardData>) {
  using namespace records::declare;
  // Only `losses` has a default: a file that holds just wins still loads, with an empty map of
  // losses.
  return record<LeaderboardData>("LeaderboardData", key_style::snake_case, field("wins", &LeaderboardData::wins),
                                 field("losses", &LeaderboardData::losses, default_init));
}

// One timer of timers.json as the Timers view writes it: what the rules read.
// The document is kept as sent; the overlays read its other fields.
enum class TimerType { countdown, timer };
inline auto json_mapping(records::tag<TimerType>) {
  // The type is stored as a word, not as the enumerator's number, so the order of the enumerators
  // does not matter to saved documents.
  return records::declare::unit_enum<TimerType>("TimerType",
                                                 {{TimerType::countdown, "countdown"}, {TimerType::timer, "timer"}});
}
// A timer of an older view may lack the overlay's fields: none is read then.
struct TimerPosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};
inline auto json_mapping(records::tag<TimerPosition>) {
  using namespace records::declare;
  // Neither coordinate names a default; what may be missing is the position as a whole, through
  // the optional in TimerEntry.
  return record<TimerPosition>("TimerPosition", key_style::camel_case, field("x", &TimerPosition::x),
                               field("y", &TimerPosition::y));
}
struct TimerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
inline auto json_mapping(records::tag<TimerSize>) {
  using namespace records::declare;
  return record<TimerSize>("TimerSize", key_style::camel_case, field("width", &TimerSize::width),
                           field("height", &TimerSize::height));
}
struct TimerEntry {
  // Each timer is read into this record for checking, but the document itself is what gets stored,
  // so keys without a member here survive a save.
  std::string name;
  TimerType type = TimerType::countdown;
  std::uint32_t duration = 0;
  // From here on the fields are optional: an absent one reads as none, which stays distinct from a
  // stored zero or empty text.
  std::optional<TimerPosition> position;
  std::optional<TimerSize> size;
  std::optional<std::string> color;
  std::optional<std::uint32_t> font_size;
};
inline auto json_mapping(records::tag<TimerEntry>) {
  using namespace records::declare;
  using R = TimerEntry;
  return record<R>("TimerEntry", key_style::camel_case, field("name", &R::name), field("type", &R::type),
                   field("duration", &R::duration), field("position", &R::position), field("size", &R::size),
                   field("color", &R::color), field("font_size", &R::font_size));
}

}  // namespace corvane::settings
