/*
 * Answers small questions put to the shell: version, overlay addresses, saved settings and which
 * features are running. The settings, the running flags and the overlay server's readiness are
 * asked through late_hooks at each call, so nothing is cached here. bind_lib registers the
 * functions with the dispatcher under the names callers use.
 */
#include "commands/lib.hpp"

#include <string_view>

#include <fmt/format.h>

#include "log/log.hpp"
#include "app/late_hooks.hpp"
#include "commands/spotify/spotify.hpp"
#include "config/version.hpp"
#include "dispatch/bindings.hpp"
#include "net/local_server.hpp"

namespace corvane::commands {

std::string get_app_version() { return std::string(kVersion); }
std::string get_compute_backend() { return "CPU"; }
std::string greet(const std::string& name) { return fmt::format("Hello, {}! Welcome to Vessrin Pro!", name); }
bool is_spotify_configured() { return spotify::is_builtin_client_id_configured(); }

namespace {

// The port is worked out at each call. With no process setting for "overlay", page "chat" gives
// port 9876 and the path /chat.
std::string overlay_url(std::string_view page) {
  return fmt::format("http://localhost:{}/{}", net::local_port("overlay", kOverlayServerPort), page);
}
// An address only while our server holds the port: else OBS would show another program's page.
std::expected<std::string, std::string> started_overlay_url(std::string_view page) {
  // The hook's error goes to the caller unchanged, in place of an address.
  if (auto ready = late_hooks::get().overlay_server_ready(); !ready) return std::unexpected(ready.error());
  return overlay_url(page);
}

}  // namespace

std::expected<std::string, std::string> get_overlay_server_url() { return started_overlay_url("overlay"); }
std::expected<std::string, std::string> get_chat_overlay_url() { return started_overlay_url("chat"); }
std::expected<std::string, std::string> get_task_overlay_url() { return started_overlay_url("tasks"); }
std::expected<std::string, std::string> get_music_overlay_url() { return started_overlay_url("music"); }

std::expected<nlohmann::json, std::string> get_saved_settings() { return late_hooks::get().load_settings(); }

// Failing to load the settings, a missing key and a value of another type all count as off: the
// number 1 or the string "true" gives false.
bool get_scene_switch_chaos_mode_setting() {
  auto settings = late_hooks::get().load_settings();
  if (!settings) return false;
  auto it = settings->find("scene_switch_chaos_mode");
  // The order matters: the end iterator must not be dereferenced, and get<bool> throws on a value
  // that is not a boolean.
  return it != settings->end() && it->is_boolean() && it->get<bool>();
}

bool is_background_polling_active() { return late_hooks::get().background_polling_active(); }
bool is_subtitle_mode_active() { return late_hooks::get().subtitle_mode_active(); }
bool is_mouse_tracking_active() { return late_hooks::get().mouse_tracking_active(); }
bool is_auto_raid_running() { return late_hooks::get().auto_raid_running(); }
bool is_ptt_registered() { return late_hooks::get().ptt_registered(); }

// Stopping is one call to the hook and a log line; nothing here waits for a scheduler to end.
void stop_auto_raid_scheduler() {
  late_hooks::get().clear_auto_raid_running();
  log::module("raid")->info("[AutoRaid] Scheduler stopped");
}

// The strings are what callers send, so a function can be renamed freely but a string cannot. The
// four overlay addresses, which first ask whether the server is ready, are the ones bound as
// sync_blocking.
void bind_lib(dispatch::Bindings& b) {
  using namespace dispatch;
  b.sync("get_app_version", get_app_version);
  b.sync_blocking("get_chat_overlay_url", get_chat_overlay_url);
  b.sync("get_compute_backend", get_compute_backend);
  b.sync_blocking("get_music_overlay_url", get_music_overlay_url);
  b.sync_blocking("get_overlay_server_url", get_overlay_server_url);
  b.sync("get_saved_settings", get_saved_settings);
  b.sync("get_scene_switch_chaos_mode_setting", get_scene_switch_chaos_mode_setting);
  b.sync_blocking("get_task_overlay_url", get_task_overlay_url);
  b.sync("greet", greet, arg<std::string>("name"));
  b.sync("is_auto_raid_running", is_auto_raid_running);
  b.sync("is_background_polling_active", is_background_polling_active);
  b.sync("is_mouse_tracking_active", is_mouse_tracking_active);
  b.sync("is_ptt_registered", is_ptt_registered);
  b.sync("is_spotify_configured", is_spotify_configured);
  b.sync("is_subtitle_mode_active", is_subtitle_mode_active);
  b.sync("stop_auto_raid_scheduler", stop_auto_raid_scheduler);
}

}  // namespace corvane::commands
