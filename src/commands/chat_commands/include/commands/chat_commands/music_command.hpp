#pragma once
// The song-request chat commands: !q, !sr, !np, !skip, !play, !pause and their other words.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace corvane::chat_commands {

// The one reply to a music command, or none when the message is not one.
// Skip, play and pause act only for a moderator (the broadcaster included);
// for anyone else they answer an empty text: nothing is done or said.
boost::asio::awaitable<std::optional<std::string>> handle_music_command(std::string message, std::string username,
                                                                        bool moderator);

// Makes handle_music_command the chat listener's song-request step.
void install_music_chat_step();

}  // namespace corvane::chat_commands
