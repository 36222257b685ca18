#pragma once
// System-wide keyboard shortcuts: a set of modifiers and one key, reported on
// press and on release (auto-repeat does not produce extra presses).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fw::platform {

enum Modifier : std::uint32_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string key;  // key code name: "KeyF", "Digit1", "Space", "F5", "ArrowUp", ...
  bool operator==(const Shortcut&) const = default;
  auto operator<=>(const Shortcut&) const = default;
};

// "Control+Alt+F", "CommandOrControl+Shift+T", "Super+Space"; case-insensitive.
// Nothing when the text names no key, two keys or an unknown name.
std::optional<Shortcut> parse_accelerator(std::string_view text);
// The canonical text, e.g. "Control+Alt+KeyF".
std::string to_string(const Shortcut& shortcut);

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
 public:
  using Handler = std::function<void(const Shortcut&, ShortcutState)>;
  virtual ~GlobalShortcuts() = default;
  // Called on the backend's own thread, one event after the other.
  virtual void set_handler(Handler handler) = 0;
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) = 0;
};

// XGrabKey on the root window of the default display.
std::expected<std::shared_ptr<GlobalShortcuts>, std::string> make_x11_global_shortcuts();

}  // namespace fw::platform
