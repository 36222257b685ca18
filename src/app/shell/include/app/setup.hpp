#pragma once
// The set-up that needs a running application.
#include <expected>
#include <memory>
#include <string>

#include "app/focus_mode.hpp"
#include "app/hotkey.hpp"
#include "fw/app.hpp"
#include "fw/app_handle.hpp"
#include "fw/platform/global_shortcuts.hpp"
#include "fw/plugins.hpp"

namespace corvane::shell {

// What the page emits once its first frame with the Dashboard has been painted.
inline constexpr const char* kDashboardPainted = "dashboard-painted";

struct SetupParts {
  bool updater = true;
  bool process = true;
  // The global-shortcut backend; X11 when none is given.
  std::shared_ptr<fw::platform::GlobalShortcuts> shortcuts_backend;
};

// The window operations and events of `app` for the shortcut handler.
FocusEnv focus_env(fw::App& app);

// The global-shortcut plugin as the window has it: Focus Mode and dictation on
// the application-wide handler, and the rule of what may be taken from the
// whole desktop on every registration.
std::unique_ptr<fw::GlobalShortcutPlugin> make_shortcut_plugin(
    std::shared_ptr<FocusEnv> env, std::shared_ptr<fw::platform::GlobalShortcuts> backend = nullptr);

std::expected<void, std::string> setup_hook(fw::App& app, const SetupParts& parts);

// After 100 ms (cut short by the exit), shows the window `main` from the main thread.
void show_main_window_after_delay(fw::AppHandle app);

// The fallback Focus Mode shortcut, Super+Shift+T.
hotkey::Shortcut fallback_focus_shortcut();

}  // namespace corvane::shell
