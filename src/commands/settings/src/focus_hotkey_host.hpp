#pragma once
#include <expected>
#include <string>

#include "commands/settings/records.hpp"
#include "fw/app.hpp"

namespace corvane::settings {

// set_focus_mode_hotkey with the application's global-shortcut plugin and the
// shell's Focus Mode slot.
storage::after_write<std::expected<void, std::string>> set_focus_mode_hotkey_in_app(fw::App& app, const std::string& hotkey);

// focus_mode_hotkey_in_force with the shell's Focus Mode slot.
FocusModeHotkeyInForce get_focus_mode_hotkey_in_force();

}  // namespace corvane::settings
