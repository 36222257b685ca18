#include "fw/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

TEST(Runtime, BlockingWorkCarriesItsCapturesAndResult) {
  std::promise<std::string> done;
  std::string owned(64, 'x');  // big enough to live on the heap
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
