// Commands read one after another on a worker of the runtime, as the driver
// reads its input (the window's main loop runs sync commands the same way),
// while the disk holds every write: the quick ones answer, and the ones on
// stored files wait their turn in order.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "fw/runtime.hpp"
#include "invoke_helpers.hpp"
#include "storage/files.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
void bind_chess(dispatch::Bindings&);
void bind_lib(dispatch::Bindings&);
void bind_settings(dispatch::Bindings&);
void bind_timeline(dispatch::Bindings&);
}  // namespace corvane::commands

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Every write waits here until the test lets the disk go.
class HeldDisk {
 public:
  HeldDisk() {
    storage::testing::set_write_hook([this](const std::filesystem::path& path) {
      std::unique_lock lock(mutex_);
      ++entered_;
      written_.push_back(path.filename().string());
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    });
  }
  ~HeldDisk() {
    release();
    storage::testing::set_write_hook(nullptr);
  }
  bool wait_for_a_write() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return entered_ > 0; });
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  std::vector<std::string> written_;  // file names, in write order
  bool held_ = true;
};

class SlowDisk : public TempHome {};

TEST_F(SlowDisk, AQuickCommandAnswersWhileASaveWaitsAndReadsAfterASaveSeeIt) {
  auto b = std::make_shared<dispatch::Bindings>();
  commands::bind_chess(*b);
  commands::bind_lib(*b);
  commands::bind_settings(*b);
  commands::bind_timeline(*b);
  auto d = make_dispatcher(b);

  struct Call {
    const char* name;
    nlohmann::json args;
    std::unique_ptr<Pending> pending{};
  };
  Call calls[] = {
      {"start_chess_game", nlohmann::json::object()},  // sync, saves the game
      {"timeline_reset", nlohmann::json::object()},    // async, saves the clock
      {"greet", {{"name", "Ada"}}},
      {"get_chess_state", nlohmann::json::object()},
      {"save_timers", {{"timers", {{"n", 1}}}}},
      {"save_timers", {{"timers", {{"n", 2}}}}},
      {"save_timers", {{"timers", {{"n", 3}}}}},
      {"load_timers", nlohmann::json::object()},
  };
  HeldDisk disk;
  std::promise<void> read;
  auto all_read = read.get_future();
  boost::asio::post(fw::Runtime::global().executor(), [&] {
    for (auto& c : calls) c.pending = start(d, c.name, c.args);
    read.set_value();
  });
  struct Release {
    HeldDisk& disk;
    std::future<void>& all_read;
    ~Release() {
      disk.release();
      all_read.wait();
    }
  } release{disk, all_read};

  ASSERT_TRUE(disk.wait_for_a_write());
  ASSERT_EQ(all_read.wait_for(30s), std::future_status::ready) << "the reader waited on the disk";
  for (auto& c : calls) ASSERT_TRUE(c.pending->handled) << c.name;
  auto greeted = calls[2].pending->wait(30s);
  ASSERT_TRUE(greeted) << "greet waited on the disk";
  EXPECT_EQ(greeted->value, "Hello, Ada! Welcome to Vessrin Pro!");
  // Nothing that reads a stored file overtakes the save before it.
  EXPECT_EQ(calls[3].pending->future.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(calls[7].pending->future.wait_for(0s), std::future_status::timeout);

  disk.release();
  std::vector<Reply> replies;
  for (auto& c : calls) {
    if (&c == &calls[2]) continue;
    auto r = c.pending->wait(30s);
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(r->ok) << c.name << ": " << r->value;
    replies.push_back(std::move(*r));
  }
  EXPECT_EQ(replies[0].value["status"], "InProgress");
  EXPECT_EQ(replies[2].value["status"], "InProgress");
  EXPECT_EQ(replies[6].value, (nlohmann::json{{"n", 3}}));  // the newest save, read back
  // The timers saves that waited behind the disk were written once, the newest.
  auto written = disk.written();
  EXPECT_EQ(std::count(written.begin(), written.end(), "timers.json"), 1) << ::testing::PrintToString(written);
}

}  // namespace
}  // namespace corvane::testing
