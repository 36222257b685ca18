#pragma once
// An output in memory: it can refuse to open, can hold the opening until the
// test lets it go, and records every buffer with when it started and ended.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fw/platform/audio_output.hpp"

namespace fw::platform {

class FakeAudioOutput : public AudioOutput, public std::enable_shared_from_this<FakeAudioOutput> {
 public:
  using Clock = std::chrono::steady_clock;
  struct Played {
    double sample_rate = 0;
    int channels = 0;
    std::vector<float> samples;
    Clock::time_point start, end;
  };

  std::optional<std::string> open_error;  // set: opening fails with it
  bool hold_open = false;                 // set: open_default waits for release_open()
  bool play_in_real_time = true;          // play() lasts the buffer's duration

  std::expected<std::unique_ptr<AudioOutputStream>, std::string> open_default(double rate, int channels) override {
    std::unique_lock lock(mutex_);
    ++opens_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_open; });
    if (open_error) return std::unexpected(*open_error);
    return std::make_unique<Stream>(shared_from_this(), rate, channels);
  }

  void release_open() {
    std::lock_guard lock(mutex_);
    hold_open = false;
    changed_.notify_all();
  }
  // Waits until `count` buffers were played (false after `limit`).
  bool wait_played(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return played_.size() >= count; });
  }
  bool wait_opens(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return opens_ >= count; });
  }
  std::vector<Played> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }

 private:
  class Stream : public AudioOutputStream {
   public:
    Stream(std::shared_ptr<FakeAudioOutput> owner, double rate, int channels)
        : owner_(std::move(owner)), rate_(rate), channels_(channels) {}
    std::expected<void, std::string> play(std::span<const float> samples) override {
      Played p{rate_, channels_, {samples.begin(), samples.end()}, Clock::now(), {}};
      if (owner_->play_in_real_time && rate_ > 0 && channels_ > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(samples.size() / channels_ / rate_));
      p.end = Clock::now();
      std::lock_guard lock(owner_->mutex_);
      owner_->played_.push_back(std::move(p));
      owner_->changed_.notify_all();
      return {};
    }

   private:
    std::shared_ptr<FakeAudioOutput> owner_;
    double rate_;
    int channels_;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Played> played_;
  int opens_ = 0;
};

}  // namespace fw::platform
