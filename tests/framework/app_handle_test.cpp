// The application handle: it reaches the application while it lives, turns
// empty when the application object is destroyed, and that destruction waits
// for a call already running through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "app_fixture.hpp"
#include "fw/app_handle.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AppHandle, ReachesTheAppWhileItLivesAndNothingAfter) {
  EXPECT_FALSE(fw::AppHandle().alive());
  EXPECT_FALSE(fw::AppHandle().emit("x", nullptr));

  std::atomic<int> heard{0};
  fw::AppHandle handle;
  {
    RunningApp running{fw::Builder()};
    running.app().listen("ping", [&](const fw::Json&) { ++heard; });
    handle = fw::handle_of(running.app());
    EXPECT_TRUE(handle.alive());
    EXPECT_TRUE(handle.emit("ping", nullptr));
    EXPECT_TRUE(fw::handle_of(running.app()).emit("ping", nullptr));  // one link for every handle
    EXPECT_EQ(heard, 2);
  }
  EXPECT_FALSE(handle.alive());
  EXPECT_FALSE(handle.emit("ping", nullptr));
  EXPECT_FALSE(handle.with([](fw::App&) { ADD_FAILURE() << "called on a destroyed app"; }));
  EXPECT_EQ(heard, 2);
}

TEST(AppHandle, DestructionWaitsForACallInProgress) {
  std::optional<RunningApp> running(std::in_place, fw::Builder());
  auto handle = fw::handle_of(running->app());
  std::promise<void> inside;
  std::atomic<bool> call_ended{false};
  std::thread caller([&] {
    handle.with([&](fw::App&) {
      inside.set_value();
      std::this_thread::sleep_for(500ms);  // a call that outlasts the loop's end
      call_ended = true;
    });
  });
  inside.get_future().wait();
  running.reset();
  EXPECT_TRUE(call_ended);  // the app went only after the call had ended
  caller.join();
  EXPECT_FALSE(handle.alive());
}

}  // namespace
