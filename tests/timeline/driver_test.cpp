// The timeline through the headless driver, across two processes on one home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "support/driver_session.hpp"

namespace {
namespace fs = std::filesystem;

TEST(DriverTimeline, StartSurvivesTheViewAndARestart) {
  const corvane::testing::TempDir dir;
  const fs::path& root = dir.path;
  std::uint64_t started = 0;
  {
    corvane::testing::DriverSession driver(CORVANE_DRIVER, root);
    auto s = driver.call("timeline_start")["ok"];
    ASSERT_TRUE(s.is_object()) << s;
    EXPECT_EQ(s["is_running"], true);
    EXPECT_EQ(s["current_section"]["key"], "Intro");
    started = s["started_at"].get<std::uint64_t>();
    EXPECT_EQ(driver.call("timeline_init")["ok"]["is_running"], true);  // the view opening again
  }
  const auto closed = static_cast<std::uint64_t>(std::time(nullptr));
  corvane::testing::DriverSession next(CORVANE_DRIVER, root);
  auto s = next.call("timeline_init")["ok"];
  // Back paused at the elapsed of its last save: the time it was closed is not counted.
  EXPECT_EQ(s["is_running"], false);
  EXPECT_LE(s["elapsed_seconds"].get<std::uint64_t>(), closed - started);
  fs::remove_all(root);
}

}  // namespace
