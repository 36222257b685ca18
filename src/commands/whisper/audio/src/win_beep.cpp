/*
 * Plays short sine tones without making the caller wait for the sound. play_tone hands each
 * request to one process-wide TonePlayer, which queues it; the player's thread opens the output
 * once, then synthesises and plays the tones in order. The mutex guards the queue and the closed_
 * and dead_ flags.
 */
#include "whisper_audio/win_beep.hpp"

#include <cmath>
#include <numbers>

#include "log/log.hpp"
#include "whisper_audio/devices.hpp"

namespace corvane::whisper {
namespace {

auto beep_logger() { return log::get("corvane_pro_lib::commands::whisper::win_beep"); }

}  // namespace

std::vector<float> tone_samples(const ToneRequest& tone) {
  // Whole samples only: at a rate of 48000, 100 ms would give 4800, and a duration below one
  // sample gives none.
  const auto n = static_cast<std::size_t>(tone.duration_ms * static_cast<std::uint64_t>(kToneSampleRate) / 1000);
  std::vector<float> out(n);
  const double step = 2.0 * std::numbers::pi * tone.frequency / kToneSampleRate;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(std::sin(step * static_cast<double>(i))) * tone.volume;
  return out;
}

TonePlayer::TonePlayer(std::shared_ptr<fw::platform::AudioOutput> output)
    : output_(std::move(output)), thread_([this] { run(); }) {}

// Tones already queued are still played before the join returns, as run leaves only once the queue
// is empty.
TonePlayer::~TonePlayer() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TonePlayer::play(const ToneRequest& tone) {
  // Written this way round so that NaN is refused along with zero and negative values.
  if (!(tone.frequency > 0)) return;
  {
    std::lock_guard lock(mutex_);
    if (dead_ || closed_) return;
    queue_.push_back(tone);
  }
  ready_.notify_one();
}

void TonePlayer::run() {
  std::expected<std::unique_ptr<fw::platform::AudioOutputStream>, std::string> opened =
      std::unexpected(std::string("no audio output"));
  if (output_) opened = output_->open_default(kToneSampleRate, 1);
  if (!opened) {
    beep_logger()->warn("[Whisper] No audio output device for feedback tones");
    std::lock_guard lock(mutex_);
    // From here on play drops its tones, as no thread is left to take them.
    dead_ = true;
    queue_.clear();
    return;
  }
  auto stream = std::move(*opened);
  while (true) {
    ToneRequest tone;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      // Awake with nothing queued means closed_ is set.
      if (queue_.empty()) return;
      tone = queue_.front();
      queue_.pop_front();
    }
    // The lock is released by now, so play can queue more during a tone.
    auto samples = tone_samples(tone);
    if (samples.empty()) continue;
    // An output that went away skips this tone; later ones are still tried.
    (void)stream->play(samples);
  }
}

void play_tone(float frequency, std::uint64_t duration_ms, float volume) {
  // TONE_SENDER: filled by the first tone, never emptied.
  static std::mutex sender_mutex;
  static TonePlayer* sender = nullptr;
  std::lock_guard lock(sender_mutex);
  // The player keeps the output it got here; a later use_audio_output does not reach it.
  if (!sender) sender = new TonePlayer(audio_output());
  sender->play({frequency, duration_ms, volume});
}

}  // namespace corvane::whisper
