#pragma once
// A disk that holds every write (on the storage writer's thread) until the
// test lets it go, naming the files in the order their writes began; or
// one that fails them, as a full disk does.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "storage/files.hpp"

namespace corvane::testing {

class HeldDisk {
 public:
  HeldDisk() {
    storage::testing::set_write_hook([this](const std::filesystem::path& path) -> std::optional<std::string> {
      std::unique_lock lock(mutex_);
      written_.push_back(path.filename().string());
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      return full_ ? std::optional<std::string>("No space left on device") : std::nullopt;
    });
  }
  ~HeldDisk() {
    release();
    storage::testing::set_write_hook(nullptr);
  }
  // True once `count` writes have begun (the first is then held).
  bool wait_for_writes(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return written_.size() >= count; });
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // From now on every write fails as on a full disk.
  void fill() {
    std::lock_guard lock(mutex_);
    full_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> written_;  // file names, in write order
  bool held_ = true;
  bool full_ = false;
};

}  // namespace corvane::testing
