#pragma once
#include <cstdint>
#include <vector>

#include "commands/chat/records.hpp"

namespace corvane::chat::detail {

// A copy of the newest `limit` lines, oldest first.
std::vector<ChatMessage> newest_messages(std::uint64_t limit);

}  // namespace corvane::chat::detail
