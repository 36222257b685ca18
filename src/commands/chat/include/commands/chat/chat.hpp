#pragma once
// The unified chat: one in-memory store of the newest 500 lines of every
// platform, the overlay's display settings (chat_settings.json) and the
// pop-out window.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/chat/records.hpp"
#include "storage/writer.hpp"

namespace fw {
class App;
}

namespace corvane::chat {

inline constexpr std::size_t kStoreLimit = 500;
inline constexpr const char* kDefaultColor = "#9146FF";
inline constexpr const char* kChatMessageEvent = "chat-message";
inline constexpr const char* kPopoutLabel = "chat-popout";
inline constexpr const char* kSettingsFile = "chat_settings.json";

// A new line with a fresh id and the current time; `color` "#9146FF" when none.
ChatMessage new_chat_message(std::string platform, std::string username, std::string message,
                             std::optional<std::string> color);
// Stores the line, then sends "chat-message" to every window, then hands it to
// the notifications. Never fails.
void emit_chat_message(fw::App& app, const ChatMessage& message);
// Stores the line only (producers without an application handle).
void store_chat_message(ChatMessage message);
// What the chat readers hand over: emit with a handle, store without.
void deliver_chat_message(fw::App* app, ChatMessage message);

std::vector<ChatMessage> get_chat_messages(std::optional<std::uint64_t> limit);
void clear_chat_messages();

ChatSettings get_chat_settings();
// Memory takes the settings even when the file cannot be written; the write's
// failure is then answered.
storage::after_write<std::expected<void, std::string>> save_chat_settings(ChatSettings settings);
ChatOverlayData get_chat_overlay_data();

// Focuses the pop-out, or opens it on the app's own chat page.
std::expected<void, std::string> open_chat_popout(fw::App& app);

namespace testing {
// The clock new lines take their time from; nullptr restores the system clock.
void set_clock(std::function<std::chrono::system_clock::time_point()> now);
// Forgets the cached settings, so the next reader loads the file again.
void forget_settings();
}  // namespace testing

}  // namespace corvane::chat
