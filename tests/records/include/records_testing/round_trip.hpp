#pragma once
// Every record joins the round trip with one line in its feature's tests:
//   CORVANE_ROUND_TRIP(AppSettings, sample_app_settings())
// The sample should set every field away from its default.
#include <gtest/gtest.h>

#include "records/codec.hpp"

namespace corvane::records::testing {

template <class T>
void check_round_trip(const T& sample) {
  const auto pretty = write_pretty(sample);
  auto from_pretty = read_text<T>(pretty);
  ASSERT_TRUE(from_pretty) << from_pretty.error() << "\n" << pretty;
  EXPECT_TRUE(*from_pretty == sample) << pretty;
  auto from_compact = read_text<T>(write_compact(sample));
  ASSERT_TRUE(from_compact) << from_compact.error();
  EXPECT_TRUE(*from_compact == sample);
  auto from_value = read_value<T>(write_value(sample));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_TRUE(*from_value == sample);
}

}  // namespace corvane::records::testing

#define CORVANE_ROUND_TRIP(Name, ...) \
  TEST(RecordRoundTrip, Name) { ::corvane::records::testing::check_round_trip(__VA_ARGS__); }
