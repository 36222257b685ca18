#pragma once
#include <string_view>

namespace corvane::twitch_chat {

// A value a sign-in line can carry: not empty, no CR, LF, NUL or blank.
bool fits_irc_word(std::string_view value);

}  // namespace corvane::twitch_chat
