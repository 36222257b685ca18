/*
 * Holds the one set of hooks the process shares, made on the first call of get(). Until a module
 * installs its own function, the defaults say that no background work is active, nothing was
 * released and the overlay server is ready, and load_settings answers default_persisted_settings.
 */
#include "app/late_hooks.hpp"

namespace corvane::late_hooks {
namespace {

// A plain function without captures: its coroutine needs nothing from the hook's copy of the
// function, which is gone once the call returns.
boost::asio::awaitable<bool> nothing_released() { co_return false; }
boost::asio::awaitable<void> nothing_to_clear() { co_return; }

}  // namespace

nlohmann::json default_persisted_settings() {
  return nlohmann::json{{"obs", nullptr},
                        {"twitch", nullptr},
                        {"twitch_bot", nullptr},
                        {"scene_switch_configs", nlohmann::json::array()},
                        {"smart_home_configs", nlohmann::json::array()},
                        {"smart_home_chaos_mode", false},
                        {"scene_switch_chaos_mode", false},
                        {"focus_mode_hotkey", ""}};
}

Hooks& get() {
  // Never deleted, so a thread still running at the exit can call a hook. The initialisers must
  // follow the order of the fields in Hooks; on_twitch_signed_out has none and starts without
  // listeners.
  static Hooks* n = new Hooks{
      .load_settings = {[]() -> std::expected<nlohmann::json, std::string> { return default_persisted_settings(); }},
      .get_focus_mode_hotkey = {[] { return std::string("Control+Alt+F"); }},
      .start_overlay_server = {[] {}},
      .overlay_server_ready = {[]() -> std::expected<void, std::string> { return {}; }},
      .restore_chat_notifications_window = {[](fw::App&) {}},
      .background_polling_active = {[] { return false; }},
      .subtitle_mode_active = {[] { return false; }},
      .mouse_tracking_active = {[] { return false; }},
      .auto_raid_running = {[] { return false; }},
      .clear_auto_raid_running = {[] {}},
      .ptt_registered = {[] { return false; }},
      .clear_last_dictation_pasted = {[] {}},
      .is_dictation_shortcut = {[](const hotkey::Shortcut&) { return false; }},
      .on_dictation_hotkey_pressed = {[](fw::App&) {}},
      .on_dictation_hotkey_released = {[](fw::App&) {}},
      .sync_automation_shortcuts = {[](fw::App&) {}},
      .clear_speech_flags = {[] {}},
      .release_main_model = {[] { return nothing_released(); }},
      .release_subtitle_model = {[] { return nothing_released(); }},
      .clear_audio_buffer = {[] { return nothing_to_clear(); }},
      .release_obs_connection = {[] { return nothing_released(); }},
      .save_timeline = {[] {}},
  };
  return *n;
}

}  // namespace corvane::late_hooks
