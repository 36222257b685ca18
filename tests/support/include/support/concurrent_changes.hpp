#pragma once
// Two changes of one stored file at once, interleaved where a missing lock
// loses one. Commands run one at a time, so no command test sees a
// read-modify-write that forgot the file's lock; this does. The first change
// runs until its first read of a stored file has let go of the read's own
// lock (load_json_file locks around its read) and is held there; the second
// runs meanwhile. A change that holds the file's lock from its read to its
// queueing keeps the second waiting on that lock (seen through
// storage::testing::lock_waits), and the first then goes on; one that does
// not lets the second read, change and queue in between, and the first's
// write drops what the second did. The test then reads back both changes.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "storage/files.hpp"
#include "support/eventually.hpp"

namespace corvane::testing {

// False when it could not interleave: the first change read no stored file.
inline bool run_interleaved(const std::function<void()>& first, const std::function<void()>& second) {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id first_thread;
  bool held = false, go_on = false, first_done = false;
  storage::testing::set_read_hook([&](const std::filesystem::path&) {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != first_thread || held) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go_on; });
  });
  const auto waits_before = storage::testing::lock_waits();
  std::thread a([&] {
    {
      std::lock_guard lock(mutex);
      first_thread = std::this_thread::get_id();
    }
    first();
    std::lock_guard lock(mutex);
    first_done = true;
    changed.notify_all();
  });
  bool interleaved;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held || first_done; });
    interleaved = held;
  }
  std::atomic<bool> second_done = false;
  std::thread b;
  if (interleaved) {
    b = std::thread([&] {
      second();
      second_done = true;
    });
    // Done in between (no lock kept it out), or waiting on the first's lock.
    eventually([&] { return second_done.load() || storage::testing::lock_waits() > waits_before; });
  }
  {
    std::lock_guard lock(mutex);
    go_on = true;
    changed.notify_all();
  }
  a.join();
  if (b.joinable()) b.join();
  storage::testing::set_read_hook(nullptr);
  return interleaved;
}

}  // namespace corvane::testing
