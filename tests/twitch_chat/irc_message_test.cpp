// Received lines split as the IRCv3 message-tags extension and RFC 1459 say.
#include <gtest/gtest.h>

#include "net/irc_message.hpp"

namespace corvane::net {
namespace {

using Tags = std::map<std::string, std::string, std::less<>>;

TEST(IrcMessage, SplitsLinesAsTheProtocolSays) {
  struct Case {
    const char* line;
    Tags tags;
    const char* source;
    const char* nick;
    const char* command;
    std::vector<std::string> params;
  };
  const Case cases[] = {
      // A last parameter without a leading colon is still the last parameter.
      {"foo bar baz asdf", {}, "", "", "foo", {"bar", "baz", "asdf"}},
      {":coolguy foo bar baz :  asdf quux ", {}, "coolguy", "coolguy", "foo", {"bar", "baz", "  asdf quux "}},
      {"foo bar baz ::asdf", {}, "", "", "foo", {"bar", "baz", ":asdf"}},
      {":src JOIN :#chan\r\n", {}, "src", "src", "JOIN", {"#chan"}},
      {":src AWAY ", {}, "src", "src", "AWAY", {}},
      {":services.esper.net MODE #foo-bar +o foobar  ", {}, "services.esper.net", "services.esper.net", "MODE",
       {"#foo-bar", "+o", "foobar"}},
      // Sources: the nick ends at "!" or, without one, at "@".
      {":coolguy!ag@127.0.0.1 PRIVMSG #chan :hi", {}, "coolguy!ag@127.0.0.1", "coolguy", "PRIVMSG", {"#chan", "hi"}},
      {":coolguy@127.0.0.1 PRIVMSG #chan :hi", {}, "coolguy@127.0.0.1", "coolguy", "PRIVMSG", {"#chan", "hi"}},
      {":irc.example.com COMMAND param1 :param2 x", {}, "irc.example.com", "irc.example.com", "COMMAND",
       {"param1", "param2 x"}},
      // Tags: no value is the empty value; escapes are decoded one character at a time.
      {"@a=b;c=32;k;rt=ql7 foo", {{"a", "b"}, {"c", "32"}, {"k", ""}, {"rt", "ql7"}}, "", "", "foo", {}},
      {"@a=b\\\\and\\nk;c=72\\s45;d=gh\\:764 foo", {{"a", "b\\and\nk"}, {"c", "72 45"}, {"d", "gh;764"}}, "", "",
       "foo", {}},
      {"@foo=\\\\\\\\\\:\\\\s\\s\\r\\n COMMAND", {{"foo", "\\\\;\\s \r\n"}}, "", "", "COMMAND", {}},
      {"@tag1=value\\\\ntest COMMAND", {{"tag1", "value\\ntest"}}, "", "", "COMMAND", {}},
      {"@tag1=value\\1 COMMAND", {{"tag1", "value1"}}, "", "", "COMMAND", {}},
      {"@tag1=value1\\ COMMAND", {{"tag1", "value1"}}, "", "", "COMMAND", {}},
      // The last of a repeated tag wins, also when it is empty.
      {"@tag1=1;tag2=3;tag1=5;vendor/tag2=8 COMMAND", {{"tag1", "5"}, {"tag2", "3"}, {"vendor/tag2", "8"}}, "", "",
       "COMMAND", {}},
      {"@a=x;b=y;a=;b :src C", {{"a", ""}, {"b", ""}}, "src", "src", "C", {}},
      {"@c;h=;a=b :quux ab cd", {{"c", ""}, {"h", ""}, {"a", "b"}}, "quux", "quux", "ab", {"cd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto m = parse_irc_message(c.line);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tags, c.tags);
    EXPECT_EQ(m->source, c.source);
    EXPECT_EQ(m->nick(), c.nick);
    EXPECT_EQ(m->command, c.command);
    EXPECT_EQ(m->params, c.params);
  }
  for (const char* no_command : {"", "\r\n", "@a=b", "@a=b :src", ":src ", "   "})
    EXPECT_FALSE(parse_irc_message(no_command)) << no_command;
}

}  // namespace
}  // namespace corvane::net
