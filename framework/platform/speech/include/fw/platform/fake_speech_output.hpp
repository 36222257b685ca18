#pragma once
// Speech output in memory: records each text with when it started and
// ended; holds each utterance until released (or for a set time); can fail.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "fw/platform/speech_output.hpp"

namespace fw::platform {

class FakeSpeechOutput : public SpeechOutput {
 public:
  using Clock = std::chrono::steady_clock;
  struct Utterance {
    std::string text;
    Clock::time_point started;
    std::optional<Clock::time_point> ended;
  };

  // Set by the test before speaking starts.
  std::optional<std::string> start_error;  // speak() fails with this, nothing recorded as spoken
  bool hold = false;                        // each utterance waits for release()
  std::chrono::milliseconds duration{0};    // or lasts this long

  std::expected<void, std::string> speak(std::string_view text) override {
    std::unique_lock lock(mutex_);
    ++attempts_;
    changed_.notify_all();
    if (start_error) return std::unexpected(*start_error);
    const std::size_t index = utterances_.size();
    utterances_.push_back({std::string(text), Clock::now(), std::nullopt});
    ++running_;
    changed_.notify_all();
    if (hold) {
      changed_.wait(lock, [&] { return released_ > index || release_all_; });
    } else if (duration.count() > 0) {
      changed_.wait_for(lock, duration, [&] { return release_all_; });
    }
    utterances_[index].ended = Clock::now();
    --running_;
    changed_.notify_all();
    return {};
  }

  // Lets the oldest held utterance end.
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // Lets every utterance end at once, now and later.
  void release_all() {
    std::lock_guard lock(mutex_);
    release_all_ = true;
    changed_.notify_all();
  }

  // Waits until `n` utterances have started (false after `limit`).
  bool wait_started(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return utterances_.size() >= n; });
  }
  // Waits until `n` calls of speak() were made, failed ones included.
  bool wait_attempts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return attempts_ >= n; });
  }
  int running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  std::vector<Utterance> utterances() const {
    std::lock_guard lock(mutex_);
    return utterances_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& u : utterances_) out.push_back(u.text);
    return out;
  }
  std::size_t attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Utterance> utterances_;
  std::size_t attempts_ = 0;
  std::size_t released_ = 0;
  bool release_all_ = false;
  int running_ = 0;
};

}  // namespace fw::platform
