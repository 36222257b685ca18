/*
 * Carries out the settings that reach into the desktop: launch at login, opening addresses and the
 * Focus Mode hotkey. The autostart and opener objects are shared, created on first use and
 * replaceable through their setters, all under one mutex. Launch at login and the hotkey follow
 * the same order: the desktop is asked first, and the choice is saved only if it agreed. The
 * hotkey code reaches the desktop through the callbacks of FocusHotkeyHost and holds no shortcut
 * state of its own.
 */
#include "commands/settings/system.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "log/log.hpp"
#include "commands/settings/app_settings.hpp"
#include "commands/settings/settings.hpp"
#include "storage/folders.hpp"
#include "logger.hpp"

namespace corvane::settings {
namespace {

// The storage layer's folders, whichever source it has now.
class StorageFolders : public fw::platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> profile() override { return storage::known_folders()->profile(); }
  std::optional<std::filesystem::path> app_data() override { return storage::known_folders()->app_data(); }
  std::optional<std::filesystem::path> config() override { return storage::known_folders()->config(); }
};

// Guards the two pointers, not the calls made through them. Callers get their own shared_ptr, so
// an object replaced meanwhile lives until they are done with it.
std::mutex g_mutex;
std::shared_ptr<fw::platform::Autostart> g_autostart;
std::shared_ptr<fw::platform::Opener> g_opener;

std::shared_ptr<fw::platform::Autostart> autostart() {
  std::lock_guard lock(g_mutex);
  if (!g_autostart) g_autostart = fw::platform::make_xdg_autostart(std::make_shared<StorageFolders>(), "corvane", "Corvane");
  return g_autostart;
}

bool allowed_address(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme = url.substr(0, colon);
  // The unsigned char parameter matters: tolower is undefined for negative values, which plain
  // char can give for non-ASCII bytes.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 4> allowed{"http", "https", "mailto", "tel"};
  if (std::find(allowed.begin(), allowed.end(), scheme) == allowed.end()) return false;
  if ((scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") != 0) return false;
  // Control characters have no place in an address.
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

void set_autostart(std::shared_ptr<fw::platform::Autostart> a) {
  std::lock_guard lock(g_mutex);
  g_autostart = std::move(a);
}

std::shared_ptr<fw::platform::Opener> opener() {
  std::lock_guard lock(g_mutex);
  if (!g_opener) g_opener = fw::platform::make_xdg_opener();
  return g_opener;
}

OpenedPage open_url_privately(std::string url) { return opener()->open_url_privately(url); }

void set_opener(std::shared_ptr<fw::platform::Opener> o) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(o);
}

storage::after_write<std::expected<void, std::string>> set_launch_at_login(bool enabled) {
  using Reply = std::expected<void, std::string>;
  auto entry = autostart();
  if (enabled) {
    auto exe = fw::platform::current_executable();
    // On a failure there is nothing to write, so the reply is given at once and the saved setting
    // keeps its old value.
    if (!exe) return storage::answered(Reply(std::unexpected("Failed to get app path: " + exe.error())));
    auto command = entry->enable(*exe);
    if (!command) return storage::answered(Reply(std::unexpected("Failed to write autostart entry: " + command.error())));
    logger()->info("[LaunchAtLogin] Enabled via autostart entry: {}", *command);
  } else {
    auto removed = entry->disable();
    if (!removed) return storage::answered(Reply(std::unexpected("Failed to remove autostart entry: " + removed.error())));
    // False means there was no entry to remove. That still counts as success, and the setting is
    // saved below.
    if (*removed) logger()->info("[LaunchAtLogin] Disabled (autostart entry removed)");
  }
  return update_app_settings([&](AppSettings& s) { s.launch_at_login = enabled; }).reply();
}

std::string get_focus_mode_hotkey() {
  auto s = load_settings();
  // A failed load and an empty stored text both give the default, so callers always have a hotkey
  // text to work with.
  if (!s || s->focus_mode_hotkey.empty()) return kDefaultFocusModeHotkey;
  return s->focus_mode_hotkey;
}

FocusModeHotkeyInForce focus_mode_hotkey_in_force(const std::optional<hotkey::Shortcut>& slot,
                                                  const std::string& unregistered) {
  FocusModeHotkeyInForce out{.hotkey = get_focus_mode_hotkey(), .in_force = "", .refused = ""};
  // Shortcuts are compared in parsed form, so two spellings of one combination count as equal.
  // When they match, the user's own spelling is shown.
  const auto saved = hotkey::parse_hotkey(out.hotkey);
  if (slot) out.in_force = saved && *slot == *saved ? out.hotkey : hotkey::hotkey_text(*slot);
  if (slot && saved && *slot == *saved) return out;
  // Reached when the saved hotkey is not the active one. A reason found in the text itself comes
  // first, then the one passed in, then a general sentence.
  if (auto refused = hotkey::stored_refusal(out.hotkey)) out.refused = std::move(*refused);
  else out.refused = unregistered.empty() ? std::string("The desktop did not give this shortcut") : unregistered;
  return out;
}

storage::after_write<std::expected<void, std::string>> set_focus_mode_hotkey(const FocusHotkeyHost& host,
                                                                             const std::string& text) {
  using Reply = std::expected<void, std::string>;
  auto shortcut = hotkey::global_shortcut(text);
  // Text that is not a usable shortcut is refused before the current hotkey is touched.
  if (!shortcut) return storage::answered(Reply(std::unexpected(std::move(shortcut.error()))));
  const auto old = host.current();
  if (old) {
    // A failure here is only logged, and the new shortcut is still tried.
    if (auto u = host.unregister_shortcut(*old); !u)
      logger()->warn("[FocusMode] Failed to unregister old hotkey: {}", u.error());
  }
  // The slot is emptied while neither shortcut is certain. If the new one and then the old one
  // both fail to register, it stays empty and focus_mode_hotkey_in_force reports no active hotkey.
  host.set_current(std::nullopt);
  if (auto r = host.register_shortcut(*shortcut); !r) {
    // Put the old one back so Focus Mode keeps a hotkey.
    if (old && host.register_shortcut(*old)) host.set_current(old);
    return storage::answered(Reply(std::unexpected("Couldn't register " + text +
                                                   " — it may already be in use by another app (" + r.error() + ")")));
  }
  host.set_current(*shortcut);
  // Saved after registration, so a combination the desktop refused does not become the stored
  // hotkey.
  auto saved = update_settings([&](PersistedSettings& s) { s.focus_mode_hotkey = text; });
  saved.on_success(
      [text] { logger()->info("[FocusMode] Hotkey changed and re-registered live: {}", log::outside(text)); });
  return saved.reply();
}

std::expected<void, std::string> open_url(const std::string& url) {
  // Checked before the opener is called, so a refused address does not reach the desktop.
  if (!allowed_address(url))
    return std::unexpected(std::string("Failed to open URL: only http, https, mailto and tel addresses are opened"));
  if (auto r = opener()->open_url(url); !r) return std::unexpected("Failed to open URL: " + r.error());
  return {};
}

}  // namespace corvane::settings
