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

// Log-mel features of a recording longer than a window, in windows of kWindowFrames
// frames: computed once over the whole recording followed by silence (reflected by half a
// frame at its start only) and clamped once, 8 below the recording's loudest value, so a
// window's first frames see the audio before it. Window k holds frames k * kWindowFrames
// on, laid out as log_mel_window's. Keeps views of `samples` and `filters`.
class LogMelRecording {
 public:
  LogMelRecording(std::span<const float> samples, std::span<const double> filters, int n_mels);
  std::size_t windows() const;
  std::vector<float> window(std::size_t k) const;

 private:
  double sample(std::int64_t i) const;
  std::span<const float> samples_;
  std::span<const double> filters_;
  int n_mels_;
  double peak_ = -10;
};

// Number of frames of a window that hold real audio (the rest is padding).
int frames_of_samples(std::size_t samples);

}  // namespace corvane::whisper
