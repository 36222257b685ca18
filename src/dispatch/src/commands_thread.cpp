#include "dispatch/commands_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "storage/writer.hpp"

namespace corvane::dispatch {

namespace {

// Threads beyond the first start only while a command waits for its write;
// past this many, the next command waits for one of them to be done.
constexpr int kMaxThreads = 8;

// One command runs at a time: a thread runs a command only while it holds
// the turn, which it gives up for good when the command waits for a write.
// The rest of that command then runs beside the next ones: taking the turn
// back could wait for a command that waits for a lock the first one holds.
class commands {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      ++in_hand_;
      start_thread_if_needed();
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
  // Under mutex_.
  void start_thread_if_needed() {
    if (turn_taken_ || idle_ > 0 || threads_ >= kMaxThreads || queue_.empty()) return;
    ++threads_;
    ++idle_;  // counted before it runs, so two posts start one thread
    // Never joined: a command may still run while statics are destroyed.
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !turn_taken_ && !queue_.empty(); });
      --idle_;
      turn_taken_ = true;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      bool holding = true;
      {
        storage::waits_for_writes waits([&] {
          if (!holding) return;
          holding = false;
          give_turn();
        });
        job();
        job = nullptr;
      }
      lock.lock();
      if (holding) turn_taken_ = false;
      --in_hand_;
      ++idle_;
      changed_.notify_all();
    }
  }

  void give_turn() {
    {
      std::lock_guard lock(mutex_);
      turn_taken_ = false;
      start_thread_if_needed();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool turn_taken_ = false;
  int threads_ = 0;
  int idle_ = 0;
  std::size_t in_hand_ = 0;  // queued or running
};

commands& the_commands() {
  // Never destroyed: its threads may still run while statics are destroyed.
  static auto& c = *new commands;
  return c;
}

}  // namespace

void post_command(std::function<void()> job) { the_commands().post(std::move(job)); }
bool drain_commands(std::chrono::milliseconds limit) { return the_commands().drain(limit); }
std::size_t commands_in_hand() { return the_commands().in_hand(); }

}  // namespace corvane::dispatch
