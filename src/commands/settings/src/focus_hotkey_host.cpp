/*
 * Joins the hotkey logic to the running application: it builds the host callbacks from the shell's
 * shortcut slot and the global-shortcut plugin, then hands them on.
 */
#include "focus_hotkey_host.hpp"

#include "app/focus_mode.hpp"
#include "commands/settings/system.hpp"
#include "fw/plugins.hpp"

namespace corvane::settings {
storage::after_write<std::expected<void, std::string>> set_focus_mode_hotkey_in_app(fw::App& app, const std::string& hotkey) {
  // A missing plugin and one of another type both give null here, and the refusing callbacks below
  // then stay in place.
  auto* plugin = dynamic_cast<fw::GlobalShortcutPlugin*>(app.plugin("global-shortcut"));
  auto unavailable = [](const hotkey::Shortcut&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("global shortcuts are not available"));
  };
  FocusHotkeyHost host{
      .current = shell::get_focus_mode_shortcut,
      .set_current = shell::set_focus_mode_shortcut,
      .register_shortcut = unavailable,
      .unregister_shortcut = unavailable,
  };
  if (plugin) {
    // The raw pointer is used only during the set_focus_mode_hotkey call below.
    host.register_shortcut = [plugin](const hotkey::Shortcut& s) { return plugin->register_shortcut(s); };
    host.unregister_shortcut = [plugin](const hotkey::Shortcut& s) {
      return plugin->unregister_shortcut(s);
    };
  }
  return set_focus_mode_hotkey(host, hotkey);
}

FocusModeHotkeyInForce get_focus_mode_hotkey_in_force() {
  return focus_mode_hotkey_in_force(shell::get_focus_mode_shortcut(), shell::focus_mode_unregistered());
}

}  // namespace corvane::settings
