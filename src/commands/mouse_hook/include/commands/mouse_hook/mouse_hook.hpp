#pragma once
// Push-to-talk held on mouse button 3, 4 or 5: a watcher thread sees every
// button of the system (observed, never swallowed) and, while the armed
// button goes down and up, "ptt-pressed" and "ptt-released" are emitted.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fw/platform/global_mouse_buttons.hpp"

namespace fw {
class App;
}

namespace corvane::mouse_hook {

inline std::atomic<bool> MOUSE_PTT_ACTIVE{false};
inline std::atomic<std::uint8_t> MOUSE_PTT_BUTTON{0};
inline std::atomic<bool> MOUSE_PTT_DOWN{false};
inline std::atomic<bool> MOUSE_HOOK_STARTED{false};

// How events reach the windows: the application handle's emit, or a test's.
using Emitter = std::function<std::expected<void, std::string>(const std::string& event, const nlohmann::json&)>;
Emitter app_emitter(fw::App& app);

// X button numbers to ours: middle 2→3, back 8→4, forward 9→5; every other
// (left, right, the wheel's 4–7) → 0, which never matches.
std::uint8_t ptt_button_for_x_button(int x_button);

// Arms the button and makes sure the watcher runs; waits (about 2 s at most)
// for a watcher that is starting and answers why it could not start.
std::expected<void, std::string> start_mouse_ptt_hook(std::uint8_t button, Emitter emit);
void stop_mouse_ptt_hook();
// One event from the watcher thread.
void mouse_ptt_hook_callback(int x_button, bool pressed);

// Where watchers come from (X11 by default); tests give a fake.
using WatcherFactory = std::function<std::unique_ptr<fw::platform::GlobalMouseButtons>()>;
void set_mouse_watcher_factory(WatcherFactory factory);
// The exit's stop (and tests'): disarms, drops the watcher (joining its thread)
// and returns every flag to its start value.
void reset_mouse_ptt_hook();

}  // namespace corvane::mouse_hook
