#include "app/setup.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <type_traits>

#include "app/log.hpp"
#include "app/neighbours.hpp"

namespace corvane::shell {
namespace {

std::mutex facility_mutex;
std::shared_ptr<ShortcutFacility> facility;

std::expected<void, std::string> add_plugin(fw::App& app, const PluginFactory& factory) {
  if (!factory) return {};
  auto plugin = factory(app);
  if (!plugin) return std::unexpected(plugin.error());
  if constexpr (std::is_void_v<decltype(app.add_plugin(std::move(*plugin)))>) {
    app.add_plugin(std::move(*plugin));
    return {};
  } else {
    return app.add_plugin(std::move(*plugin));
  }
}

}  // namespace

std::shared_ptr<ShortcutFacility> global_shortcuts() {
  std::lock_guard lock(facility_mutex);
  return facility;
}

hotkey::Shortcut fallback_focus_shortcut() { return {hotkey::kSuper | hotkey::kShift, "KeyT"}; }

FocusEnv focus_env(fw::App& app) {
  FocusEnv env;
  env.host = &app.host();
  env.emit = [&app](const std::string& event, const nlohmann::json& payload) { app.emit(event, payload); };
  env.dictation = [&app](ShortcutState state) {
    if (state == ShortcutState::Pressed) neighbours::get().on_dictation_hotkey_pressed(app);
    else neighbours::get().on_dictation_hotkey_released(app);
  };
  return env;
}

void show_main_window_after_delay(fw::App* app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto& host = app->host();
  if (!host.has_window(kMainWindow)) return;
  host.show(kMainWindow);
  log::shell()->info("👁️ Main window shown after GPU init delay");
}

std::expected<void, std::string> setup_hook(fw::App& app, const SetupParts& parts) {
  auto log = log::shell();
  if (auto r = add_plugin(app, parts.updater_plugin); !r) return r;
  if (auto r = add_plugin(app, parts.process_plugin); !r) return r;

  std::string text = neighbours::get().get_focus_mode_hotkey();
  log->info("🎯 Loading Focus Mode hotkey from settings: {}", text);
  auto shortcut = hotkey::parse_hotkey(text);
  if (!shortcut) {
    log->warn("Failed to parse focus mode hotkey '{}', using default", text);
    shortcut = fallback_focus_shortcut();
  }

  std::shared_ptr<ShortcutFacility> shortcuts;
  if (parts.global_shortcut_plugin) {
    auto env = std::make_shared<FocusEnv>(focus_env(app));
    auto added = parts.global_shortcut_plugin(
        app, [env](const hotkey::Shortcut& s, ShortcutState state) { on_focus_shortcut(*env, s, state); });
    if (!added) return std::unexpected(added.error());
    shortcuts = *added;
  }
  {
    std::lock_guard lock(facility_mutex);
    facility = shortcuts;
  }
  auto registered = shortcuts ? shortcuts->register_shortcut(*shortcut)
                              : std::expected<void, std::string>(std::unexpected("no global-shortcut plugin"));
  if (registered) {
    set_focus_mode_shortcut(*shortcut);
    log->info("✅ Global shortcut {} registered for Focus Mode", text);
  } else {
    log->warn("⚠️  Could not register Focus Mode hotkey {}: {} — continuing without it", text, registered.error());
  }

  app.listen(kFocusModeUiClosed, [env = focus_env(app)](const fw::Json&) { on_focus_mode_ui_closed(env); });

  neighbours::get().start_overlay_server();
  log->info("🌐 Overlay server started on app initialization");
  neighbours::get().restore_chat_notifications_window(app);

  try {
    std::thread(show_main_window_after_delay, &app).detach();
  } catch (const std::exception&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return {};
}

}  // namespace corvane::shell
