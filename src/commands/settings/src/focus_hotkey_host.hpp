#pragma once
#include <expected>
#include <string>

#include "fw/app.hpp"

namespace corvane::settings {

// set_focus_mode_hotkey with the application's global-shortcut plugin and the
// shell's Focus Mode slot.
storage::after_write<std::expected<void, std::string>> set_focus_mode_hotkey_in_app(fw::App& app, const std::string& hotkey);

}  // namespace corvane::settings
