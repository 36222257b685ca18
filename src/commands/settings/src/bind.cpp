// The commands of settings and persisted records.
#include "app/late_hooks.hpp"
#include "commands/settings/app_settings.hpp"
#include "commands/settings/settings.hpp"
#include "commands/settings/small_files.hpp"
#include "commands/settings/system.hpp"
#include "dispatch/bindings.hpp"
#include "focus_hotkey_host.hpp"

namespace corvane::commands {

// Connects command names to the settings functions, giving each argument the key and type it is
// read with. The functions are registered directly, so their results and errors are the commands'
// own answers. Two of them are also installed as late hooks, which lets the shell reach the same
// code without going through a command.
void bind_settings(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace s = settings;

  b.sync("get_app_settings", s::get_app_settings);
  b.sync("save_app_settings", s::save_app_settings, arg<s::AppSettings>("settings"));
  b.sync("get_focus_mode_hotkey", s::get_focus_mode_hotkey);
  b.sync("get_focus_mode_hotkey_in_force", s::get_focus_mode_hotkey_in_force);
  // The app handle is supplied by the dispatcher, so the page sends only the hotkey text.
  b.sync("set_focus_mode_hotkey", s::set_focus_mode_hotkey_in_app, dispatch::app_handle,
               arg<std::string>("hotkey"));
  b.sync("set_launch_at_login", s::set_launch_at_login, arg<bool>("enabled"));
  b.sync("get_smart_home_chaos_mode_setting", s::get_smart_home_chaos_mode_setting);
  b.sync("set_smart_home_chaos_mode_setting", s::set_smart_home_chaos_mode_setting, arg<bool>("enabled"));
  b.sync("set_scene_switch_chaos_mode_setting", s::set_scene_switch_chaos_mode_setting, arg<bool>("enabled"));
  b.sync("get_saved_obs_config", s::get_saved_obs_config_for_page);
  b.sync("load_timers", s::load_timers);
  b.sync("save_timers", s::save_timers, arg<nlohmann::json>("timers"));
  b.sync("open_url", s::open_url, arg<std::string>("url"));

  // The shell answers get_saved_settings and the scene-switch chaos flag from these.
  auto& n = late_hooks::get();
  // The hook gets the page form, with tokens and password removed, not the decrypted record of
  // load_settings.
  n.load_settings.install(s::get_saved_settings);
  n.get_focus_mode_hotkey.install(s::get_focus_mode_hotkey);
}

}  // namespace corvane::commands
