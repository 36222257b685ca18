// The one RFC 3339 writer: UTC, "+00:00", the shortest exact fraction.
#include <gtest/gtest.h>

#include "records/rfc3339.hpp"

namespace corvane::records {
namespace {

using namespace std::chrono;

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

}  // namespace
}  // namespace corvane::records
