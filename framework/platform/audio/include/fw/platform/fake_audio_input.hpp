/*
 * Plays a scripted microphone through the same device and stream interfaces as a real input. The
 * public fields are the script: a device copies its answers from them, and a started stream walks
 * the blocks on its own thread. Streams report back to the shared owner by changing its counters
 * and signalling one condition variable, which the wait functions sleep on. Devices and streams
 * hold the owner by shared_ptr, so it outlives them. The script fields are read without the mutex
 * and must be settled before any stream starts.
 */
#pragma once
// An input in memory: a scripted default device whose streams deliver the
// scripted blocks from a thread of their own once started.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "fw/platform/audio_input.hpp"

namespace fw::platform {

// Must be owned by a shared_ptr before default_device is called, since shared_from_this throws
// otherwise.
class FakeAudioInput : public AudioInput, public std::enable_shared_from_this<FakeAudioInput> {
 public:
  using Block = std::variant<std::vector<std::int16_t>, std::vector<float>>;

  // The script (set before use).
  bool has_device = true;
  std::string device_name = "Fake Microphone";
  // Each text, while set, makes the matching device or stream call fail with it; the others still
  // work.
  std::optional<std::string> name_error, config_error, build_error, start_error;
  InputConfig config{1, 48000, SampleType::F32};
  std::vector<Block> blocks;  // delivered in order after start, then nothing more

  struct Built {
    std::uint16_t channels;
    std::uint32_t sample_rate;
    SampleType type;
  };

  std::shared_ptr<InputDevice> default_device() override {
    if (!has_device) return nullptr;
    return std::make_shared<Device>(shared_from_this());
  }

  int open_streams() const { return open_.load(); }
  std::vector<Built> built() const {
    std::lock_guard lock(mutex_);
    return built_;
  }
  // The streams that have finished delivering their blocks.
  int delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  // Waits until `count` streams have finished delivering their blocks.
  bool wait_delivered(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // The count is cumulative over all streams and never falls, so "at least" is the right test;
    // false means the limit passed first.
    return changed_.wait_for(lock, limit, [&] { return delivered_ >= count; });
  }
  bool wait_open_streams(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // Open streams go up and down, so this waits for the exact number; a count of 0 waits until
    // the streams are closed.
    return changed_.wait_for(lock, limit, [&] { return open_.load() == count; });
  }
  // Sends an error to every open stream's error callback.
  void raise_error(const std::string& text) {
    std::vector<std::function<void(const std::string&)>> targets;
    {
      std::lock_guard lock(mutex_);
      targets = error_targets_;
    }
    // The callbacks run on the calling thread with the mutex released, so a callback may call the
    // locking methods of this object.
    for (auto& t : targets)
      if (t) t(text);
  }

 private:
  class Stream : public InputStream {
   public:
    Stream(std::shared_ptr<FakeAudioInput> owner, SampleType type, InputCallbacks callbacks)
        : owner_(std::move(owner)), type_(type), callbacks_(std::move(callbacks)) {
      ++owner_->open_;
      // The counter is atomic, but the mutex is still taken before notifying: a waiter between its
      // test and its sleep would otherwise miss the change.
      std::lock_guard lock(owner_->mutex_);
      owner_->error_targets_.push_back(callbacks_.on_error);
      owner_->changed_.notify_all();
    }
    ~Stream() override {
      // The thread looks at the flag between blocks, so the join waits for at most the callback in
      // progress. Only then does the open count drop, so whoever sees it fall knows that this
      // stream delivers nothing more. A stream must not be destroyed from its own block callback,
      // as the thread would join itself.
      stop_ = true;
      if (thread_.joinable()) thread_.join();
      --owner_->open_;
      std::lock_guard lock(owner_->mutex_);
      owner_->changed_.notify_all();
    }
    std::expected<void, std::string> start() override {
      if (owner_->start_error) return std::unexpected(*owner_->start_error);
      thread_ = std::thread([this] {
        for (const auto& block : owner_->blocks) {
          // A stream closed early leaves without being counted in delivered_.
          if (stop_) return;
          if (auto* i = std::get_if<std::vector<std::int16_t>>(&block)) {
            // A block of the other type is skipped, not converted: an F32 stream given an I16
            // block and then an F32 block delivers only the second, yet still counts as finished.
            if (type_ == SampleType::I16 && callbacks_.on_i16) callbacks_.on_i16(*i);
          } else if (auto* f = std::get_if<std::vector<float>>(&block)) {
            if (type_ == SampleType::F32 && callbacks_.on_f32) callbacks_.on_f32(*f);
          }
        }
        std::lock_guard lock(owner_->mutex_);
        ++owner_->delivered_;
        owner_->changed_.notify_all();
      });
      return {};
    }

   private:
    std::shared_ptr<FakeAudioInput> owner_;
    SampleType type_;
    InputCallbacks callbacks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  class Device : public InputDevice {
   public:
    explicit Device(std::shared_ptr<FakeAudioInput> owner) : owner_(std::move(owner)) {}
    std::expected<std::string, std::string> name() override {
      if (owner_->name_error) return std::unexpected(*owner_->name_error);
      return owner_->device_name;
    }
    std::expected<InputConfig, std::string> default_config() override {
      if (owner_->config_error) return std::unexpected(*owner_->config_error);
      return owner_->config;
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_stream(std::uint16_t channels, std::uint32_t rate,
                                                                         SampleType type,
                                                                         InputCallbacks callbacks) override {
      if (owner_->build_error) return std::unexpected(*owner_->build_error);
      {
        // This lock must end before the Stream is made, because its constructor takes the same
        // mutex.
        std::lock_guard lock(owner_->mutex_);
        owner_->built_.push_back({channels, rate, type});
      }
      return std::make_unique<Stream>(owner_, type, std::move(callbacks));
    }

   private:
    std::shared_ptr<FakeAudioInput> owner_;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<int> open_{0};
  int delivered_ = 0;
  std::vector<Built> built_;
  std::vector<std::function<void(const std::string&)>> error_targets_;
};

}  // namespace fw::platform
