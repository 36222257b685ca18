// The writer's side of a stored change: who learns a write's result and how,
// what a failed write does to the writes that may carry its change, and the
// stored files it refuses to read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../whisper_audio/log_lines.hpp"
#include "fw/platform/fake_files.hpp"
#include "storage/files.hpp"
#include "support/held_disk.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Writer = TempHome;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Writer, AReplyIsCompletedWhenTheWriteIsDoneAndReadsSeeTheTextBefore) {
  const auto file = home / "a.json";
  HeldDisk disk;
  auto reply = storage::write_text_file(file, "1").reply([](const storage::write_result& r) {
    return r ? std::string("saved") : "failed: " + r.error();
  });
  // As the dispatcher completes a synchronous command's reply.
  std::promise<std::string> told;
  reply.write.then([&, finish = reply.finish](const storage::write_result& r) { told.set_value(finish(r)); });
  ASSERT_TRUE(disk.wait_for_writes(1));
  EXPECT_EQ(storage::read_text_file(file).value(), "1") << "a read sees the queued text";
  auto answered = told.get_future();
  EXPECT_EQ(answered.wait_for(50ms), std::future_status::timeout);
  disk.release();
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answered.get(), "saved");
  EXPECT_EQ(bytes_of(file), "1");
}

// Once a caller is told its write is done, reads see the disk: a file changed there since (by
// hand, by another program) is what the next read finds, not the text just written, whichever
// change it was (a text, one made at the write, a removal).
TEST_F(Writer, ReadsSeeTheDiskOnceTheCallerIsTold) {
  const auto file = home / "a.json";
  const struct {
    const char* name;
    storage::file_change change;
    std::optional<std::string> by_hand;  // nullopt: the file is removed by hand
  } cases[] = {
      {"a text", {nullptr, std::string("1"), false}, "by hand"},
      {"a text made at the write", {nullptr, std::nullopt, false, [] { return std::string("1"); }}, "by hand"},
      {"a removal", {nullptr, std::nullopt, true}, "by hand"},
      {"a first write", {nullptr, std::string("1"), false}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(file, ec);
    if (c.change.remove) std::ofstream(file, std::ios::binary) << "0";
    std::promise<std::pair<std::string, bool>> seen;
    storage::queue_change(file, c.change).then([&](const storage::write_result& r) {
      if (!r) return seen.set_value({"failed: " + r.error(), false});
      if (c.by_hand) std::ofstream(file, std::ios::binary | std::ios::trunc) << *c.by_hand;
      else fs::remove(file, ec);
      seen.set_value({storage::read_text_file(file).value().value_or("none"), storage::file_exists(file)});
    });
    auto read = seen.get_future();
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready) << c.name;
    const auto [text, exists] = read.get();
    EXPECT_EQ(text, c.by_hand.value_or("none")) << c.name;
    EXPECT_EQ(exists, c.by_hand.has_value()) << c.name;
  }
}

// A coroutine that waits for its write holds no thread: on a runtime of one
// thread, other work runs while the write is held, and the coroutine resumes
// there with the result.
TEST_F(Writer, ACoroutineWaitingForItsWriteHoldsNoThread) {
  const auto file = home / "b.json";
  HeldDisk disk;
  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::promise<std::pair<bool, bool>> resumed;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto written = co_await storage::write_text_file(file, "x").result();
        resumed.set_value({written.has_value(), runner.get_id() == std::this_thread::get_id()});
      },
      asio::detached);
  ASSERT_TRUE(disk.wait_for_writes(1));
  std::promise<void> other;
  asio::post(io, [&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(30s), std::future_status::ready) << "the waiting coroutine held the thread";
  disk.release();
  auto result = resumed.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::pair(true, true));
  // The writer may still be in its post to io after the coroutine resumed: io goes only once it is out.
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  guard.reset();
  runner.join();
}

