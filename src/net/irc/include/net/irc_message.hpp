#pragma once
// One received IRC line split into its parts: the IRCv3 tag block, the
// source, the command and the parameters (RFC 1459: atoms are separated by
// one or more spaces; a parameter that begins with ":" is the last one and
// may hold spaces).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::net {

struct IrcMessage {
  // Tag values with their escapes decoded; a tag without "=" has the empty
  // value; a tag given twice keeps its last value, also when that is empty.
  std::map<std::string, std::string, std::less<>> tags;
  std::string source;  // without its ":"
  std::string command;
  std::vector<std::string> params;

  // The tag's value, or nothing when the line has no such tag.
  const std::string* tag(std::string_view key) const;
  // The nick of the source: the part before "!" or "@" (the whole source when
  // it has neither, as a server name has).
  std::string_view nick() const;
};

// Nothing for a line without a command. A trailing CR LF is ignored.
std::optional<IrcMessage> parse_irc_message(std::string_view line);

// "\:" is ";", "\s" a space, "\\" a backslash, "\r" CR and "\n" LF; a
// backslash before any other character, or at the end, is dropped.
std::string unescape_irc_tag_value(std::string_view value);

}  // namespace corvane::net
