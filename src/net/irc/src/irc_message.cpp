/*
 * Splits one IRC line by eating a string_view from the front. Each piece is copied into the
 * returned message, so the result doesn't depend on the input's lifetime. The sections are tried
 * in a fixed order, and only a missing command makes a line fail.
 */
#include "net/irc_message.hpp"

namespace corvane::net {
namespace {

void skip_spaces(std::string_view& s) {
  while (s.starts_with(' ')) s.remove_prefix(1);
}

// The text up to the next space, taken off `s`.
std::string_view take_atom(std::string_view& s) {
  const auto space = s.find(' ');
  const std::string_view atom = s.substr(0, space);
  // The space itself stays in `s`; callers skip it, along with any repeats.
  s = space == std::string_view::npos ? std::string_view{} : s.substr(space);
  return atom;
}

// Splits on the raw ";" before unescaping, which is safe for values because they carry it as "\:".
// So "a=1;b;a=2" gives a="2" and an empty b.
void read_tags(std::string_view block, std::map<std::string, std::string, std::less<>>& tags) {
  while (!block.empty()) {
    const auto semi = block.find(';');
    const std::string_view tag = block.substr(0, semi);
    block = semi == std::string_view::npos ? std::string_view{} : block.substr(semi + 1);
    if (tag.empty()) continue;
    const auto eq = tag.find('=');
    const std::string_view key = tag.substr(0, eq);
    if (key.empty()) continue;
    tags.insert_or_assign(std::string(key),
                          eq == std::string_view::npos ? std::string() : unescape_irc_tag_value(tag.substr(eq + 1)));
  }
}

}  // namespace

std::string unescape_irc_tag_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // Steps onto the escaped character; a lone backslash at the end stops here.
    if (++i == value.size()) break;
    switch (value[i]) {
      case ':': out += ';'; break;
      case 's': out += ' '; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: out += value[i];  // "\\" among them
    }
  }
  return out;
}

// The pointer refers into `tags` and is valid only while that entry exists.
const std::string* IrcMessage::tag(std::string_view key) const {
  const auto it = tags.find(key);
  return it == tags.end() ? nullptr : &it->second;
}

// The view refers into `source`, so it must not outlive the message.
std::string_view IrcMessage::nick() const {
  const std::string_view s = source;
  return s.substr(0, s.find_first_of("!@"));
}

std::optional<IrcMessage> parse_irc_message(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  IrcMessage m;
  if (line.starts_with('@')) {
    line.remove_prefix(1);
    read_tags(take_atom(line), m.tags);
    skip_spaces(line);
  }
  if (line.starts_with(':')) {
    line.remove_prefix(1);
    m.source = std::string(take_atom(line));
    skip_spaces(line);
  }
  m.command = std::string(take_atom(line));
  if (m.command.empty()) return std::nullopt;
  for (;;) {
    skip_spaces(line);
    if (line.empty()) break;
    // The rest is taken as it stands, even when empty: "CMD a :" gives "a" and "".
    if (line.starts_with(':')) {
      m.params.emplace_back(line.substr(1));
      break;
    }
    m.params.emplace_back(take_atom(line));
  }
  return m;
}

}  // namespace corvane::net
