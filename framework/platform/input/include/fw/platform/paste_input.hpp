#pragma once
// What pasting into the focused application needs: plain text on the system
// clipboard and synthetic key events. The Linux versions speak X11 only (a
// Wayland session without XWayland has neither).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace fw::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with plain UTF-8 text.
  virtual std::expected<void, std::string> set_text(std::string_view utf8) = 0;
};

enum class Key { Control, V };
enum class KeyDirection { Press, Release, Click };  // a click is a press, then a release

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  virtual std::expected<void, std::string> key(Key key, KeyDirection direction) = 0;
};

// The process-wide X11 clipboard: owns CLIPBOARD on a Display connection of
// its own (an unmapped window) and answers requests for TARGETS,
// UTF8_STRING, STRING and TEXT from its own thread until another client
// takes the selection. Opened on first use; the thread lives with the process.
std::expected<std::shared_ptr<Clipboard>, std::string> x11_clipboard();
// XTest key events on the default display, each flushed at once.
std::expected<std::unique_ptr<KeyInput>, std::string> make_x11_key_input();

}  // namespace fw::platform