// Resumptions keep their order per executor only: one queued for a context
// that no longer runs (the exit's clean-up after its cut-off) holds no
// coroutine of another, and its own still resumes, in order, once it runs.
TEST_F(Writer, AResumptionOnAContextThatNoLongerRunsHoldsNoOtherContextsCoroutine) {
  HeldDisk disk;
  asio::io_context stalled(1);
  std::vector<int> stalled_resumed;
  auto wait_on_stalled = [&](fs::path file, int n) -> asio::awaitable<void> {
    auto written = co_await storage::write_text_file(file, "s").result();
    if (written) stalled_resumed.push_back(n);
  };
  asio::co_spawn(stalled, wait_on_stalled(home / "s1.json", 1), asio::detached);
  asio::co_spawn(stalled, wait_on_stalled(home / "s2.json", 2), asio::detached);
  stalled.poll();  // both suspend on their writes; the context then stops running
  ASSERT_TRUE(disk.wait_for_writes(1));
  disk.release();

  asio::io_context running(1);
  auto guard = asio::make_work_guard(running);
  std::thread runner([&] { running.run(); });
  std::promise<bool> resumed;
  asio::co_spawn(
      running,
      [&]() -> asio::awaitable<void> {
        auto written = co_await storage::write_text_file(home / "r.json", "r").result();
        resumed.set_value(written.has_value());
      },
      asio::detached);
  auto result = resumed.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "held behind the stalled context's resumptions";
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(stalled_resumed.empty());
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});  // as above: out of its post to running
  guard.reset();
  runner.join();

  stalled.restart();
  stalled.run();
  EXPECT_EQ(stalled_resumed, (std::vector<int>{1, 2}));
}

// A listener's read-modify-write that read the text of a command's write
// still under way must not land that change when the command's write fails
// (the command was told "Failed to save"): it fails with it, the old file
// stays, reads see it again, and another file's write is untouched.
TEST_F(Writer, WritesOfAFileQueuedWhileItsFailedWriteWasUnderWayFailWithIt) {
  const auto file = home / "list.json";
  const auto other = home / "other.json";
  ASSERT_TRUE(storage::write_text_file(file, "[]").wait());
  LogLines lines("corvane_pro_lib::commands::settings");
  HeldDisk disk;
  auto command = storage::write_text_file(file, "[\"a\"]");
  command.will_report();
  ASSERT_TRUE(disk.wait_for_writes(1));
  // The listener's change, made from what it read.
  const auto read = storage::read_text_file(file).value().value();
  ASSERT_EQ(read, "[\"a\"]");
  storage::hand_over(storage::write_text_file(file, "[\"a\",\"b\"]"));
  auto elsewhere = storage::write_text_file(other, "1");
  disk.fill();
  disk.release();
  auto told = command.wait();
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error(), "No space left on device");
  EXPECT_FALSE(elsewhere.wait()) << "the full disk fails the other file on its own";
  EXPECT_EQ(storage::read_text_file(file).value(), "[]");
  EXPECT_EQ(bytes_of(file), "[]");
  // Nobody waits for the listener's write: the default filter shows its failure.
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  EXPECT_EQ(lines.count_at(spdlog::level::err, "Could not write " + file.string() +
                                                   ": an earlier write of this file failed (No space left on device)"),
            1);
  EXPECT_EQ(lines.count(file.string()), 1);
}

// Each step below the writer failing as a disk fails it: the caller is told,
// and where the new text never took the file's name the old text stays. A
// folder flush that fails leaves the new text in place but not known to
// survive a crash, so that write fails too.
TEST_F(Writer, EveryFileStepThatFailsFailsTheWrite) {
  using fw::platform::testing::FailingFileStep;
  using fw::platform::testing::FileStep;
  const struct {
    FileStep step;
    bool old_text_stays;
  } cases[] = {{FileStep::write, true}, {FileStep::fsync, true}, {FileStep::rename, true},
               {FileStep::folder_fsync, false}};
  for (const auto& c : cases) {
    const auto file = home / "steps.json";
    ASSERT_TRUE(storage::write_text_file(file, "old").wait());
    {
      FailingFileStep failing(c.step, EIO, "steps.json");
      auto told = storage::write_text_file(file, "new").wait();
      ASSERT_FALSE(told) << static_cast<int>(c.step);
      EXPECT_EQ(told.error(), "Input/output error");
      EXPECT_TRUE(storage::write_text_file(home / "other.json", "1").wait()) << "another file is not failed";
    }
    if (c.old_text_stays) {
      EXPECT_EQ(bytes_of(file), "old") << static_cast<int>(c.step);
      EXPECT_EQ(storage::read_text_file(file).value(), "old");
    }
    EXPECT_TRUE(storage::write_text_file(file, "again").wait()) << "the disk works again";
    EXPECT_EQ(bytes_of(file), "again");
  }
}

