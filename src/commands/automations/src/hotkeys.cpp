// Global shortcuts that start automations: the record of what is registered
// for which automation, and the handler that tells the interface.
#include <map>
#include <mutex>

#include "app/hotkey.hpp"
#include "log/log.hpp"
#include "app/late_hooks.hpp"
#include "automations_log.hpp"
#include "commands/automations/automations.hpp"
#include "fw/app.hpp"
#include "fw/plugins.hpp"

namespace corvane::automations {
namespace {

using fw::platform::ShortcutState;
using hotkey::Shortcut;

struct Registered {
  Shortcut shortcut;
  // Not owned. Releasing calls through this pointer, so the service must outlive the entry, or
  // forget_automation_shortcuts must run first.
  fw::GlobalShortcutPlugin* plugin = nullptr;  // the service it was registered with
};

// Guards both maps below. It is not recursive, so registered_for, record, noted and
// release_automation_shortcut must not be called while it is held.
std::mutex shortcuts_mutex;
std::map<std::string, Registered>& AUTOMATION_SHORTCUTS() {
  static std::map<std::string, Registered> shortcuts;
  return shortcuts;
}

// Returns a copy, which stays usable after the lock is dropped and the entry erased.
std::optional<Registered> registered_for(const std::string& automation_id) {
  std::lock_guard lock(shortcuts_mutex);
  auto it = AUTOMATION_SHORTCUTS().find(automation_id);
  if (it == AUTOMATION_SHORTCUTS().end()) return std::nullopt;
  return it->second;
}

// Why an automation's last registration failed, by automation, until it is
// registered or released: the window shows its hotkey as not in force.
std::map<std::string, std::string>& NOT_REGISTERED() {
  static std::map<std::string, std::string> reasons;
  return reasons;
}

// Clears the failure reason along with storing the entry. When an old shortcut is restored, noted
// runs after this and stores the new hotkey's error, so an automation can then be in both maps.
void record(const std::string& automation_id, Registered r) {
  std::lock_guard lock(shortcuts_mutex);
  AUTOMATION_SHORTCUTS()[automation_id] = r;
  NOT_REGISTERED().erase(automation_id);
}

// Passes the result through; on success there is nothing to do, as record has already erased the
// reason.
Done noted(const std::string& automation_id, Done done) {
  if (!done) {
    std::lock_guard lock(shortcuts_mutex);
    NOT_REGISTERED()[automation_id] = done.error();
  }
  return done;
}

void on_automation_hotkey(const std::string& automation_id, fw::App& app, ShortcutState state) {
  // The service reports press and release alike; without this check one keystroke would send the
  // event twice.
  if (state == ShortcutState::Released) return;
  automations_log().info("[Automations] Hotkey triggered for automation: {}", automation_id);
  late_hooks::get().clear_last_dictation_pasted();
  try {
    app.emit(kHotkeyEvent, nlohmann::json(automation_id));
  } catch (const std::exception&) {
    // Nobody to tell: the press is lost, nothing else.
  }
}

// The id is captured by value because the handler lives on after this call, when the reference may
// be gone.
Done register_with(fw::GlobalShortcutPlugin& plugin, const std::string& automation_id, const Shortcut& shortcut) {
  return plugin.register_shortcut(shortcut, [automation_id](fw::App& app, const Shortcut&, ShortcutState state) {
    on_automation_hotkey(automation_id, app, state);
  });
}

// Gives null when the plugin found is not a GlobalShortcutPlugin, so callers must check.
fw::GlobalShortcutPlugin* plugin_of(fw::App& app) {
  return dynamic_cast<fw::GlobalShortcutPlugin*>(app.plugin("global-shortcut"));
}

}  // namespace

Done release_automation_shortcut(const std::string& automation_id) {
  std::lock_guard lock(shortcuts_mutex);
  NOT_REGISTERED().erase(automation_id);
  auto& shortcuts = AUTOMATION_SHORTCUTS();
  auto it = shortcuts.find(automation_id);
  // Nothing registered counts as success, which lets register_shortcut_of release without asking
  // first.
  if (it == shortcuts.end()) return {};
  // Copied before the erase, which would leave a reference dangling; the service call below still
  // needs both members.
  const Registered r = it->second;
  shortcuts.erase(it);
  automations_log().info("[Automations] Unregistering hotkey for automation: {}", automation_id);
  if (auto done = r.plugin->unregister_shortcut(r.shortcut); !done)
    return std::unexpected("Failed to unregister automation shortcut: " + done.error());
  return {};
}

Done unregister_automation_shortcut(fw::App&, std::string automation_id) {
  return release_automation_shortcut(automation_id);
}

namespace {

// The working shortcut is kept until the new one is taken: a text that does
// not parse changes nothing, and a refused combination gets the old one back.
Done register_shortcut_of(fw::App& app, const std::string& automation_id, const std::string& hotkey_text) {
  automations_log().info("[Automations] Registering hotkey '{}' for automation '{}'", log::outside(hotkey_text),
                            log::outside(automation_id));
  auto shortcut = hotkey::global_shortcut(hotkey_text);
  if (!shortcut) return std::unexpected(std::move(shortcut.error()));
  auto* plugin = plugin_of(app);
  if (!plugin) return std::unexpected(std::string("Failed to register automation shortcut: global shortcuts are unavailable"));

  // Must be read before the release, which erases the entry; this copy is all there is to restore
  // from.
  const auto old = registered_for(automation_id);
  if (auto released = release_automation_shortcut(automation_id); !released) return released;
  if (auto done = register_with(*plugin, automation_id, *shortcut); !done) {
    // Say F9 is registered and F10 is refused: F9 is registered and recorded again, yet the error
    // is still returned, so noted keeps the reason for F10.
    if (old) {
      if (register_with(*old->plugin, automation_id, old->shortcut)) record(automation_id, *old);
      else automations_log().warn("[Automations] Could not restore the previous hotkey of automation '{}'", automation_id);
    }
    return std::unexpected("Failed to register automation shortcut: " + done.error());
  }
  record(automation_id, Registered{*shortcut, plugin});
  automations_log().info("[Automations] Hotkey registered successfully");
  return {};
}

}  // namespace

// Wraps the real work so that every early return in it passes through noted and leaves its reason
// for the window.
Done register_automation_shortcut(fw::App& app, std::string automation_id, std::string hotkey_text) {
  auto done = register_shortcut_of(app, automation_id, hotkey_text);
  return noted(automation_id, std::move(done));
}

std::vector<AutomationHotkeyNotInForce> get_automation_hotkeys_not_in_force() {
  std::vector<AutomationHotkeyNotInForce> out;
  auto loaded = get_automations();
  // A failed load gives an empty list, so an empty reply does not prove that all hotkeys are
  // registered.
  if (!loaded) return out;
  for (const auto& a : loaded->automations) {
    if (!a.enabled || !a.hotkey || a.hotkey->empty()) continue;
    const auto registered = registered_for(a.id);
    const auto wanted = hotkey::parse_hotkey(*a.hotkey);
    // Compares the combination and not just its presence: with F9 still registered but F10 saved,
    // the automation is listed.
    if (registered && wanted && registered->shortcut == *wanted) continue;
    std::string why = hotkey::stored_refusal(*a.hotkey).value_or("");
    if (why.empty()) {
      // Taken only for this lookup, after registered_for has released the same mutex.
      std::lock_guard lock(shortcuts_mutex);
      auto it = NOT_REGISTERED().find(a.id);
      why = it != NOT_REGISTERED().end() ? it->second : "Not registered yet";
    }
    out.push_back({.automation_id = a.id, .hotkey = *a.hotkey, .refused = std::move(why)});
  }
  return out;
}

Done sync_automation_shortcuts(fw::App& app) {
  auto loaded = get_automations();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  for (const auto& a : loaded->automations) {
    if (!a.enabled || !a.hotkey || a.hotkey->empty()) continue;
    // One refused hotkey does not stop the others or fail the sync; its reason is kept for
    // get_automation_hotkeys_not_in_force.
    if (auto done = register_automation_shortcut(app, a.id, *a.hotkey); !done)
      automations_log().warn("[Automations] Failed to register hotkey for '{}': {}", log::outside(a.name),
                                log::outside(done.error()));
  }
  return {};
}

void forget_automation_shortcuts() {
  std::lock_guard lock(shortcuts_mutex);
  // Drops the stored plugin pointers too, so none is left over from an earlier app.
  AUTOMATION_SHORTCUTS().clear();
  NOT_REGISTERED().clear();
}

}  // namespace corvane::automations
