#pragma once
// Chat notifications: each announced chat line becomes a pending card for the
// click-through window "chat-notifications" (hidden until a card arrives),
// whose framed overlay page takes the cards through the four hooks below.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "commands/chat_notifications/records.hpp"
#include "records/chat_message.hpp"
#include "storage/writer.hpp"

namespace fw {
class App;
}

namespace corvane::chat_notifications {

inline constexpr const char* kWindowLabel = "chat-notifications";
inline constexpr const char* kSettingsFile = "chat_notification_settings.json";
inline constexpr std::size_t kQueueLimit = 20;

ChatNotificationSettings get_chat_notification_settings();
// Memory takes the settings even when the file cannot be written; the write's
// failure is then answered. The window is not touched.
storage::after_write<std::expected<void, std::string>> save_chat_notification_settings(ChatNotificationSettings settings);
std::expected<void, std::string> toggle_chat_notifications(fw::App& app, bool enabled);

// Called for every line announced to the interface.
void queue_chat_notification(const records::ChatMessage& message);
// At start-up: when notifications were on, the hidden window is made a moment
// later on a thread of its own. Returns at once.
void restore_chat_notifications_window(fw::App& app);

std::expected<void, std::string> create_chat_notifications_window(fw::App& app);
void close_chat_notifications_window(fw::App& app);

// For the overlay server.
std::vector<ChatNotification> pending_chat_notifications();  // hands each out once
ChatNotificationSettings current_chat_notification_settings();
std::pair<double, double> notification_window_origin();
void hide_chat_notifications_window();

namespace testing {
// The restore thread's delay (1.5 s) and the tracker's period (2 s).
void set_waits(std::chrono::milliseconds restore_delay, std::chrono::milliseconds tracker_period);
// Ends every tracker and restore thread, waits for them, and forgets all values.
void reset();
// Trackers and restore threads still running.
int running_threads();
int running_trackers();
// Waits until no restore thread runs.
void wait_for_restore();
}  // namespace testing

}  // namespace corvane::chat_notifications
