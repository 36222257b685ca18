// The speech bench's rule for the shares it prints: a share of a limit measured beside the
// figure, none (a failed measurement) above 100 %, of two measurements the higher, one floor
// above any of its figures none for all, and of a figure measured in turn with its limit, the
// limits beside each run; and the peak of a window a core starts late for still a rate.
#include "cores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

// A dictation's floor against its transcription as it came after another, after idle and
// warmed: above any one of them, the floor is no floor for the others either.
TEST(BenchShares, OneFloorAboveAnyOfItsFiguresIsAFailedMeasurementForAll) {
  struct Case {
    double floor;
    std::vector<double> figures;
    std::vector<std::optional<double>> shares;
  };
  for (const Case& c : {Case{80, {100, 160, 125}, {80.0, 50.0, 64.0}}, Case{80, {80, 100}, {100.0, 80.0}},
                        Case{96, {80, 120, 130}, {std::nullopt, std::nullopt, std::nullopt}},
                        Case{96, {130, 120, 95}, {std::nullopt, std::nullopt, std::nullopt}},
                        Case{0, {100, 0}, {std::nullopt, std::nullopt}}, Case{50, {}, {}}}) {
    EXPECT_EQ(floor_shares(c.floor, c.figures), c.shares) << c.floor << " against " << c.figures.size() << " figures";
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

// In turn with a host whose bandwidth halves and comes back from one measurement to the next:
// each figure is set against the mean of the limits on either side of it, so a figure that
// keeps 90 % of what the cores give meanwhile is 90 %, where the limit before or after each
// would say 67.5 or 135 % by turns, and the highest limit 67.5.
TEST(BenchShares, APairedShareIsOfTheLimitsBesideEachFigure) {
  struct Case {
    std::vector<double> limits, figures;
    std::optional<double> percent;
    double median_percent, limit;
  };
  for (const Case& c : {
           Case{{100, 50, 100, 50, 100}, {67.5, 67.5, 67.5, 67.5}, 90.0, 90, 100},
           // One figure the host stalled moves the median, not the share of the rest.
           Case{{80, 60, 40, 70, 50}, {63, 6, 49.5, 54}, 90.0, 90, 60},
           // Above the limits beside it: a failed measurement, its median kept.
           Case{{40, 40, 40}, {44, 48}, std::nullopt, 115, 40},
       }) {
    std::string order;
    std::size_t l = 0, f = 0;
    const auto p = paired_share(
        int(c.figures.size()), [&] { return order += 'L', c.limits.at(l++); },
        [&] { return order += 'F', c.figures.at(f++); });
    std::string expected = "L";
    for (std::size_t i = 0; i < c.figures.size(); ++i) expected += "FL";
    EXPECT_EQ(order, expected);
    ASSERT_EQ(p.percent.has_value(), c.percent.has_value()) << p.median_percent;
    if (p.percent) {
      EXPECT_DOUBLE_EQ(*p.percent, *c.percent);
    }
    EXPECT_DOUBLE_EQ(p.median_percent, c.median_percent);
    EXPECT_DOUBLE_EQ(p.limit, c.limit);
    EXPECT_EQ(p.pairs, int(c.figures.size()));
  }
}

// A window so short that its end has passed before a core's first slice (as for a core the
// host gives back late): every core still gives its rate, and what it got over the window.
TEST(BenchShares, APeakOfAWindowAlreadyOverStillHasEveryCoresRate) {
  for (const double seconds : {0.0, 1e-9}) {
    const FmaPeak peak = measure_fma_peak(seconds);
    EXPECT_GT(peak.gflops, 0) << seconds;
    EXPECT_TRUE(std::isfinite(peak.got_gflops) && peak.got_gflops > 0) << peak.got_gflops;
  }
}

}  // namespace
}  // namespace corvane::bench
