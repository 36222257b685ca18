#include "dispatch/commands_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane::dispatch {

namespace {

// One thread: no command waits there, so one is enough, and arrival order is
// the order they run in.
class commands {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        // Never joined: a command may still run while statics are destroyed.
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
      queue_.push_back(std::move(job));
      ++in_hand_;
    }
    changed_.notify_all();
  }

  bool drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return in_hand_ == 0; });
  }

  std::size_t in_hand() {
    std::lock_guard lock(mutex_);
    return in_hand_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      --in_hand_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  std::size_t in_hand_ = 0;  // queued or running
};

commands& the_commands() {
  // Never destroyed: its thread may still run while statics are destroyed.
  static auto& c = *new commands;
  return c;
}

}  // namespace

void post_command(std::function<void()> job) { the_commands().post(std::move(job)); }
bool drain_commands(std::chrono::milliseconds limit) { return the_commands().drain(limit); }
std::size_t commands_in_hand() { return the_commands().in_hand(); }

}  // namespace corvane::dispatch
