#include <gtest/gtest.h>
#include "records/codec.hpp"
using namespace corvane::records;
TEST(Smoke, X) {
  auto r = read_value<std::uint8_t>(nlohmann::json::parse("5.0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: floating point `5.0`, expected u8");
}
