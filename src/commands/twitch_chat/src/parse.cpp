// parse_privmsg_line and the small IRC line helpers.
#include <chrono>

#include "commands/twitch_chat/chat.hpp"
#include "irc_lines.hpp"
#include "text/unicode.hpp"

namespace corvane::twitch_chat {

IrcParts split_irc_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  IrcParts out;
  if (line.starts_with('@')) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return out;
    out.tags = line.substr(1, space - 1);
    line.remove_prefix(space + 1);
  }
  if (line.starts_with(':')) {
    auto space = line.find(' ');
    out.prefix = line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
    line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  }
  auto space = line.find(' ');
  out.command = line.substr(0, space);
  out.params = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  return out;
}

std::string_view irc_tag(std::string_view tags, std::string_view key) {
  while (!tags.empty()) {
    auto semi = tags.find(';');
    std::string_view tag = tags.substr(0, semi);
    tags = semi == std::string_view::npos ? std::string_view{} : tags.substr(semi + 1);
    auto eq = tag.find('=');
    if (eq != std::string_view::npos && tag.substr(0, eq) == key) return tag.substr(eq + 1);
  }
  return {};
}

bool badges_may_moderate(std::string_view badges) {
  return badges.find("broadcaster") != std::string_view::npos || badges.find("moderator") != std::string_view::npos;
}

std::optional<IrcChatMessage> parse_privmsg_line(std::string_view line) {
  const IrcParts parts = split_irc_line(line);
  if (parts.command != "PRIVMSG") return std::nullopt;

  const std::string_view display_name = irc_tag(parts.tags, "display-name");
  const std::string_view badges = irc_tag(parts.tags, "badges");
  const std::string_view color = irc_tag(parts.tags, "color");

  std::string_view nick = parts.prefix.substr(0, parts.prefix.find('!'));
  while (nick.starts_with(':')) nick.remove_prefix(1);
  auto colon = parts.params.find(':');
  std::string_view text = colon == std::string_view::npos ? std::string_view{} : parts.params.substr(colon + 1);

  IrcChatMessage m;
  m.login = text::valid_utf8(nick);
  m.username = display_name.empty() ? m.login : text::valid_utf8(display_name);
  m.message = std::string(text::trim(text::valid_utf8(text)));
  if (!color.empty()) m.color = text::valid_utf8(color);
  if (!badges.empty()) m.badges = text::valid_utf8(badges);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  m.timestamp = since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return m;
}

bool fits_irc_word(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ') return false;
  return true;
}

}  // namespace corvane::twitch_chat
