#pragma once
#include <string_view>

namespace corvane::twitch_chat {

// One received line split as IRC does: tags, prefix, command, the rest.
struct IrcParts {
  std::string_view tags;     // without "@"
  std::string_view prefix;   // without ":"
  std::string_view command;  // "PRIVMSG", "001", "NOTICE", "PING"
  std::string_view params;
};
IrcParts split_irc_line(std::string_view line);

// A value a sign-in line can carry: not empty, no CR, LF, NUL or blank.
bool fits_irc_word(std::string_view value);

}  // namespace corvane::twitch_chat
