#pragma once
// The chat overlay's settings (chat_settings.json) and its state answer.
#include <cstdint>
#include <string>
#include <vector>

#include "records/chat_message.hpp"
#include "records/codec.hpp"

namespace corvane::chat {

namespace records = corvane::records;
using records::ChatMessage;

struct ChatSettings {
  bool show_timestamps = false;
  bool show_badges = false;
  std::uint32_t font_size = 0;
  std::uint64_t max_messages = 0;  // lines the overlay shows
  std::string overlay_theme;       // such as "dark"
  float overlay_opacity = 0;
  std::uint32_t message_max_width = 300;
  bool operator==(const ChatSettings&) const = default;
};
inline auto json_mapping(records::tag<ChatSettings>) {
  using namespace records::declare;
  using R = ChatSettings;
  return record<R>("ChatSettings", key_style::snake_case, field("show_timestamps", &R::show_timestamps),
                   field("show_badges", &R::show_badges), field("font_size", &R::font_size),
                   field("max_messages", &R::max_messages), field("overlay_theme", &R::overlay_theme),
                   field("overlay_opacity", &R::overlay_opacity),
                   field("message_max_width", &R::message_max_width, default_to(std::uint32_t{300})));
}

// In effect when chat_settings.json is missing or cannot be parsed.
inline ChatSettings default_chat_settings() {
  return {.show_timestamps = true,
          .show_badges = true,
          .font_size = 14,
          .max_messages = 100,
          .overlay_theme = "dark",
          .overlay_opacity = 0.0f,
          .message_max_width = 300};
}

// Reply of get_chat_overlay_data and the chat page's state answer.
struct ChatOverlayData {
  std::vector<ChatMessage> messages;  // the newest max_messages lines, oldest first
  ChatSettings settings;
  bool operator==(const ChatOverlayData&) const = default;
};
inline auto json_mapping(records::tag<ChatOverlayData>) {
  using namespace records::declare;
  return record<ChatOverlayData>("ChatOverlayData", key_style::snake_case,
                                 field("messages", &ChatOverlayData::messages),
                                 field("settings", &ChatOverlayData::settings));
}

}  // namespace corvane::chat
