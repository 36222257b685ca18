// The one RFC 3339 writer: UTC, "+00:00", the shortest exact fraction.
#include <gtest/gtest.h>

#include "records/rfc3339.hpp"

namespace corvane::records {
namespace {

using namespace std::chrono;

// Digits come in groups of three: 123456700ns needs seven digits to be exact, yet its text has
// nine, and 5ns is padded to ".000000005". A zero fraction drops the dot too.
TEST(Rfc3339, FractionHasTheFewestDigitsThatHoldIt) {
  const sys_seconds base = sys_days{2025y / March / 1} + 20h + 15min + 7s;
  struct Case {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-01T20:15:07+00:00"},
      {123ms, "2025-03-01T20:15:07.123+00:00"},
      {1ms, "2025-03-01T20:15:07.001+00:00"},
      {123456us, "2025-03-01T20:15:07.123456+00:00"},
      {123456700ns, "2025-03-01T20:15:07.123456700+00:00"},
      {5ns, "2025-03-01T20:15:07.000000005+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
}

TEST(Rfc3339, EpochAndLeapDay) {
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(sys_days{2024y / February / 29} + 23h + 59min + 59s), "2024-02-29T23:59:59+00:00");
}

// The offset is subtracted to reach UTC: 00:00:07.25+03:45 on 2 March is 20:15:07.25 on 1 March,
// so the day may change as well. A tenth fraction digit is cut, not an error: .1234567891 reads as
// 123456789ns.
TEST(Rfc3339, ReadsAnyOffsetAndFraction) {
  const sys_time<nanoseconds> base = sys_days{2025y / March / 1} + 20h + 15min + 7s;
  struct Case {
    const char* text;
    nanoseconds from_base;
  } cases[] = {
      {"2025-03-01T20:15:07Z", 0ns},
      {"2025-03-01t20:15:07z", 0ns},
      {"2025-03-01T20:15:07+00:00", 0ns},
      {"2025-03-01T20:15:07.5Z", 500ms},
      {"2025-03-01T20:15:07.123456789Z", 123456789ns},
      {"2025-03-01T20:15:07.1234567891Z", 123456789ns},
      {"2025-03-01T22:15:07+02:00", 0ns},
      {"2025-03-01T15:45:07-04:30", 0ns},
      {"2025-03-02T00:00:07.25+03:45", 250ms},
  };
  for (const auto& c : cases) {
    const auto read = parse_rfc3339(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, base + c.from_base) << c.text;
  }
  // What the writer makes, the reader takes back.
  const auto at = time_point_cast<system_clock::duration>(base + 123456700ns);
  // An empty result equals no time, so a refused text fails here without a check of its own.
  EXPECT_EQ(parse_rfc3339(rfc3339_utc(at)), sys_time<nanoseconds>(at));
}

TEST(Rfc3339, RejectsMalformedText) {
  for (const char* text : {"", "2025-03-01", "2025-03-01T20:15:07", "2025-03-01 20:15:07Z", "2025-02-30T20:15:07Z",
                           "2025-03-01T24:00:00Z", "2025-03-01T20:15:07.Z", "2025-03-01T20:15:07+0200",
                           "2025-03-01T20:15:07+02:00 ", "2025-03-01T20:15:07Zjunk", "20250-03-01T20:15:07Z",
                           "2025-13-01T20:15:07Z", "2025-03-01T20:15:07+24:00"})
    EXPECT_FALSE(parse_rfc3339(text)) << text;
}

// The second 60 is judged after the offset is taken off: 05:29:60+05:30 on 1 January is 23:59:60
// UTC on 31 December and reads, while 23:59:60+01:00 is 22:59:60 UTC and is refused.
TEST(Rfc3339, ALeapSecondOnlyEndsAUtcDay) {
  // 60 reads as the next second's start: the UTC midnight after it.
  const sys_time<nanoseconds> midnight = sys_days{1999y / January / 1};
  for (const char* text : {"1998-12-31T23:59:60Z", "1998-12-31T15:59:60-08:00", "1999-01-01T05:29:60+05:30"})
    EXPECT_EQ(parse_rfc3339(text), midnight) << text;
  EXPECT_EQ(parse_rfc3339("1998-12-31T23:59:60.5Z"), midnight + 500ms);
  for (const char* text : {"1998-12-31T23:58:60Z", "1998-12-31T22:59:60Z", "1998-12-31T23:59:60+01:00",
                           "1998-12-31T15:59:60-08:30"})
    EXPECT_FALSE(parse_rfc3339(text)) << text;
}

// Signed 64-bit nanoseconds reach about 292 years either side of 1970. The limits fall within the
// seconds 1677-09-21T00:12:43 and 2262-04-11T23:47:16, so the nearest refused and accepted texts
// sit within two seconds of them. The year 1014 would catch a wrapped result: two turns of about
// 584.5 years land it in 2183.
TEST(Rfc3339, TimesBeyondNanosecondRangeAreRejected) {
  for (const char* text : {"1014-01-01T00:00:00Z", "0000-01-01T00:00:00Z", "1677-09-21T00:12:43Z",
                           "2262-04-11T23:47:17Z", "9999-12-31T23:59:59.999999999-23:59"})
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  for (const char* text : {"1677-09-21T00:12:45Z", "2262-04-11T23:47:15Z"}) EXPECT_TRUE(parse_rfc3339(text)) << text;
}

}  // namespace
}  // namespace corvane::records
