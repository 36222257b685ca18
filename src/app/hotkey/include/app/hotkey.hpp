#pragma once
// Hotkey texts ("Control+Shift+Space") to global shortcuts: the one parser of
// the whole system (push-to-talk, Focus Mode, automation and dictation hotkeys).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::hotkey {

enum Modifier : std::uint32_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

// A set of modifiers and one key, named by its W3C UI Events code ("KeyA", "F1", "Space").
struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

// "Control+Shift+KeyA": modifiers in a fixed order, then the key code.
std::string to_string(const Shortcut& shortcut);

// Answers no shortcut when the text names no key; unknown pieces are logged
// as warnings and skipped.
std::optional<Shortcut> parse_hotkey(std::string_view text);

// 3, 4 or 5 for exactly "mouse3", "mouse4", "mouse5" in any case; otherwise none.
std::optional<int> parse_mouse_ptt_button(std::string_view text);

}  // namespace corvane::hotkey
