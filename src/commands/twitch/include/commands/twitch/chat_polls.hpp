#pragma once
// "!poll" and "!predict" typed in chat by the broadcaster or a moderator:
// the grammar, then one Helix request with the credentials in settings.json.
// A value is the chat reply as it is; an error text goes out behind
// "@<user> Poll error: " (or "Prediction error: ").
#include <cstdint>
#include <string>
#include <vector>

#include "commands/twitch/helix.hpp"

namespace corvane::twitch {

// The argument text after "!poll " / "!predict ", trimmed.
Task<std::string> handle_poll_command(std::string args);
Task<std::string> handle_prediction_command(std::string args);

Task<std::string> create_poll_from_chat(std::string question, std::vector<std::string> choices, std::uint32_t duration);
Task<std::string> create_prediction_from_chat(std::string question, std::vector<std::string> outcomes,
                                              std::uint32_t window);

}  // namespace corvane::twitch
