/*
 * Drives the coroutine runtime through launching, spawning, shutdown and blocking work, checking
 * which thread a task ends on, how its exception is reported and when its frame is destroyed.
 * Tasks hand their outcomes to the test thread through promises. Each wait on a future has a time
 * limit, so a lost completion fails the test instead of hanging it.
 */
#include "fw/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "log_capture.hpp"

namespace {

namespace asio = fw::asio;

// Where and how a launched task ended.
struct Ending {
  std::thread::id thread;
  std::string error;  // empty when the body ended normally
};

std::string what(std::exception_ptr e) {
  // Rethrowing a null exception_ptr is undefined, so a normal ending returns an empty string
  // first.
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

// The frame keeps its own shared_ptr copy, so the id can still be written after a suspension.
// Without a suspension, resumed_on keeps its default value.
asio::awaitable<void> hop_and_maybe_throw(std::shared_ptr<std::thread::id> resumed_on, bool suspend, bool fail) {
  if (suspend) {
    // Posting to the task's own executor forces a real suspension; the rest of the body then runs
    // on whichever thread picks up the post.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    *resumed_on = std::this_thread::get_id();
  }
  if (fail) throw std::runtime_error("broken");
}

TEST(Launch, EndsWhereTheBodyEndedAndCarriesItsFailure) {
  struct Case {
    bool suspend;
    bool fail;
  };
  for (auto c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "suspend " << c.suspend << ", fail " << c.fail);
    fw::Runtime rt(2, 1);
    auto resumed_on = std::make_shared<std::thread::id>();
    auto ended = std::make_shared<std::promise<Ending>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    fw::launch_here(
        rt.executor(), [=] { return hop_and_maybe_throw(resumed_on, c.suspend, c.fail); },
        [=](std::exception_ptr e) {
          // A second set_value would throw, so only the first call fulfils the promise, while the
          // counter still records repeats for the check after shutdown.
          if (calls->fetch_add(1) == 0) ended->set_value({std::this_thread::get_id(), what(e)});
        });
    auto f = ended->get_future();
    if (!c.suspend) {
      // No hop after a body that never suspended: it ended before launch_here returned, right here.
      ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto end = f.get();
    // With suspend true the handler must run on the thread stored after the post; with suspend
    // false, on this test thread.
    EXPECT_EQ(end.thread, c.suspend ? *resumed_on : std::this_thread::get_id());
    EXPECT_EQ(end.error, c.fail ? "broken" : "");
    rt.shutdown();
    EXPECT_EQ(calls->load(), 1);
  }
}

TEST(Launch, SpawnedTasksStartOnAWorkerAndTheirFailuresAreLogged) {
  LogCapture log;
  fw::Runtime rt(2, 1);
  std::promise<std::thread::id> ran;
  // The promise is a parameter rather than a capture because captures live in the temporary
  // closure, not in the coroutine frame.
  rt.spawn([](std::promise<std::thread::id>& out) -> asio::awaitable<void> {
    out.set_value(std::this_thread::get_id());
    throw std::runtime_error("spawned task broke");
    // Never reached, but it makes the lambda a coroutine; without it the throw would happen in the
    // call itself, on the test thread.
    co_return;
  }(ran));
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  rt.shutdown();  // the failure is logged before the worker that ran it is joined
  EXPECT_TRUE(log.contains("task failed: spawned task broke"));
}

// Set when a task's frame goes away.
struct Sentinel {
  std::shared_ptr<std::atomic<bool>> gone;
  ~Sentinel() { gone->store(true); }
};

// `held` lives as long as the task's frame.
asio::awaitable<void> wait_long([[maybe_unused]] std::shared_ptr<Sentinel> held, std::promise<void>* waiting,
                                std::atomic<bool>* resumed) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
  waiting->set_value();
  auto op = t.async_wait(asio::use_awaitable);
  co_await std::move(op);
  resumed->store(true);
}

TEST(Launch, ATaskLeftWaitingAtTheStopIsNeverResumedAndItsFrameIsFreed) {
  // These flags are declared outside the block because frames destroyed with the runtime still
  // write to them.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> waiting;
  std::atomic<bool> resumed{false};
  std::atomic<bool> ended{false};
  {
    fw::Runtime rt(2, 1);
    // Built in place, since destroying a temporary Sentinel would set the flag early.
    auto held = std::shared_ptr<Sentinel>(new Sentinel{gone});
    rt.start([held, w = &waiting, r = &resumed] { return wait_long(held, w, r); });
    // Once this reference is dropped, the flag staying false after shutdown shows that the task
    // still holds the sentinel.
    held.reset();
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    rt.shutdown();
    EXPECT_FALSE(gone->load());  // still parked in the stopped runtime
    // The body suspends at its post, and the stopped runtime must not resume it, so the handler
    // never sets ended.
    fw::launch_here(rt.executor(), [] { return hop_and_maybe_throw(std::make_shared<std::thread::id>(), true, false); },
                    [&](std::exception_ptr) { ended = true; });
  }
  EXPECT_FALSE(resumed.load());
  EXPECT_FALSE(ended.load());
  EXPECT_TRUE(gone->load());
}

TEST(Runtime, BlockingWorkCarriesItsCapturesAndResult) {
  std::promise<std::string> done;
  std::string owned(64, 'x');  // big enough to live on the heap
  // Both the frame and the blocking callable hold their own copies of the text. The global runtime
  // is not shut down here, so the future alone marks the end.
  fw::Runtime::global().spawn([](std::string text, std::promise<std::string>& out) -> fw::asio::awaitable<void> {
    auto caller = std::this_thread::get_id();
    auto task = fw::run_blocking([text, caller] {
      return std::pair{text + "!", std::this_thread::get_id() != caller};
    });
    auto [result, worker] = co_await std::move(task);
    EXPECT_TRUE(worker);
    auto void_task = fw::run_blocking([text] { (void)text.size(); });  // void results too
    co_await std::move(void_task);
    out.set_value(result);
  }(owned, done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), owned + "!");
}

}  // namespace
