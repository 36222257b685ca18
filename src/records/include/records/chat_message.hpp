#pragma once
// One chat line of any platform, as the chat store keeps it and the interface
// receives it. Twitch chat, YouTube chat, the chat store and the notification
// queue all build or take it.
#include <string>
#include <vector>

#include "records/declare.hpp"

namespace corvane::records {

inline constexpr const char* kTwitchPlatform = "twitch";
inline constexpr const char* kYouTubePlatform = "youtube";

struct ChatMessage {
  std::string id;        // a random version-4 UUID, made when the line arrives
  std::string platform;  // kTwitchPlatform or kYouTubePlatform
  std::string username;
  std::string message;
  std::string color;      // "#" and six hex digits
  std::string timestamp;  // RFC 3339, UTC
  std::vector<std::string> badges;
  bool operator==(const ChatMessage&) const = default;
};
inline auto json_mapping(tag<ChatMessage>) {
  using namespace declare;
  using R = ChatMessage;
  return record<R>("ChatMessage", key_style::snake_case, field("id", &R::id), field("platform", &R::platform),
                   field("username", &R::username), field("message", &R::message), field("color", &R::color),
                   field("timestamp", &R::timestamp), field("badges", &R::badges));
}

}  // namespace corvane::records
