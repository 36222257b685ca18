/*
 * Puts dictated text on the clipboard and then sends Ctrl+V to the field in focus. The devices in
 * use are a replaceable set shared behind a mutex, and a device left unset falls back to the X11
 * one. A second shared flag remembers that a piece was already pasted, until
 * clear_dictation_pasted starts afresh.
 */
#include <mutex>
#include <thread>

#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "text/unicode.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

std::mutex g_devices_mutex;
PasteDevices& devices() {
  static auto* d = new PasteDevices();
  return *d;
}

}  // namespace

void clear_dictation_pasted() { DICTATION_PASTED = false; }

void use_paste_devices(PasteDevices replacement) {
  std::lock_guard lock(g_devices_mutex);
  devices() = std::move(replacement);
}

void paste_text_to_active_field(const std::string& text) {
  using fw::platform::Key;
  using fw::platform::KeyDirection;
  logger()->info("[Whisper] Pasting text to active field: {}", log::outside(text));
  const std::string trimmed(text::trim(text));
  // Read and set in one step: the first piece goes out as "hello", a following one as " world".
  const std::string to_paste = DICTATION_PASTED.exchange(true) ? " " + trimmed : trimmed;
  PasteDevices d;
  {
    // Copied out so that the lock is not held through the clipboard calls and the sleep.
    std::lock_guard lock(g_devices_mutex);
    d = devices();
  }
  auto clipboard = d.clipboard ? d.clipboard() : fw::platform::x11_clipboard();
  auto set = clipboard ? (*clipboard)->set_text(to_paste) : std::expected<void, std::string>(std::unexpected(clipboard.error()));
  if (!set) {
    logger()->error("[Whisper] Failed to set clipboard: {}", set.error());
    return;
  }
  std::this_thread::sleep_for(d.settle);
  auto keys = d.keys ? d.keys() : fw::platform::make_x11_key_input();
  if (!keys) {
    logger()->error("[Whisper] Failed to create keyboard input for paste: {}", keys.error());
    return;
  }
  // A failed event does not stop the others: Control must not stay down.
  (void)(*keys)->key(Key::Control, KeyDirection::Press);
  (void)(*keys)->key(Key::V, KeyDirection::Click);
  (void)(*keys)->key(Key::Control, KeyDirection::Release);
  logger()->info("[Whisper] Text pasted with Ctrl+V");
}

}  // namespace corvane::whisper
