// The owner of the background activities: the exit stops them last started
// first, a stop that hangs costs only its bound, and one that starts during
// the exit is stopped at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/background.hpp"
#include "log_lines.hpp"

namespace corvane::background {
namespace {

using namespace std::chrono_literals;

struct Stops {
  std::mutex mutex;
  std::vector<std::string> order;
  Stop record(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  }
};

class Background : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

TEST_F(Background, StopsTheLastStartedFirstAndEachOnce) {
  Stops s;
  add("a", s.record("a"));
  add("b", s.record("b"));
  add("c", s.record("c"));
  add("a", s.record("a again"));  // restarted: its new stop, in its place
  remove("b");                    // ended by itself
  EXPECT_TRUE(stop_all(5s).empty());
  EXPECT_EQ(s.order, (std::vector<std::string>{"c", "a again"}));
  EXPECT_TRUE(stopped());
  EXPECT_TRUE(stop_all(5s).empty());  // nothing left to stop a second time
  EXPECT_EQ(s.order.size(), 2u);
}

TEST_F(Background, AHangingStopCostsItsBoundAndIsNamed) {
  Stops s;
  auto release = std::make_shared<std::promise<void>>();
  auto hold = release->get_future().share();
  add("first", s.record("first"));
  add("hangs", [hold] { hold.wait(); });
  add("last", s.record("last"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_all(200ms), (std::vector<std::string>{"hangs"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(s.order, (std::vector<std::string>{"last", "first"}));
  release->set_value();
}

TEST_F(Background, TheExitLogNamesAStopThatTookNoticeablyLongWithItsTime) {
  corvane::testing::LogLines log{"corvane_pro_lib"};
  add("the slow loop", [] { std::this_thread::sleep_for(3 * kNoticeableStep); });  // the stop's own wait
  EXPECT_TRUE(stop_all(5s).empty());
  EXPECT_EQ(log.count("⏱️ Exit step took "), 1);
  EXPECT_EQ(log.count(" ms: stopping the slow loop"), 1);
}

// The exit's order is the plan's whatever started last: the intake first,
// the children, the drops, the clean-up, then the activities by first start.
TEST_F(Background, TheExitsOrderIsTheSameWhateverStartedLast) {
  const std::vector<std::vector<std::string>> runs = {
      {"runtime", "loop", "queue", "loop", "queue"},
      {"runtime", "loop", "queue", "queue", "loop", "queue"},
      {"runtime", "loop", "queue", "runtime", "loop"},
  };
  std::optional<std::vector<std::string>> first_plan, first_ran;
  for (const auto& starts : runs) {
    reset();
    Stops s;
    at_exit(ExitPhase::drop_waiting, "the drop", s.record("the drop"));
    at_exit(ExitPhase::close_intake, "the chat", s.record("the chat"));
    at_exit(ExitPhase::close_intake, "the commands", s.record("the commands"));
    for (const auto& name : starts) {
      add(name, s.record(name));
      at_exit(ExitPhase::close_intake, "the chat", s.record("the chat"));  // a start registers again
    }
    const auto plan = exit_plan();
    EXPECT_EQ(plan, (std::vector<std::string>{"the chat", "the commands", kEndingChildren, "the drop", kCleanup,
                                              "stopping queue", "stopping loop", "stopping runtime"}));
    EXPECT_FALSE(exiting());
    EXPECT_TRUE(run_exit_phase(ExitPhase::close_intake, 5s).empty());
    EXPECT_TRUE(exiting());
    EXPECT_TRUE(run_exit_phase(ExitPhase::drop_waiting, 5s).empty());
    EXPECT_TRUE(run_exit_phase(ExitPhase::close_intake, 5s).empty());  // each step once
    EXPECT_TRUE(stop_all(5s).empty());
    EXPECT_EQ(s.order, (std::vector<std::string>{"the chat", "the commands", "the drop", "queue", "loop", "runtime"}));
    if (!first_plan) first_plan = plan, first_ran = s.order;
    EXPECT_EQ(plan, *first_plan);
    EXPECT_EQ(s.order, *first_ran);
  }
}

TEST_F(Background, OneStartedDuringTheExitIsStoppedAtOnce) {
  Stops s;
  EXPECT_TRUE(stop_all(1s).empty());
  add("late", s.record("late"));
  EXPECT_EQ(s.order, (std::vector<std::string>{"late"}));
}

}  // namespace
}  // namespace corvane::background
