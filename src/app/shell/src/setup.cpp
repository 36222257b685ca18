#include "app/setup.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/background.hpp"
#include "log/log.hpp"
#include "app/late_hooks.hpp"
#include "fw/plugins.hpp"
#include "fw/updater/updater_plugin.hpp"
#include "storage/folders.hpp"

namespace corvane::shell {

hotkey::Shortcut fallback_focus_shortcut() { return {hotkey::kSuper | hotkey::kShift, "KeyT"}; }

FocusEnv focus_env(fw::App& app) {
  FocusEnv env;
  env.host = &app.host();
  env.emit = [&app](const std::string& event, const nlohmann::json& payload) { app.emit(event, payload); };
  env.dictation = [&app](ShortcutState state) {
    if (state == ShortcutState::Pressed) late_hooks::get().on_dictation_hotkey_pressed(app);
    else late_hooks::get().on_dictation_hotkey_released(app);
  };
  return env;
}

namespace {

// The thread of the delayed show; the exit cuts its wait short and joins it.
struct DelayedShow {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};
DelayedShow& delayed_show() {
  static auto* d = new DelayedShow;  // never destroyed: the exit may end the process around it
  return *d;
}

void stop_delayed_show() {
  auto& d = delayed_show();
  {
    std::lock_guard lock(d.mutex);
    d.stop = true;
  }
  d.wake.notify_all();
  if (d.thread.joinable() && d.thread.get_id() != std::this_thread::get_id()) d.thread.join();
}

// On the main thread, while the loop runs.
void show_main_window(fw::App& app) {
  auto& host = app.host();
  if (!host.has_window(kMainWindow)) return;
  host.show(kMainWindow);
  log::shell()->info("👁️ Main window shown after GPU init delay");
}

}  // namespace

void show_main_window_after_delay(fw::AppHandle app) {
  auto& d = delayed_show();
  {
    std::unique_lock lock(d.mutex);
    if (d.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return d.stop; })) return;
  }
  // The window work goes to the main thread: this thread never waits for the
  // loop, so the exit's join of it cannot wait on the loop either.
  app.with([app](fw::App& a) { a.host().post([app] { app.with(show_main_window); }); });
}

std::unique_ptr<fw::GlobalShortcutPlugin> make_shortcut_plugin(
    std::shared_ptr<FocusEnv> env, std::shared_ptr<fw::platform::GlobalShortcuts> backend) {
  // Shortcut events arrive one after the other on the backend's thread.
  auto plugin = std::make_unique<fw::GlobalShortcutPlugin>(
      [env](fw::App&, const hotkey::Shortcut& s, ShortcutState state) { on_focus_shortcut(*env, s, state); },
      std::move(backend));
  plugin->set_policy(hotkey::refusal);
  return plugin;
}

std::expected<void, std::string> setup_hook(fw::App& app, const SetupParts& parts) {
  auto log = log::shell();
  if (parts.updater) {
    const auto& ctx = app.context();
    fw::updater::Options options;
    options.product = ctx.product_name;
    options.user_agent = ctx.product_name + "-updater/" + ctx.version;
    // Beside the product's other data: an update that cannot replace the
    // executable waits there.
    if (auto data = storage::app_data_folder()) options.staging_dir = *data / "updates";
    auto updater =
        fw::updater::make_updater_plugin(ctx.plugin_settings.value("updater", fw::Json::object()), ctx.version, options);
    if (!updater) return std::unexpected(updater.error());
    if (auto added = app.add_plugin(std::move(*updater)); !added) return added;
  }
  if (parts.process) {
    if (auto added = app.add_plugin(std::make_unique<fw::ProcessPlugin>()); !added) return added;
  }

  const std::string saved = late_hooks::get().get_focus_mode_hotkey();
  // The log names the keys as this platform does; the saved text stays as it is.
  const std::string text = hotkey::platform_hotkey_text(saved);
  log->info("🎯 Loading Focus Mode hotkey from settings: {}", log::outside(text));
  auto shortcut = hotkey::global_shortcut(saved);
  // The log names the shortcut registered, which is the default's when the saved one is refused.
  std::string registering = text;
  if (!shortcut) {
    const std::string refused = std::move(shortcut.error());
    shortcut = fallback_focus_shortcut();
    registering = hotkey::hotkey_text(*shortcut);
    if (refused == hotkey::no_key_text) log->warn("Failed to parse focus mode hotkey '{}', using default", log::outside(text));
    else log->warn("Focus Mode hotkey '{}' refused ({}), using default", log::outside(text), refused);
  }

  auto env = std::make_shared<FocusEnv>(focus_env(app));
  auto plugin = make_shortcut_plugin(env, parts.shortcuts_backend);
  auto* shortcuts = plugin.get();
  if (auto added = app.add_plugin(std::move(plugin)); !added) return added;

  if (auto registered = shortcuts->register_shortcut(*shortcut); registered) {
    set_focus_mode_shortcut(*shortcut);
    log->info("✅ Global shortcut {} registered for Focus Mode", log::outside(registering));
  } else {
    set_focus_mode_unregistered(registered.error());
    log->warn("⚠️  Could not register Focus Mode hotkey {}: {} — continuing without it", log::outside(registering),
              registered.error());
  }
  late_hooks::get().sync_automation_shortcuts(app);

  app.listen(kFocusModeUiClosed, [env](const fw::Json&) { on_focus_mode_ui_closed(*env); });
  // The page's first frame with the Dashboard in it: where start-up ends (make bench reads this line).
  app.listen(kDashboardPainted, [&app](const fw::Json&) {
    log::shell()->info("🖼️ Dashboard painted");
    app.host().release_startup_memory();
  });

  late_hooks::get().start_overlay_server();
  log->info("🌐 Overlay server started on app initialization");
  late_hooks::get().restore_chat_notifications_window(app);

  try {
    auto& d = delayed_show();
    stop_delayed_show();  // a hook run before in this process (tests)
    d.stop = false;
    d.thread = std::thread(show_main_window_after_delay, fw::handle_of(app));
    background::add("the delayed showing of the main window", stop_delayed_show);
  } catch (const std::exception&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return {};
}

}  // namespace corvane::shell
