// A line from the chat server as the connection reads it: split into tags,
// source, command and parameters, then the parts the chat reader looks at.
#include <cstdint>
#include <string_view>

#include "net/irc_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = corvane::net::parse_irc_message(line);
  if (!parsed) return 0;
  (void)parsed->nick();
  for (const char* key : {"display-name", "badges", "emotes", "msg-id", "id"}) (void)parsed->tag(key);
  (void)corvane::net::unescape_irc_tag_value(line);
  return 0;
}
