// The shared placeholder fill and HTML escape.
#include <gtest/gtest.h>

#include "text/strings.hpp"

namespace {

using corvane::text::html_escaped;
using corvane::text::replace_all;

TEST(Strings, ReplaceAllFillsEveryPlaceholderOnce) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"{user} hi {user}", "{user}", "Amy", "Amy hi Amy"},
      {"{{PORT}}{{PORT}}", "{{PORT}}", "9876", "98769876"},
      {"{user}", "{user}", "{user}{user}", "{user}{user}"},  // the value is not searched again
      {"aaa", "aa", "b", "ba"},
      {"no placeholder", "{x}", "y", "no placeholder"},
      {"kept", "", "x", "kept"},  // an empty placeholder changes nothing (and never loops)
      {"café {x}", "{x}", "é", "café é"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.want) << c.text;
}

TEST(Strings, HtmlEscapeCoversTextAndQuotedAttributes) {
  EXPECT_EQ(html_escaped(R"(<a href="x?a=1&b='2'">)"), "&lt;a href=&quot;x?a=1&amp;b=&#39;2&#39;&quot;&gt;");
  EXPECT_EQ(html_escaped("plain café"), "plain café");
  EXPECT_EQ(html_escaped(""), "");
}

}  // namespace
