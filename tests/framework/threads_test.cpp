// The platform's threads: the cores this process may use, the core a thread
// is on, and a thread with a stack of a given size.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "fw/platform/threads.hpp"

namespace {

// The cores of this thread's affinity mask, by the system's numbers.
std::vector<int> affinity_cores() {
  cpu_set_t allowed;
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  return cores;
}

// The affinity mask decides, not the machine's core count: one core, or a
// few that are not neighbours (taskset -c 4,6).
TEST(UsableCores, CountsTheCoresOfTheAffinityMask) {
  const std::vector<int> cores = affinity_cores();
  EXPECT_EQ(fw::platform::usable_cores(), int(cores.size()));
  if (cores.size() < 3) GTEST_SKIP() << "needs three usable cores";
  for (const std::vector<int>& mask : {std::vector<int>{cores[1]}, std::vector<int>{cores[0], cores[2]}}) {
    int seen = 0;
    // Its own thread: the mask set is that thread's alone.
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c : mask) CPU_SET(c, &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      seen = fw::platform::usable_cores();
    }).join();
    EXPECT_EQ(seen, int(mask.size()));
  }
}

// The core is named as the affinity mask names it (taskset -c 9 is core 9), not
// as an index among the usable cores: a thread held to one core, the first
// usable one skipped so the two differ, reports that core.
TEST(CurrentCore, IsTheCoreAThreadHeldToOneCoreRunsOn) {
  const std::vector<int> cores = affinity_cores();
  if (cores.size() < 3) GTEST_SKIP() << "needs three usable cores";
  for (int core : {cores[1], cores.back()}) {
    int seen = -2;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(core, &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      seen = fw::platform::current_core();
    }).join();
    EXPECT_EQ(seen, core);
  }
}

TEST(ThreadWithStack, RunsOnAStackOfTheSizeAskedAndIsOverWhenItAnswers) {
  constexpr std::size_t kBytes = 8 * 1024 * 1024;
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(fw::platform::run_on_thread_with_stack(kBytes, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
    other_thread = std::this_thread::get_id() != caller;
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kBytes);
}

// A size the system cannot give is no thread at all, not one with a stack of
// some other size.
TEST(ThreadWithStack, ASizeTheSystemRefusesRunsNothing) {
  bool ran = false;
  EXPECT_FALSE(fw::platform::run_on_thread_with_stack(1, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
