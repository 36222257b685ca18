#pragma once
// Hotkey texts ("Control+Shift+Space") to global shortcuts: the one parser of
// the whole system (push-to-talk, Focus Mode, automation and dictation hotkeys).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "fw/platform/global_shortcuts.hpp"

namespace corvane::hotkey {

// The global-shortcut value: a set of modifiers and one key, named by its
// W3C UI Events code ("KeyA", "F1", "Space").
using fw::platform::Shortcut;
using fw::platform::kAlt;
using fw::platform::kControl;
using fw::platform::kShift;
using fw::platform::kSuper;
using fw::platform::to_string;

// Answers no shortcut when the text names no key; unknown pieces are logged
// as warnings and skipped.
std::optional<Shortcut> parse_hotkey(std::string_view text);

// The refusal text for a shortcut the desktop-wide rule (rules::shortcut_error,
// rules::is_lone_key) does not let us take, or none.
std::optional<std::string> refusal(const Shortcut& shortcut);

// The refusal of a hotkey text about to be kept, or none: a text that names no
// key, or a key the rule refuses. Empty (no shortcut), a mouse button and the
// one the file already holds (`kept`, an older default) stays, so the record's
// other values still save.
std::optional<std::string> stored_refusal(std::string_view text, std::string_view kept = {});

// Every shortcut command's words for a text that names no key.
inline constexpr std::string_view no_key_text = "This names no key: press the keys again";

// The one road to a shortcut that is registered: the parsed text, or
// `no_key_text` when it names no key, or the refusal (logged with the text, so
// a stored hotkey that is skipped says why).
std::expected<Shortcut, std::string> global_shortcut(std::string_view text);

// A shortcut as a hotkey text the parser reads back ("Super+Shift+T").
std::string hotkey_text(const Shortcut& shortcut);

// The hotkey text as this platform names its keys, for the log: the other
// platform's modifier names become this one's ("Control+Option+G" is
// "Control+Alt+G" here, "Command" and "Meta" are "Super", as registered);
// every other piece stays as written, control characters escaped.
std::string platform_hotkey_text(std::string_view text);

// 3, 4 or 5 for exactly "mouse3", "mouse4", "mouse5" in any case; otherwise none.
std::optional<int> parse_mouse_ptt_button(std::string_view text);

}  // namespace corvane::hotkey
