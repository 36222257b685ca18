#pragma once
// The song-request chat commands: !q, !sr, !np, !skip, !play, !pause and their other words.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace corvane::chat_commands {

// The one reply to a music command, or none when the message is not one.
boost::asio::awaitable<std::optional<std::string>> handle_music_command(std::string message, std::string username);

// Makes handle_music_command the chat listener's song-request step.
void install_music_chat_step();

}  // namespace corvane::chat_commands
