#pragma once
// The commands the shell answers itself.
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::commands {

// The overlay server's port unless the process setting "overlay" says otherwise.
inline constexpr std::uint16_t kOverlayServerPort = 9876;

std::string get_app_version();
std::string get_compute_backend();
std::string greet(const std::string& name);
bool is_spotify_configured();

std::expected<std::string, std::string> get_overlay_server_url();
std::expected<std::string, std::string> get_chat_overlay_url();
std::expected<std::string, std::string> get_task_overlay_url();
std::expected<std::string, std::string> get_music_overlay_url();

std::expected<nlohmann::json, std::string> get_saved_settings();
bool get_scene_switch_chaos_mode_setting();

bool is_background_polling_active();
bool is_subtitle_mode_active();
bool is_mouse_tracking_active();
bool is_auto_raid_running();
bool is_ptt_registered();
void stop_auto_raid_scheduler();

}  // namespace corvane::commands
