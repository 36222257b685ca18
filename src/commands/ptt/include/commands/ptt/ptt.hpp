#pragma once
// Push-to-talk bound to a global keyboard shortcut or to mouse button 3, 4 or 5;
// at most one binding at a time.
#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include "app/hotkey.hpp"
#include "fw/app.hpp"

namespace corvane::ptt {

// True between a handled press and the next handled release of the shortcut.
inline std::atomic<bool> PTT_KEY_DOWN{false};

// The shortcut's own handler: one "ptt-pressed" and one "ptt-released" per hold.
void on_ptt_shortcut(fw::App& app, const hotkey::Shortcut& shortcut, fw::platform::ShortcutState state);

std::expected<void, std::string> register_ptt_shortcut(fw::App& app, const std::string& hotkey);
std::expected<void, std::string> unregister_ptt_shortcut(fw::App& app);
// True while a keyboard shortcut is bound (a mouse button does not count).
bool is_ptt_registered();
// The keyboard shortcut held in PTT_SHORTCUT, if any.
std::optional<hotkey::Shortcut> ptt_shortcut();

}  // namespace corvane::ptt
