#pragma once
// The chat pop-up notifications: their settings
// (chat_notification_settings.json) and one pending notification.
#include <cstdint>
#include <string>

#include "records/codec.hpp"

namespace corvane::chat_notifications {

namespace records = corvane::records;

struct ChatNotificationSettings {
  bool enabled = false;  // notifications are queued and shown only while true
  float duration_secs = 0;
  std::uint64_t max_visible = 0;
  std::uint64_t max_lines = 2;
  bool operator==(const ChatNotificationSettings&) const = default;
};
inline auto json_mapping(records::tag<ChatNotificationSettings>) {
  using namespace records::declare;
  using R = ChatNotificationSettings;
  return record<R>("ChatNotificationSettings", key_style::snake_case, field("enabled", &R::enabled),
                   field("duration_secs", &R::duration_secs), field("max_visible", &R::max_visible),
                   field("max_lines", &R::max_lines, default_to(std::uint64_t{2})));
}

// In effect until settings are saved or read.
inline ChatNotificationSettings default_chat_notification_settings() {
  return {.enabled = false, .duration_secs = 8.0f, .max_visible = 3, .max_lines = 2};
}

// One pending notification, built from a chat line. It reaches the page as a
// JSON value (write_value), so its keys come out sorted.
struct ChatNotification {
  std::string id;  // the chat line's id
  std::string platform;
  std::string username;
  std::string message;
  std::string color;
  std::uint64_t timestamp = 0;  // when it was queued, ms since the Unix epoch
  bool operator==(const ChatNotification&) const = default;
};
inline auto json_mapping(records::tag<ChatNotification>) {
  using namespace records::declare;
  using R = ChatNotification;
  return record<R>("ChatNotification", key_style::snake_case, field("id", &R::id), field("platform", &R::platform),
                   field("username", &R::username), field("message", &R::message), field("color", &R::color),
                   field("timestamp", &R::timestamp));
}

}  // namespace corvane::chat_notifications
