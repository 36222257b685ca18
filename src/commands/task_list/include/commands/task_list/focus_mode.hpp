#pragma once
// Focus Mode: minimise the other applications' windows and later restore
// exactly those. The windows come from the platform's window list.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fw/host.hpp"
#include "fw/platform/window_list.hpp"

namespace corvane::task_list {

// The window list for the whole process (X11 by default; nullptr puts it back).
void set_window_list(std::shared_ptr<fw::platform::WindowList> windows);

// A window of another application that is on screen: visible, not minimised,
// titled, not ours, not the desktop or a panel, not cloaked.
bool should_hide(const fw::platform::TopLevelWindow& window, std::uint32_t own_pid);

// Minimises those windows and adds them to the hidden ones (a second call
// before a restore keeps the first call's windows).
std::expected<void, std::string> hide_other_apps();
// Restores the hidden windows that still exist and are still minimised; Focus Mode ends.
std::expected<void, std::string> restore_all_apps();
// Restores when on; else hides and brings `main` forward. Answers the new state.
std::expected<bool, std::string> toggle_focus_mode(fw::Host& host);
std::expected<bool, std::string> get_focus_mode_status();

using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;
// The interface closed Focus Mode: the flag goes off and "focus-mode-ui-closed"
// is sent; no window is restored.
std::expected<void, std::string> notify_focus_mode_closed(const EmitFn& emit);

// Nothing hidden, Focus Mode off, healthy locks (tests).
void reset_focus_mode();

}  // namespace corvane::task_list
