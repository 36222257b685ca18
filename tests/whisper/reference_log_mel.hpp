#pragma once
// The two-pass, double-precision log-mel the engine's single-pass one is checked against.
#include <span>
#include <vector>

#include "whisper/audio.hpp"

namespace corvane::whisper::testing {

// As log_mel_window.
std::vector<float> two_pass_log_mel_window(std::span<const float> samples, std::span<const double> filters,
                                           int n_mels);
// As LogMelRecording's frames: `count` content frames from `first` on, 0.0 after them.
std::vector<float> two_pass_recording_frames(std::span<const float> samples, std::span<const double> filters,
                                             int n_mels, std::size_t first, std::size_t count);

}  // namespace corvane::whisper::testing
