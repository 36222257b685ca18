// The speech bench's rule for the shares it prints: a share of a limit measured beside the
// figure, none (a failed measurement) above 100 %, and of two measurements the higher.
#include "cores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::bench {
namespace {

TEST(BenchShares, AboveTheLimitIsAFailedMeasurementNotAFigure) {
  struct Case {
    double achieved, limit;
    std::optional<double> share;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{50, 200, 25.0}, Case{200, 200, 100.0}, Case{0, 10, 0.0}, Case{200.5, 200, std::nullopt},
                        Case{264, 198.8, std::nullopt}, Case{5, 0, std::nullopt}, Case{5, -1, std::nullopt},
                        Case{nan, 10, std::nullopt}, Case{5, nan, std::nullopt}}) {
    const auto share = share_percent(c.achieved, c.limit);
    ASSERT_EQ(share.has_value(), c.share.has_value()) << c.achieved << " of " << c.limit;
    if (share) {
      EXPECT_DOUBLE_EQ(*share, *c.share) << c.achieved << " of " << c.limit;
    }
  }
}

TEST(BenchShares, OfTheMeasurementsBeforeAndAfterTheHigherIsKept) {
  const FmaPeak slow{.gflops = 198.8, .isa = "avx512f"}, calm{.gflops = 424, .isa = "avx512f"};
  EXPECT_EQ(higher(slow, calm).gflops, 424);
  EXPECT_EQ(higher(calm, slow).gflops, 424);
  const ReadBandwidth low{.gbps = 37.6}, high{.gbps = 84};
  EXPECT_EQ(higher(low, high).gbps, 84);
  EXPECT_EQ(higher(high, low).gbps, 84);
}

}  // namespace
}  // namespace corvane::bench
