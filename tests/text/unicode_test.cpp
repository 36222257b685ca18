#include <gtest/gtest.h>

#include "text/unicode.hpp"

namespace corvane::text {
namespace {

TEST(Unicode, FullCaseMappings) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"Hey Corvane", "hey corvane", "HEY CORVANE"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // ÉTÉ
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                              // İ → i + combining dot
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                 // ß upper-cases to SS
      {"\xE2\x84\xAA", "k", "\xE2\x84\xAA"},                              // Kelvin sign
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.lower);
    EXPECT_EQ(to_upper(c.in), c.upper);
  }
}

TEST(Unicode, ControlCharactersAreRemoved) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\x01" "200Aloud", "200Aloud"},                       // C0
      {std::string("a\0b", 3), "ab"},
      {"a\x7F" "b", "ab"},                                  // DEL
      {"a\xC2\x80" "b\xC2\x9F" "c", "abc"},                 // C1, first and last
      {"one\ttwo\r\nthree\xC2\x85" "four", "one two  three four"},  // line and tab controls part words
      {"\xC2\xA0\xC3\xA9\xE2\x80\x8B", "\xC2\xA0\xC3\xA9\xE2\x80\x8B"},  // NBSP, é, ZWSP stay
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_control_characters(c.in), c.out) << c.in;
}

TEST(Unicode, FormatCharactersAreRemoved) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ab\xE2\x80\xAE" "cd", "abcd"},                                // RLO, unclosed
      {"\xE2\x80\xAA" "a\xE2\x80\xAC" "b\xE2\x81\xA6" "c\xE2\x81\xA9", "abc"},  // LRE, PDF, LRI, PDI: both ends of the ranges
      {"a\xE2\x80\x8B" "b\xC2\xAD" "c\xEF\xBB\xBF" "d\xE2\x80\x8D", "abcd"},    // ZWSP, soft hyphen, BOM, ZWJ
      {"\xF3\xA0\x80\x81" "tag", "tag"},                              // U+E0001, beyond the BMP
      {"\xC3\xA9\xC2\xA0\xE2\x9D\xA4\xEF\xB8\x8F", "\xC3\xA9\xC2\xA0\xE2\x9D\xA4\xEF\xB8\x8F"},  // é, NBSP, ❤️ stay
      {"a\tb\x01", "a\tb\x01"},                                       // controls are not format characters
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_format_characters(c.in), c.out) << c.in;
}

TEST(Unicode, EmojiKeepTheirJoinersAndTagsWhereOtherFormatCharactersGo) {
  struct Case {
    std::string in, out;
  };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string rainbow = "\U0001F3F3\uFE0F\u200D\U0001F308";
  const std::string astronaut = "\U0001F469\U0001F3FD\u200D\U0001F680";  // with a skin tone
  const std::string scotland = "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
  const Case cases[] = {
      {family + " " + rainbow + " " + astronaut + " " + scotland, family + " " + rainbow + " " + astronaut + " " + scotland},
      {"a\u200Db \U0001F468\u200D x\u200D\U0001F469", "ab \U0001F468 x\U0001F469"},  // a joiner not between pictographs
      {"\U0001F468\u200D\u202E\U0001F469", "\U0001F468\U0001F469"},                // nor one before another format character
      {"tag\U000E0067 \u202Eab\u2066c\u200Bd\u00AD\uFEFF\u061C", "tag abcd"},          // tags without their flag
      // Tags that spell more than a region, or end without the cancel tag, are hidden text.
      {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E0061\U000E0062\U000E007F", "\U0001F3F4"},
      {"\U0001F3F4\U000E0067\U000E0062 hi", "\U0001F3F4 hi"},
      {"\U0001F3F4\U000E0041\U000E007F", "\U0001F3F4"},  // a capital is no region
  };
  for (const auto& c : cases) EXPECT_EQ(without_format_characters_outside_emoji(c.in), c.out) << escaped(c.in);
}

TEST(Unicode, EscapedShowsControlAndFormatCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Amy \xC3\xA9 \u2764\uFE0F", "Amy \xC3\xA9 \u2764\uFE0F"},  // letters, emoji and their selector stay
      {"a\nb\r\tc\\d", "a\\nb\\r\\tc\\\\d"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\u202Eabcd \u2066\u200B\u00AD\uFEFF\u061C\xC2\x85", "\\u202eabcd \\u2066\\u200b\\u00ad\\ufeff\\u061c\\u0085"},
      {"\U000E0001", "\\U000e0001"},
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},  // the line and paragraph separators break a line too
      {"a\xFF\xC3", "a\\xff\\xc3"},  // invalid bytes, one by one
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.out;
}

TEST(Unicode, TrimsWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  go live \t\n", "go live"},
      {"\xC2\xA0go live\xC2\xA0", "go live"},              // NBSP
      {"\xE2\x80\x83go live\xE2\x80\x83", "go live"},      // em space
      {"\xE3\x80\x80go live\xE3\x80\x80", "go live"},      // ideographic space
      {"\xE2\x80\x8Bgo\xE2\x80\x8B", "\xE2\x80\x8Bgo\xE2\x80\x8B"},  // zero-width space is not White_Space
      {", go live ", ", go live"},
      {" \xC2\xA0 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

}  // namespace
}  // namespace corvane::text

namespace corvane::text {
namespace {

TEST(Unicode, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(valid_utf8("\xC3"), "\xEF\xBF\xBD");  // cut short at the end
}

TEST(Unicode, LoweredPrefixCutsWholeCodePoints) {
  struct Case {
    const char* text;
    const char* lowered_prefix;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {"!HELLO there", "!hello", 6},
      {"!hel", "!hello", std::nullopt},
      {"\xC4\xB0" "X rest", "i\xCC\x87x", 3},      // İ (2 bytes) lowers to 3 bytes
      {"\xC4\xB0" "X", "i", std::nullopt},         // the prefix would end inside İ's lowering
      {"\xE2\x84\xAA" "ey", "key", 5},             // Kelvin sign
      {"anything", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lowered_prefix_length(c.text, c.lowered_prefix), c.length);
  }
}

TEST(Unicode, FirstCodePoints) {
  EXPECT_EQ(first_code_points("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
}

}  // namespace
}  // namespace corvane::text
