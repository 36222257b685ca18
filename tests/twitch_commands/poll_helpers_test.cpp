// The small pieces the redemption polls share: time display and age, the
// debug form of a viewer's text, and the registry's one taker per id.
#include <gtest/gtest.h>

#include "commands/twitch/redemption_polls.hpp"
#include "records/rfc3339.hpp"

namespace corvane::twitch {
namespace {

using namespace std::chrono_literals;

// Fractions are shown with three, six or nine digits, whichever first holds the value, and a zero
// fraction is dropped. Offsets are converted to UTC: 01:15:07+02:00 falls on the previous day,
// here across the end of February.
TEST(PollHelpers, DisplayFormOfRedemptionTimes) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-01T20:15:07Z", "2025-03-01 20:15:07 UTC"},
      {"2025-03-01T20:15:07.5Z", "2025-03-01 20:15:07.500 UTC"},
      {"2025-03-01T20:15:07.000Z", "2025-03-01 20:15:07 UTC"},
      {"2025-03-01T20:15:07.123456Z", "2025-03-01 20:15:07.123456 UTC"},
      {"2025-03-01T20:15:07.1234567Z", "2025-03-01 20:15:07.123456700 UTC"},
      {"2025-03-01T01:15:07+02:00", "2025-02-28 23:15:07 UTC"},
      {"2025-03-01T23:15:07-01:30", "2025-03-02 00:45:07 UTC"},
  };
  for (const auto& [text, shown] : cases) {
    auto at = records::parse_rfc3339(text);
    ASSERT_TRUE(at) << text;
    EXPECT_EQ(display_utc(*at), shown) << text;
  }
}

// Rounding down would give -1 for a time 500 ms ahead; truncation gives 0, and 1500 ms ahead gives
// -1.
TEST(PollHelpers, AgesAreTruncatedTowardZero) {
  const Instant now = *records::parse_rfc3339("2025-03-01T20:20:07Z");
  EXPECT_EQ(age_seconds(now - 300s - 999ms, now), 300);
  EXPECT_EQ(age_seconds(now - 301s, now), 301);
  EXPECT_EQ(age_seconds(now + 500ms, now), 0);
  EXPECT_EQ(age_seconds(now + 1500ms, now), -1);
}

TEST(PollHelpers, DebugFormOfOptionalText) {
  EXPECT_EQ(debug_form(std::nullopt), "None");
  EXPECT_EQ(debug_form(""), "Some(\"\")");
  EXPECT_EQ(debug_form("say \"hi\" \\o/"), R"(Some("say \"hi\" \\o/"))");
  // Control characters and the right-to-left override U+202E appear as escapes, so a viewer's text
  // cannot break or reorder the line it is shown in.
  EXPECT_EQ(debug_form("a\nb\x1b\u202e"), R"(Some("a\nb\x1b\u202e"))");
}

TEST(PollHelpers, TheRegistryGivesEachIdToOneTakerForFifteenMinutes) {
  Instant now = *records::parse_rfc3339("2025-03-01T20:20:07Z");
  // The clock reads `now` by reference, so the test moves time by changing the variable. It is
  // reset at the end because `now` dies with the test.
  set_poll_clock([&] { return now; });
  RedemptionRegistry registry;
  EXPECT_TRUE(registry.take_up("a"));
  EXPECT_FALSE(registry.take_up("a"));
  EXPECT_TRUE(registry.take_up("b"));
  // At exactly 15 minutes the id is still held. One second later it is free, so the refused
  // attempts in between did not extend the time.
  now += 15min;
  EXPECT_FALSE(registry.take_up("a"));
  now += 1s;
  EXPECT_TRUE(registry.take_up("a"));  // forgotten: Helix no longer lists it as new
  set_poll_clock(nullptr);
}

}  // namespace
}  // namespace corvane::twitch
