/*
 * Binds push-to-talk to a mouse button or a global keyboard shortcut and turns key events into app
 * events. Registering first removes the current binding, then tries the text as a mouse button and
 * only then as a keyboard shortcut. Keyboard events arrive at on_ptt_shortcut, while a mouse
 * button is left to the mouse hook and its own emitter. The bound shortcut sits in a mutex-guarded
 * slot, and an atomic flag tracks whether the key is down.
 */
#include "commands/ptt/ptt.hpp"

#include <mutex>

#include "log/log.hpp"
#include "app/late_hooks.hpp"
#include "commands/mouse_hook/mouse_hook.hpp"
#include "dispatch/bindings.hpp"
#include "fw/plugins.hpp"

namespace corvane::ptt {
namespace {

auto logger() { return log::module("ptt"); }

// A value here means the plugin has accepted the shortcut and it has not been released since; a
// mouse binding leaves it empty.
struct ShortcutSlot {
  std::mutex mutex;
  std::optional<hotkey::Shortcut> shortcut;
};
ShortcutSlot& PTT_SHORTCUT() {
  static ShortcutSlot& slot = *new ShortcutSlot();  // never destroyed: tasks outlive static destructors
  return slot;
}

std::expected<fw::GlobalShortcutPlugin*, std::string> shortcut_plugin(fw::App& app) {
  // The cast gives null both for a missing plugin and for one of another type, so both end in the
  // same error.
  auto* plugin = dynamic_cast<fw::GlobalShortcutPlugin*>(app.plugin("global-shortcut"));
  if (!plugin) return std::unexpected(std::string("global shortcuts are unavailable"));
  return plugin;
}

}  // namespace

void on_ptt_shortcut(fw::App& app, const hotkey::Shortcut&, fw::platform::ShortcutState state) {
  if (state == fw::platform::ShortcutState::Pressed) {
    // exchange returns the previous value, so a repeated press is dropped: press, press, release
    // emits one "ptt-pressed" and one "ptt-released". A release with no press before it is dropped
    // below in the same way.
    if (PTT_KEY_DOWN.exchange(true)) return;
    logger()->info("🎤 PTT shortcut pressed (global)");
    app.emit("ptt-pressed", nullptr);
  } else {
    if (!PTT_KEY_DOWN.exchange(false)) return;
    logger()->info("🎤 PTT shortcut released (global)");
    app.emit("ptt-released", nullptr);
  }
}

// Clears either kind of binding and succeeds when nothing is bound, so register can call it
// unconditionally.
std::expected<void, std::string> unregister_ptt_shortcut(fw::App& app) {
  if (mouse_hook::MOUSE_PTT_ACTIVE) {
    logger()->info("🖱️ Stopping mouse PTT listener");
    mouse_hook::stop_mouse_ptt_hook();
  }
  auto& slot = PTT_SHORTCUT();
  std::lock_guard lock(slot.mutex);
  if (!slot.shortcut) return {};
  logger()->info("🎤 Unregistering PTT shortcut: {}", hotkey::to_string(*slot.shortcut));
  auto plugin = shortcut_plugin(app);
  auto done = plugin ? (*plugin)->unregister_shortcut(*slot.shortcut)
                     : std::expected<void, std::string>(std::unexpected(plugin.error()));
  // A refused release leaves the grab alive: the slot keeps it so it can still be removed.
  if (!done) return std::unexpected("Failed to unregister PTT shortcut: " + done.error());
  slot.shortcut.reset();
  // If the key is held during the removal, a flag left at true would swallow the first press of
  // the next binding.
  PTT_KEY_DOWN = false;
  return {};
}

std::expected<void, std::string> register_ptt_shortcut(fw::App& app, const std::string& text) {
  logger()->info("🎤 Registering PTT shortcut: {}", log::outside(text));
  // The old binding goes first, and if it cannot be released the new one is not tried. Once it is
  // gone, any failure below leaves push-to-talk unbound; the old shortcut is not restored.
  if (auto gone = unregister_ptt_shortcut(app); !gone) return gone;

  if (auto button = hotkey::parse_mouse_ptt_button(text)) {
    logger()->info("🖱️ Detected mouse button hotkey: Mouse{}", *button);
    if (auto armed = mouse_hook::start_mouse_ptt_hook(static_cast<std::uint8_t>(*button), mouse_hook::app_emitter(app));
        !armed)
      return std::unexpected("Failed to register PTT shortcut: " + armed.error());
    return {};
  }

  auto shortcut = hotkey::global_shortcut(text);
  if (!shortcut) return std::unexpected(std::move(shortcut.error()));
  logger()->info("🎤 Parsed keyboard shortcut: {}", hotkey::to_string(*shortcut));
  auto plugin = shortcut_plugin(app);
  if (!plugin) return std::unexpected("Failed to register PTT shortcut: " + plugin.error());
  if (auto done = (*plugin)->register_shortcut(*shortcut, on_ptt_shortcut); !done)
    return std::unexpected("Failed to register PTT shortcut: " + done.error());
  {
    // Filled only after the plugin accepted the shortcut. The lock is taken this late because
    // unregister_ptt_shortcut locks the same non-recursive mutex.
    std::lock_guard lock(PTT_SHORTCUT().mutex);
    PTT_SHORTCUT().shortcut = *shortcut;
  }
  logger()->info("✅ PTT shortcut registered successfully");
  return {};
}

// Locks the slot through ptt_shortcut, so it must not be called with the slot's mutex held.
bool is_ptt_registered() { return ptt_shortcut().has_value(); }

std::optional<hotkey::Shortcut> ptt_shortcut() {
  std::lock_guard lock(PTT_SHORTCUT().mutex);
  return PTT_SHORTCUT().shortcut;
}

}  // namespace corvane::ptt

namespace corvane::commands {

void bind_ptt(dispatch::Bindings& b) {
  using namespace ptt;
  using dispatch::app_handle;
  using dispatch::arg;
  b.sync("register_ptt_shortcut", register_ptt_shortcut, app_handle, arg<std::string>("hotkey"));
  b.sync("unregister_ptt_shortcut", unregister_ptt_shortcut, app_handle);
  // Installs the function itself, not its result, so the hook can ask for the state at the time of
  // the call.
  late_hooks::get().ptt_registered.install(is_ptt_registered);
}

}  // namespace corvane::commands
