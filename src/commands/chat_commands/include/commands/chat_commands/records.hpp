#pragma once
// The broadcaster's custom chat commands and their file, chat_commands.json.
// No field has a default: a stored command missing any key but `last_used`
// makes the whole file unreadable.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace corvane::chat_commands {

namespace records = corvane::records;

struct ChatCommand {
  std::string id;        // random version-4 UUID, lower-case hyphenated
  std::string trigger;   // the chat text that fires the command
  std::string response;  // may hold "{user}" and "{channel}"
  std::string description;
  std::uint32_t cooldown_seconds = 0;
  std::uint32_t user_cooldown_seconds = 0;
  bool enabled = false;
  std::string created_at;               // RFC 3339, UTC
  std::optional<std::string> last_used;  // RFC 3339, UTC; none until the first use
  std::uint64_t use_count = 0;
  bool operator==(const ChatCommand&) const = default;
};
inline auto json_mapping(records::tag<ChatCommand>) {
  using namespace records::declare;
  using R = ChatCommand;
  return record<R>("ChatCommand", key_style::snake_case, field("id", &R::id), field("trigger", &R::trigger),
                   field("response", &R::response), field("description", &R::description),
                   field("cooldown_seconds", &R::cooldown_seconds),
                   field("user_cooldown_seconds", &R::user_cooldown_seconds), field("enabled", &R::enabled),
                   field("created_at", &R::created_at), field("last_used", &R::last_used),
                   field("use_count", &R::use_count));
}

// The whole of chat_commands.json, in the order the commands were added.
struct CommandsData {
  std::vector<ChatCommand> commands;
  bool operator==(const CommandsData&) const = default;
};
inline auto json_mapping(records::tag<CommandsData>) {
  using namespace records::declare;
  return record<CommandsData>("CommandsData", key_style::snake_case, field("commands", &CommandsData::commands));
}

}  // namespace corvane::chat_commands
