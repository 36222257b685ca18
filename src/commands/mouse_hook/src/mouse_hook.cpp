/*
 * Turns system-wide mouse button events into push-to-talk events for one armed button. Arming
 * stores the button and the emitter and starts a watcher if none runs; the watcher then calls
 * mouse_ptt_hook_callback, which filters by the atomic flags and emits. Stopping disarms but keeps
 * the watcher, while reset_mouse_ptt_hook drops it too. The emitter and the watcher each have
 * their own mutex.
 */
#include "commands/mouse_hook/mouse_hook.hpp"

#include <mutex>

#include "app/background.hpp"
#include "log/log.hpp"
#include "fw/app.hpp"
#include "fw/app_handle.hpp"

namespace corvane::mouse_hook {
namespace {

auto logger() { return log::module("mouse_hook"); }

struct Slots {
  std::mutex app_mutex;
  Emitter app;  // MOUSE_PTT_APP: replaced on every arming, never cleared
  std::mutex watcher_mutex;
  WatcherFactory factory = [] { return fw::platform::make_x11_global_mouse_buttons(); };
  std::unique_ptr<fw::platform::GlobalMouseButtons> watcher;
};

// Lives for the process: the watcher thread may still deliver during exit.
Slots& slots() {
  static auto* s = new Slots;
  return *s;
}

}  // namespace

Emitter app_emitter(fw::App& app) {
  // Captures a handle and not the reference, so a call after the application has gone gets an
  // error.
  return [app = fw::handle_of(app)](const std::string& event,
                                    const nlohmann::json& payload) -> std::expected<void, std::string> {
    if (!app.emit(event, payload)) return std::unexpected(std::string("the application is gone"));
    return {};
  };
}

std::uint8_t ptt_button_for_x_button(int x_button) {
  switch (x_button) {
    case 2: return 3;
    case 8: return 4;
    case 9: return 5;
    default: return 0;
  }
}

std::expected<void, std::string> start_mouse_ptt_hook(std::uint8_t button, Emitter emit) {
  MOUSE_PTT_BUTTON = button;
  MOUSE_PTT_DOWN = false;
  MOUSE_PTT_ACTIVE = true;
  {
    std::lock_guard lock(slots().app_mutex);
    slots().app = std::move(emit);
  }
  logger()->info("🖱️ Mouse PTT armed for Mouse{}", button);
  // The swap lets one caller through to start the watcher; later armings change just the button,
  // the flags and the emitter.
  if (MOUSE_HOOK_STARTED.exchange(true)) return {};

  {
    std::lock_guard lock(slots().watcher_mutex);
    slots().watcher.reset();
    auto watcher = slots().factory();
    logger()->info("🖱️ Mouse button watcher starting");
    auto started = watcher ? watcher->start(mouse_ptt_hook_callback)
                           : std::expected<void, std::string>(std::unexpected(std::string("no mouse watcher")));
    if (!started) {
      logger()->error("🖱️ Mouse button watcher failed: {}", started.error());
      // Undoes the arming, so that the next call tries a new watcher instead of returning at the
      // swap above.
      MOUSE_HOOK_STARTED = false;
      MOUSE_PTT_ACTIVE = false;
      MOUSE_PTT_BUTTON = 0;
      return started;
    }
    slots().watcher = std::move(watcher);
  }
  // Outside the lock: during the exit the stop runs at once and takes it.
  background::add("the mouse push-to-talk watcher", reset_mouse_ptt_hook);
  return {};
}

// MOUSE_HOOK_STARTED stays set, so the next start reuses the running watcher.
void stop_mouse_ptt_hook() {
  logger()->info("🖱️ Stopping mouse listener");
  MOUSE_PTT_ACTIVE = false;
  MOUSE_PTT_BUTTON = 0;
  MOUSE_PTT_DOWN = false;
}

void mouse_ptt_hook_callback(int x_button, bool pressed) {
  // Read once, so the comparison and the log line agree even if another thread re-arms meanwhile.
  const std::uint8_t armed = MOUSE_PTT_BUTTON.load();
  if (!MOUSE_PTT_ACTIVE || armed == 0) return;
  // With button 4 armed, X button 8 maps to 4 and passes, while X button 1 maps to 0 and ends
  // here.
  if (ptt_button_for_x_button(x_button) != armed) return;
  // The swap makes press and release alternate even when events repeat.
  if (MOUSE_PTT_DOWN.exchange(pressed) == pressed) return;
  std::lock_guard lock(slots().app_mutex);
  if (!slots().app) return;
  const char* event = pressed ? "ptt-pressed" : "ptt-released";
  logger()->info("🖱️ Mouse{} {}", armed, pressed ? "pressed" : "released");
  if (auto sent = slots().app(event, nullptr); !sent) logger()->error("🖱️ Failed to emit {}: {}", event, sent.error());
}

// Takes effect when the next watcher is made; one already running stays.
void set_mouse_watcher_factory(WatcherFactory factory) {
  std::lock_guard lock(slots().watcher_mutex);
  slots().factory = std::move(factory);
}

void reset_mouse_ptt_hook() {
  // Disarmed first, so that presses still queued on the watcher emit nothing.
  MOUSE_PTT_ACTIVE = false;
  MOUSE_PTT_BUTTON = 0;
  {
    std::lock_guard lock(slots().watcher_mutex);
    slots().watcher.reset();  // joins the watcher's thread
  }
  MOUSE_HOOK_STARTED = false;
  MOUSE_PTT_DOWN = false;
  // Taken after the join: the watcher's thread may be waiting for this mutex in the callback, and
  // joining it with the mutex held would hang.
  std::lock_guard lock(slots().app_mutex);
  slots().app = nullptr;
}

}  // namespace corvane::mouse_hook
