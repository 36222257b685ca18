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
