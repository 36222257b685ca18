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

// The value of one tag of a line's tags ("badges" in "badges=a/1;color=..."),
// empty when it is absent or empty.
std::string_view irc_tag(std::string_view tags, std::string_view key);

// A value a sign-in line can carry: not empty, no CR, LF, NUL or blank.
bool fits_irc_word(std::string_view value);

}  // namespace corvane::twitch_chat
