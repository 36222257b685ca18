// The engine's work pool: its jobs' tasks and the trace a bench reads of them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/eventually.hpp"
#include "work_pool.hpp"

namespace corvane::whisper {
namespace {

// A trace switched while a job runs: the job's tasks are stamped in the trace its hand-out
// was (with that trace's number for it), none in the next one, which has no such job.
TEST(WhisperWorkPool, AJobsTasksAreStampedInTheTraceItWasHandedOutUnder) {
  auto& pool = WorkPool::shared();
  if (pool.size() < 2) GTEST_SKIP() << "a pool of one thread runs its jobs inline, untraced";
  const int count = 4 * pool.size();
  PoolTrace first(4, std::size_t(count)), second(4, std::size_t(count));
  std::atomic<int> started{0};
  std::atomic<bool> open{false};
  pool.trace(&first);
  std::thread owner([&] {
    pool.run(count, [&](int) {
      started.fetch_add(1);
      while (!open.load()) std::this_thread::yield();
    });
  });
  // The job is handed out (a task of it runs) before the switch; most of its tasks start after.
  EXPECT_TRUE(corvane::testing::eventually([&] { return started.load() > 0; }));
  pool.trace(&second);
  open = true;
  owner.join();
  pool.trace(nullptr);
  EXPECT_EQ(first.job_count.load(), 1);
  EXPECT_EQ(first.task_count.load(), count);
  EXPECT_EQ(second.job_count.load(), 0);
  EXPECT_EQ(second.task_count.load(), 0);
  for (int t = 0; t < std::min(first.task_count.load(), count); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(first.tasks[std::size_t(t)].job, 0);
    EXPECT_LE(first.tasks[std::size_t(t)].start, first.tasks[std::size_t(t)].end);
  }
  EXPECT_GT(first.jobs[0].returned, 0);
}

}  // namespace
}  // namespace corvane::whisper
