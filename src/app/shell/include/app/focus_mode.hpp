#pragma once
// Focus Mode: which shortcut toggles it, the process-wide flags, and the
// application-wide shortcut handler that also routes the dictation hotkey.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/hotkey.hpp"
#include "fw/host.hpp"

namespace corvane::shell {

// FOCUS_MODE_SHORTCUT: empty until a Focus Mode shortcut has been registered.
void set_focus_mode_shortcut(std::optional<hotkey::Shortcut> shortcut);
std::optional<hotkey::Shortcut> get_focus_mode_shortcut();
bool is_focus_mode_shortcut(const hotkey::Shortcut& shortcut);
// Why the desktop did not give the saved Focus Mode hotkey at start-up, or
// empty; a refused text says its own reason.
void set_focus_mode_unregistered(std::string why);
std::string focus_mode_unregistered();

// FOCUS_MODE_OPEN, FOCUS_WAS_MINIMIZED, FOCUS_WAS_FOCUSED.
struct FocusFlags {
  std::atomic<bool> open{false};
  std::atomic<bool> was_minimized{false};
  std::atomic<bool> was_focused{false};
};
FocusFlags& focus_flags();

using fw::platform::ShortcutState;

inline constexpr const char* kFocusModeToggle = "focus-mode-toggle";
inline constexpr const char* kFocusModeUiClosed = "focus-mode-ui-closed";
inline constexpr const char* kMainWindow = "main";

// What the handler needs of the running application.
struct FocusEnv {
  fw::Host* host = nullptr;
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  std::function<void()> pause;                 // the 50 ms wait before the window comes up
  std::function<void(ShortcutState)> dictation;  // the speech module's hotkey handlers
};

// Called for the press and the release of every registered shortcut, one
// event after the other.
void on_focus_shortcut(const FocusEnv& env, const hotkey::Shortcut& shortcut, ShortcutState state);

// The interface closed Focus Mode by itself.
void on_focus_mode_ui_closed(const FocusEnv& env);

}  // namespace corvane::shell
