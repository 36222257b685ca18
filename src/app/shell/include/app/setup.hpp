#pragma once
// The set-up that needs a running application, and the global-shortcut
// facility the shell and the settings share.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/focus_mode.hpp"
#include "app/hotkey.hpp"
#include "fw/app.hpp"
#include "fw/plugin.hpp"

namespace corvane::shell {

// What the shell needs of the global-shortcut plugin.
class ShortcutFacility {
 public:
  virtual ~ShortcutFacility() = default;
  virtual std::expected<void, std::string> register_shortcut(const hotkey::Shortcut& shortcut) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const hotkey::Shortcut& shortcut) = 0;
};

using ShortcutHandler = std::function<void(const hotkey::Shortcut&, ShortcutState)>;
using PluginFactory = std::function<std::expected<std::unique_ptr<fw::Plugin>, std::string>(fw::App&)>;

struct SetupParts {
  PluginFactory updater_plugin;  // none: nothing to add
  PluginFactory process_plugin;
  // Adds the global-shortcut plugin with `handler` as its application-wide
  // handler and answers its registration side.
  std::function<std::expected<std::shared_ptr<ShortcutFacility>, std::string>(fw::App&, ShortcutHandler)>
      global_shortcut_plugin;
};

// The facility installed by the setup hook; null before it or without one.
std::shared_ptr<ShortcutFacility> global_shortcuts();

// The window operations and events of `app` for the shortcut handler.
FocusEnv focus_env(fw::App& app);

std::expected<void, std::string> setup_hook(fw::App& app, const SetupParts& parts);

void show_main_window_after_delay(fw::App* app);

// The fallback Focus Mode shortcut, Super+Shift+T.
hotkey::Shortcut fallback_focus_shortcut();

}  // namespace corvane::shell
