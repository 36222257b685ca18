// The exit clean-up: its order, its waits, and its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/exit_cleanup.hpp"
#include "app/late_hooks.hpp"
#include "log_lines.hpp"

namespace corvane::shell {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
};

// Hook coroutines are plain functions taking their values by value: a
// capturing coroutine lambda would die with the hook's copy of it.
asio::awaitable<bool> record_after(Recorder* r, std::chrono::milliseconds wait, std::string what, bool held) {
  if (wait > 0ms) co_await sleep_for(wait);
  r->add(std::move(what));
  co_return held;
}
asio::awaitable<void> record_audio(Recorder* r) {
  r->add("audio");
  co_return;
}

struct Hooks {
  explicit Hooks(Recorder& r, std::chrono::milliseconds main_model_wait = 0ms) {
    auto& n = late_hooks::get();
    n.clear_speech_flags.install([&r] { r.add("flags"); });
    n.release_main_model.install([&r, main_model_wait] { return record_after(&r, main_model_wait, "main model", true); });
    n.release_subtitle_model.install([&r] { return record_after(&r, 0ms, "subtitle model", false); });
    n.clear_audio_buffer.install([&r] { return record_audio(&r); });
    n.release_obs_connection.install([&r] { return record_after(&r, 0ms, "obs", true); });
    n.save_timeline.install([&r] { r.add("timeline"); });
  }
  ~Hooks() {
    auto& n = late_hooks::get();
    n.clear_speech_flags.reset();
    n.release_main_model.reset();
    n.release_subtitle_model.reset();
    n.clear_audio_buffer.reset();
    n.release_obs_connection.reset();
    n.save_timeline.reset();
  }
};

TEST(ExitCleanup, ReleasesInOrderAfterClearingTheFlags) {
  corvane::testing::LogLines log{"corvane_pro_lib"};
  Recorder r;
  Hooks hooks(r, 300ms);  // another task holds the main model's lock for a while
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_exit_cleanup(5s), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);  // the 100 ms pause, then the wait
  // What it waited for is named with its time.
  EXPECT_EQ(log.count(" ms: the main Whisper model's lock"), 1);
  EXPECT_EQ(log.count(" ms: the pause after clearing the speech flags"), 1);
  // The timeline first: a hanging release cannot cost the streamer's clock.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"timeline", "flags", "main model", "subtitle model", "audio", "obs"}));
}

TEST(ExitCleanup, AHangingReleaseCannotHoldUpTheExitAndSaysWhatItWaitedFor) {
  Recorder r;
  Hooks hooks(r, std::chrono::hours(1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_exit_cleanup(300ms), "the main Whisper model's lock");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(ExitCleanup, NothingHeldIsFine) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_exit_cleanup(5s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace corvane::shell
