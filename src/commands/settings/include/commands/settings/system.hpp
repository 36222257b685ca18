#pragma once
// Launch at login, the Focus Mode hotkey and opening links.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/hotkey.hpp"
#include "commands/settings/records.hpp"
#include "fw/platform/autostart.hpp"
#include "fw/platform/opener.hpp"

#include "storage/writer.hpp"

namespace corvane::settings {

// The process-wide services (XDG autostart and xdg-open by default).
void set_autostart(std::shared_ptr<fw::platform::Autostart> autostart);
void set_opener(std::shared_ptr<fw::platform::Opener> opener);
// The opener in use (the sign-ins open the Twitch authorize address with it).
std::shared_ptr<fw::platform::Opener> opener();
// The opener's private hand-over of a sign-in address (its state stays off
// every command line). Blocks a moment for the browser's verdict: call it on
// the blocking pool.
using OpenedPage = std::expected<std::unique_ptr<fw::platform::PrivatePage>, std::string>;
OpenedPage open_url_privately(std::string url);

// Adds or removes the login entry, then stores launchAtLogin in
// app_settings.json. An unreadable app_settings.json fails the call and is
// left as it is; the entry change stays.
storage::after_write<std::expected<void, std::string>> set_launch_at_login(bool enabled);

// The stored Focus Mode hotkey; "Control+Alt+F" when there is none, it is
// empty or settings.json cannot be read.
std::string get_focus_mode_hotkey();

// The saved hotkey beside the shortcut in the slot, and why they differ: the
// saved text's refusal, else `unregistered` (why the desktop did not give it).
FocusModeHotkeyInForce focus_mode_hotkey_in_force(const std::optional<hotkey::Shortcut>& slot,
                                                  const std::string& unregistered);

// What changing the Focus Mode hotkey needs from the shell.
struct FocusHotkeyHost {
  std::function<std::optional<hotkey::Shortcut>()> current;  // the shortcut in the slot
  std::function<void(std::optional<hotkey::Shortcut>)> set_current;
  std::function<std::expected<void, std::string>(const hotkey::Shortcut&)> register_shortcut;
  std::function<std::expected<void, std::string>(const hotkey::Shortcut&)> unregister_shortcut;
};

// Parses, swaps the registered shortcut, then stores the text. When the new
// shortcut cannot be registered the old one is registered again.
storage::after_write<std::expected<void, std::string>> set_focus_mode_hotkey(const FocusHotkeyHost& host,
                                                                             const std::string& hotkey);

// Opens an http, https, mailto or tel address with the user's default
// program, as one argument (never through a shell). Anything else is refused.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace corvane::settings
