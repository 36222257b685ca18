// parse_privmsg_line and the small IRC line helpers.
#include <chrono>

#include "commands/twitch_chat/chat.hpp"
#include "irc_lines.hpp"
#include "net/irc_message.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {

bool badges_may_moderate(std::string_view badges) {
  // Matches anywhere in the raw tag, so the position in the list and the version in "moderator/1"
  // don't matter.
  return badges.find("broadcaster") != std::string_view::npos || badges.find("moderator") != std::string_view::npos;
}

std::optional<IrcChatMessage> parse_privmsg_line(std::string_view line) {
  const auto parsed = net::parse_irc_message(line);
  if (!parsed || parsed->command != "PRIVMSG") return std::nullopt;
  // A tag counts only with a value: an empty display name falls back to the nick.
  auto tag = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* value = parsed->tag(key);
    if (!value || value->empty()) return std::nullopt;
    return text::valid_utf8(*value);
  };
  // With a single parameter, which is the channel, the text is empty instead of repeating the
  // channel's name.
  const std::string_view text = parsed->params.size() >= 2 ? std::string_view(parsed->params.back()) : std::string_view{};

  IrcChatMessage m;
  m.login = text::valid_utf8(parsed->nick());
  m.username = tag("display-name").value_or(m.login);
  m.message = std::string(text::trim(text::valid_utf8(text)));
  m.color = tag("color");
  m.badges = tag("badges");
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, because casting a negative count to unsigned would wrap to a
  // huge time.
  m.timestamp = since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return m;
}

// Tells whether a value can stand as one word of an IRC line: a blank would split it in two and a
// line break would end the command early. connect_chat_sender asks this before it builds its
// sign-in lines.
bool fits_irc_word(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ') return false;
  return true;
}

}  // namespace corvane::twitch_chat
