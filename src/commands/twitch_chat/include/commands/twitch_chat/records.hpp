#pragma once
// The status replies of the chat connection and the chat sender; written
// only, every key present.
#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace corvane::twitch_chat {

namespace records = corvane::records;

// Reply of get_chat_status and connect_twitch_chat.
struct ChatStatus {
  bool connected = false;
  std::optional<std::string> channel;  // the joined channel
  bool operator==(const ChatStatus&) const = default;
};
inline auto json_mapping(records::tag<ChatStatus>) {
  using namespace records::declare;
  return record<ChatStatus>("ChatStatus", key_style::snake_case, field("connected", &ChatStatus::connected),
                            field("channel", &ChatStatus::channel));
}

// Reply of get_chat_bot_status: the sender that writes to chat.
struct ChatBotStatus {
  bool ready = false;
  std::uint32_t reconnect_count = 0;
  std::optional<std::string> last_error;
  bool operator==(const ChatBotStatus&) const = default;
};
inline auto json_mapping(records::tag<ChatBotStatus>) {
  using namespace records::declare;
  using R = ChatBotStatus;
  return record<R>("ChatBotStatus", key_style::snake_case, field("ready", &R::ready),
                   field("reconnect_count", &R::reconnect_count), field("last_error", &R::last_error));
}

}  // namespace corvane::twitch_chat
