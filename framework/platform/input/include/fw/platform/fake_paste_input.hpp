#pragma once
// A clipboard and key input in memory, with one shared record of what was
// done to them in order ("clipboard hello", "Control down", "V click", ...).
#include <mutex>
#include <optional>
#include <vector>

#include "fw/platform/paste_input.hpp"

namespace fw::platform {

struct FakePasteRecord {
  std::optional<std::string> clipboard_error;  // set: set_text fails with it
  std::optional<std::string> keys_error;       // set: no key input can be made
  std::optional<std::string> key_error;        // set: every key event fails (and is still recorded)

  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class FakeClipboard : public Clipboard {
 public:
  explicit FakeClipboard(std::shared_ptr<FakePasteRecord> record) : record_(std::move(record)) {}
  std::expected<void, std::string> set_text(std::string_view utf8) override {
    if (record_->clipboard_error) return std::unexpected(*record_->clipboard_error);
    record_->note("clipboard " + std::string(utf8));
    return {};
  }

 private:
  std::shared_ptr<FakePasteRecord> record_;
};

class FakeKeyInput : public KeyInput {
 public:
  explicit FakeKeyInput(std::shared_ptr<FakePasteRecord> record) : record_(std::move(record)) {}
  std::expected<void, std::string> key(Key key, KeyDirection direction) override {
    static constexpr const char* kDirections[] = {"down", "up", "click"};
    record_->note(std::string(key == Key::Control ? "Control " : "V ") + kDirections[static_cast<int>(direction)]);
    if (record_->key_error) return std::unexpected(*record_->key_error);
    return {};
  }

 private:
  std::shared_ptr<FakePasteRecord> record_;
};

}  // namespace fw::platform