TEST_F(Writer, AFailedHandedOverWriteIsLoggedAtErrorLevelAndToldToItsOwner) {
  LogLines lines("corvane_pro_lib::commands::settings");
  std::promise<std::string> owner;
  std::promise<storage::write_result> waiter;
  {
    HeldDisk disk;
    storage::hand_over(storage::write_text_file(home / "c.json", "1"),
                       [&](const std::string& error) { owner.set_value(error); });
    storage::hand_over(storage::write_text_file(home / "d.json", "1"));
    storage::write_text_file(home / "e.json", "1").then([&](const storage::write_result& r) { waiter.set_value(r); });
    disk.fill();
    disk.release();
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  EXPECT_FALSE(waiter.get_future().get());
  EXPECT_EQ(owner.get_future().get(), "No space left on device");
  const std::string reason = ": No space left on device";
  // Its owner's own line says it: storage adds none.
  EXPECT_EQ(lines.count_at(spdlog::level::err, (home / "c.json").string()), 0);
  EXPECT_EQ(lines.count_at(spdlog::level::err, "Could not write " + (home / "d.json").string() + reason), 1);
  // The caller that waited is told; the log does not say it twice.
  EXPECT_EQ(lines.count_at(spdlog::level::err, (home / "e.json").string()), 0);
}

// One failed write is one line, whatever was merged into it (a set-aside, a
// second handed-over change). A file that keeps failing is said when it
// starts to and once when it is written again, not at every write.
TEST_F(Writer, AFileThatKeepsFailingIsSaidWhenItStartsAndWhenItIsWrittenAgain) {
  LogLines lines("corvane_pro_lib::commands::settings");
  const auto file = home / "pace.json";
  const std::string failed = "Could not write " + file.string();
  const std::string again = "[Storage] ✅ Wrote " + file.string() + " again";
  {
    HeldDisk disk;
    storage::set_aside_unreadable(file, [](std::string_view) { return std::optional<std::string>(); });
    storage::hand_over(storage::write_text_file(file, "1"));
    storage::hand_over(storage::write_text_file(file, "2"));
    ASSERT_TRUE(disk.wait_for_writes(1));
    disk.fill();
    disk.release();
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
    EXPECT_EQ(lines.count(failed), 1);
    for (int i = 0; i < 20; ++i) storage::hand_over(storage::write_text_file(file, std::to_string(i)));
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
    EXPECT_EQ(lines.count(failed), 1);
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(storage::write_text_file(file, "ok").wait());
  EXPECT_EQ(lines.count_at(spdlog::level::warn, again), 1);
  HeldDisk full;
  full.fill();
  full.release();
  storage::hand_over(storage::write_text_file(file, "3"));
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  EXPECT_EQ(lines.count_at(spdlog::level::err, failed), 2);
  EXPECT_EQ(lines.count(""), 3);
}

TEST_F(Writer, AStoredFileThatIsNotARegularFileOrTooLargeIsRefusedAtOnce) {
  const auto fifo = home / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto large = home / "large.json";
  {
    std::ofstream out(large);
  }
  fs::resize_file(large, storage::kMaxStoredFileBytes + 1);  // sparse: nothing is written
  const auto fits = home / "fits.json";
  {
    std::ofstream out(fits);
  }
  fs::resize_file(fits, 16);

  struct Case {
    fs::path path;
    std::optional<std::string> error;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {large, "larger than 64 MiB: not read"},
      {fits, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = std::async(std::launch::async, [&] { return storage::read_text_file(c.path); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << c.path << " was waited on";
    auto text = read.get();
    if (c.error) {
      ASSERT_FALSE(text) << c.path;
      EXPECT_EQ(text.error(), *c.error) << c.path;
    } else {
      ASSERT_TRUE(text) << c.path << ": " << text.error();
      EXPECT_EQ(text->value().size(), 16u);
    }
  }
}

}  // namespace
}  // namespace corvane::testing
