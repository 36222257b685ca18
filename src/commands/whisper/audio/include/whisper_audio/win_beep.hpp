#pragma once
// Feedback tones: one long-lived player thread, fed through a queue, plays
// sine tones on the default output one after the other; callers never wait.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fw/platform/audio_output.hpp"

namespace corvane::whisper {

struct ToneRequest {
  float frequency = 0;           // hertz; a request at 0 or below is dropped
  std::uint64_t duration_ms = 0;
  float volume = 0;              // linear gain on a full-scale sine
};

inline constexpr ToneRequest kRecordingStartedTone{660.0f, 130, 0.22f};
inline constexpr ToneRequest kResultDeliveredTone{880.0f, 130, 0.25f};
inline constexpr ToneRequest kTranscriptionFailedTone{220.0f, 240, 0.25f};
inline constexpr ToneRequest kWarmUpTone{440.0f, 1, 0.0f};
// The command chime (880 Hz, 100 ms) has a shape of its own: play_chime.
inline constexpr float kCommandChimeFrequency = 880.0f;
inline constexpr std::uint64_t kCommandChimeDurationMs = 100;

inline constexpr double kToneSampleRate = 48000.0;

// Mono samples at 48 kHz from phase zero, duration × 48 per millisecond.
std::vector<float> tone_samples(const ToneRequest& tone);

// The queue and its player thread. The process-wide one (play_tone) is
// started by the first tone and never stopped; tests make their own.
class TonePlayer {
 public:
  explicit TonePlayer(std::shared_ptr<fw::platform::AudioOutput> output);
  ~TonePlayer();  // closes the queue and waits for the player to end
  void play(const ToneRequest& tone);

 private:
  void run();
  std::shared_ptr<fw::platform::AudioOutput> output_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ToneRequest> queue_;
  bool closed_ = false;
  bool dead_ = false;  // no output: requests are discarded
  std::thread thread_;
};

// Queues one tone on the process-wide player and returns at once.
void play_tone(float frequency, std::uint64_t duration_ms, float volume);

}  // namespace corvane::whisper
