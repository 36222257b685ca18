/*
 * Checks the two ends of a chat line's way through the bot: how a received line becomes a message,
 * and how outgoing text is made fit to send. The parser takes one raw line and gives nothing
 * unless its command is PRIVMSG. The text function replaces or drops control and format characters
 * first and cuts to 500 code points afterwards, so both its tests look at that order and at what
 * the cut may leave behind.
 */
#include <gtest/gtest.h>

#include "commands/twitch_chat/chat.hpp"

namespace corvane::twitch_chat {
namespace {

// An empty tag and a missing one are expected alike, as nullopt.
struct Expect {
  std::string username, message;
  std::optional<std::string> color, badges;
};

TEST(ParsePrivmsgLine, Table) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Expect> want;
  };
  const Case cases[] = {
      {"tags: display name, empty color, badges",
       "@badges=moderator/1,subscriber/12;color=;display-name=Bob_X :bob!bob@bob.tmi.twitch.tv PRIVMSG #amy :hi\r\n",
       Expect{"Bob_X", "hi", std::nullopt, "moderator/1,subscriber/12"}},
      {"no tags: the nick", ":bob!bob@bob.tmi.twitch.tv PRIVMSG #amy :hello\r\n", Expect{"bob", "hello", {}, {}}},
      {"empty display name: the nick", "@display-name=;color=#FF0000 :bob!b@b PRIVMSG #amy :x\r\n",
       Expect{"bob", "x", "#FF0000", {}}},
      {"later tag wins, value keeps '=', tag without '=' skipped",
       "@color=#1;novalue;color=#2=3 :bob!b@b PRIVMSG #amy :x\r\n", Expect{"bob", "x", "#2=3", {}}},
      {"a later empty tag wins", "@display-name=Bob;color=#1;display-name=;color= :bob!b@b PRIVMSG #amy :x\r\n",
       Expect{"bob", "x", {}, {}}},
      {"colons and PRIVMSG in the text stay, white space trimmed",
       ":bob!b@b PRIVMSG #amy :  a: b PRIVMSG #c :d \t\r\n", Expect{"bob", "a: b PRIVMSG #c :d", {}, {}}},
      {"no text after the channel", ":bob!b@b PRIVMSG #amy\r\n", Expect{"bob", "", {}, {}}},
      {"escapes are decoded", "@display-name=A\\sB\\:C;badges=a\\\\b :bob!b@b PRIVMSG #amy :x\r\n",
       Expect{"A B;C", "x", {}, "a\\b"}},
      {"a source without '!' and a text without ':'", ":bob@b PRIVMSG #amy hi\r\n", Expect{"bob", "hi", {}, {}}},
      {"invalid UTF-8 becomes U+FFFD", ":bob!b@b PRIVMSG #amy :a\xFF" "b\r\n", Expect{"bob", "a\xEF\xBF\xBD" "b", {}, {}}},
      {"PRIVMSG only in the tags", "@x=PRIVMSG :tmi.twitch.tv ROOMSTATE #amy\r\n", std::nullopt},
      {"a resub text holding a command",
       "@msg-id=resub :tmi.twitch.tv USERNOTICE #amy :PRIVMSG #amy :!poll 60 Q? | a | b\r\n", std::nullopt},
      {"a notice holding PRIVMSG", ":tmi.twitch.tv NOTICE #amy :PRIVMSG is slow\r\n", std::nullopt},
      {"other lines", ":tmi.twitch.tv 001 amy :Welcome, GLHF!\r\n", std::nullopt},
      {"only CR LF", "\r\n", std::nullopt},
      {"tag block without a space", "@PRIVMSG", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_privmsg_line(c.line);
    // An ASSERT, because the lines below read both optionals; rows that expect no message stop at
    // the continue.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->username, c.want->username);
    EXPECT_EQ(got->message, c.want->message);
    EXPECT_EQ(got->color, c.want->color);
    EXPECT_EQ(got->badges, c.want->badges);
    // The rows carry no time of their own, so the parser has to stamp the message with the current
    // time in seconds.
    EXPECT_GT(got->timestamp, 1700000000u);
  }
}

TEST(ChatLineText, OneLineOfAtMost500CodePoints) {
  // The length is given because the text holds a NUL, which would otherwise end it. CR, LF and tab
  // each become a space, and the NUL is dropped.
  EXPECT_EQ(chat_line_text(std::string("a\r\nb\0c\td", 8)), "a  bc d");
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "\xC3\xA9";  // é, two bytes each
  // 500 code points of two bytes: a cut counted in bytes would give 500 here.
  EXPECT_EQ(chat_line_text(long_text).size(), 1000u);
  EXPECT_EQ(chat_line_text("short"), "short");
  // The cut comes after the cleaning: what is left out takes no place.
  EXPECT_EQ(chat_line_text(std::string(100, '\x01') + std::string(500, 'x')), std::string(500, 'x'));
}

TEST(ChatLineText, LeavesOutWhatWouldTurnOrHideTheLineButKeepsEmoji) {
  // Joiners are kept between emoji, where they form one picture, but dropped between letters or at
  // the end.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // A black flag followed by five tag characters and a closing one, seven code points in all.
  const std::string scotland = "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"@bob \u202Eevil\u202C \x1b[2Jok", "@bob evil [2Jok"},
      {"Thanks\u200B \u2066Eve\u2069\u00AD\uFEFF\u061C!", "Thanks Eve!"},
      {"raid " + family + " " + scotland + " w\u200Dx", "raid " + family + " " + scotland + " wx"},
      {family + "\u200D", family},
      // The cut at 500 leaves neither a joiner nor a flag's unfinished tags at the end.
      {std::string(498, 'x') + family, std::string(498, 'x') + "\U0001F468"},
      {std::string(497, 'x') + scotland, std::string(497, 'x') + "\U0001F3F4"},
  };
  // After 498 x the cut falls behind the first joiner of the family, which then goes too; after
  // 497 x it falls behind the flag's second tag, so only the plain flag stays.
  for (const auto& c : cases) EXPECT_EQ(chat_line_text(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace corvane::twitch_chat
