#pragma once
// The model's front end: 16 kHz mono, 30-second windows, log-mel features.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvane::whisper {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;
inline constexpr int kHopLength = 160;
inline constexpr int kFftBins = kFftSize / 2 + 1;
inline constexpr int kWindowSamples = 30 * kSampleRate;
inline constexpr int kWindowFrames = kWindowSamples / kHopLength;

// Any rate to 16 kHz (the samples are copied when they already are).
std::expected<std::vector<float>, std::string> resample_to_16k(std::span<const float> samples,
                                                               std::uint32_t sample_rate);

// Slaney-style mel filters between 0 Hz and 8 kHz, area-normalised: [n_mels][kFftBins].
std::vector<double> mel_filter_bank(int n_mels);

// Log-mel features of one window: at most kWindowSamples samples at 16 kHz, padded with
// zeros to 30 s. Layout [n_mels][kWindowFrames]. `filters` comes from mel_filter_bank.
std::vector<float> log_mel_window(std::span<const float> samples, std::span<const double> filters, int n_mels);

// The frames of `samples` that hold a whole hop of audio: a remainder shorter than one hop
// has none. And the windows of kWindowFrames that those frames fill.
std::size_t content_frames(std::size_t samples);
std::size_t windows_of_samples(std::size_t samples);

// Log-mel features of a whole recording, in windows of kWindowFrames frames: each frame
// computed once over the recording followed by silence (reflected by half a frame at its
// start only) and clamped once, 8 below the recording's loudest value, so a window's first
// frames see the audio before it. Keeps a view of `samples`.
class LogMelRecording {
 public:
  LogMelRecording(std::span<const float> samples, std::span<const double> filters, int n_mels);
  std::size_t content_frames() const { return whisper::content_frames(samples_.size()); }
  std::size_t windows() const { return windows_of_samples(samples_.size()); }
  // Window k: the content frames from k * kWindowFrames on, then 0.0 up to kWindowFrames,
  // laid out as log_mel_window's.
  std::vector<float> window(std::size_t k) const;
  // kWindowFrames frames from `first` on as computed, the silence after the end included.
  std::vector<float> frames_from(std::size_t first) const;

 private:
  std::vector<float> frames(std::size_t first, std::size_t count) const;
  float sample(std::int64_t i) const;
  std::span<const float> samples_;
  int n_mels_;
  std::size_t frames_ = 0;          // those that hold a sample; the rest are silence
  std::vector<float> log_mel_;      // log10 mel power, [frames_][n_mels]
  float peak_ = -10;
};

// Number of frames of a window that hold any of its samples, a last part hop included
// (the rest is padding), at most kWindowFrames.
int frames_of_samples(std::size_t samples);

}  // namespace corvane::whisper
