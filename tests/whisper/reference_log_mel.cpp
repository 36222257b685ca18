// The log-mel as this engine first computed it, kept as the yardstick of the single-pass one:
// double precision, a recursive FFT, one pass over the frames for the peak and another for
// the values.
#include "reference_log_mel.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace corvane::whisper::testing {
namespace {

// Mixed-radix FFT of kFftSize = 400 = 2^4 * 5^2 points, decimation in time.
class Fft {
 public:
  Fft() : twiddle_(kFftSize) {
    for (int i = 0; i < kFftSize; ++i) twiddle_[i] = std::polar(1.0, -2 * std::numbers::pi * i / kFftSize);
  }

  // Spectrum of `n` real samples read at in[0], in[stride], ...; writes n complex values.
  void run(const double* in, std::size_t stride, std::complex<double>* out, int n = kFftSize, int level = 0) const {
    if (n == 1) {
      out[0] = in[0];
      return;
    }
    const int p = kFactors[level], m = n / p, step = kFftSize / n;
    for (int q = 0; q < p; ++q) run(in + q * stride, stride * p, out + q * m, m, level + 1);
    std::complex<double> terms[5], sums[5];
    for (int k = 0; k < m; ++k) {
      for (int q = 0; q < p; ++q) terms[q] = out[q * m + k] * twiddle_[(q * k * step) % kFftSize];
      for (int s = 0; s < p; ++s) {
        sums[s] = 0;
        for (int q = 0; q < p; ++q) sums[s] += terms[q] * twiddle_[(q * s * m * step) % kFftSize];
      }
      for (int s = 0; s < p; ++s) out[k + s * m] = sums[s];
    }
  }

 private:
  static constexpr int kFactors[] = {5, 5, 2, 2, 2, 2};
  std::vector<std::complex<double>> twiddle_;
};

const Fft& fft() {
  static const Fft f;
  return f;
}

const std::vector<double>& hann_window() {
  static const auto w = [] {
    std::vector<double> v(kFftSize);
    for (int n = 0; n < kFftSize; ++n) v[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kFftSize);  // periodic
    return v;
  }();
  return w;
}

// The log10 mel power of single frames: frame t covers the samples
// [t * kHopLength - kFftSize / 2, t * kHopLength + kFftSize / 2) of a signal read
// through `at`, which gives the padded signal's sample at an index.
class MelFrames {
 public:
  MelFrames(std::span<const double> filters, int n_mels)
      : filters_(filters), n_mels_(n_mels), span_of_(n_mels, {0, 0}), frame_(kFftSize), power_(kFftBins),
        spectrum_(kFftSize), mel_(n_mels) {
    // Each filter covers a few neighbouring bins: apply only those.
    for (int m = 0; m < n_mels; ++m) {
      const double* f = filters.data() + std::size_t(m) * kFftBins;
      int lo = 0, hi = kFftBins;
      while (lo < hi && f[lo] == 0.0) ++lo;
      while (hi > lo && f[hi - 1] == 0.0) --hi;
      span_of_[m] = {lo, hi};
    }
  }

  // log10 of each filter's power, floored at 1e-10, for frame t.
  template <class At>
  const std::vector<double>& log_power(const At& at, std::int64_t t) {
    // A frame of zeros has no power: leave it out of the transform.
    const auto& window = hann_window();
    bool any = false;
    for (int j = 0; j < kFftSize; ++j) {
      frame_[j] = at(t * kHopLength + j) * window[j];
      any |= frame_[j] != 0.0;
    }
    if (!any) {
      std::fill(mel_.begin(), mel_.end(), kSilence);
      return mel_;
    }
    fft().run(frame_.data(), 1, spectrum_.data());
    for (int k = 0; k < kFftBins; ++k) power_[k] = std::norm(spectrum_[k]);
    for (int m = 0; m < n_mels_; ++m) {
      const double* f = filters_.data() + std::size_t(m) * kFftBins;
      double sum = 0;
      for (int k = span_of_[m].first; k < span_of_[m].second; ++k) sum += f[k] * power_[k];
      mel_[m] = std::log10(std::max(sum, 1e-10));
    }
    return mel_;
  }

  static constexpr double kSilence = -10;  // log10 of the floor

 private:
  std::span<const double> filters_;
  int n_mels_;
  std::vector<std::pair<int, int>> span_of_;
  std::vector<double> frame_, power_;
  std::vector<std::complex<double>> spectrum_;
  std::vector<double> mel_;
};

// Clamped 8 decades below the peak and scaled.
float scaled(double log_power, double peak) { return float((std::max(log_power, peak - 8.0) + 4.0) / 4.0); }

}  // namespace

std::vector<float> two_pass_log_mel_window(std::span<const float> samples, std::span<const double> filters,
                                           int n_mels) {
  const std::size_t n = std::min<std::size_t>(samples.size(), kWindowSamples);
  constexpr int pad = kFftSize / 2;
  auto at = [&](std::int64_t i) -> double {
    i -= pad;
    if (i < 0) i = -i;
    if (i >= kWindowSamples) i = 2 * (kWindowSamples - 1) - i;
    return std::size_t(i) < n ? samples[i] : 0.0;
  };
  MelFrames frames(filters, n_mels);
  std::vector<double> mel(std::size_t(n_mels) * kWindowFrames);
  double peak = MelFrames::kSilence;
  for (int t = 0; t < kWindowFrames; ++t) {
    const auto& column = frames.log_power(at, t);
    for (int m = 0; m < n_mels; ++m) {
      mel[std::size_t(m) * kWindowFrames + t] = column[m];
      peak = std::max(peak, column[m]);
    }
  }
  std::vector<float> out(mel.size());
  for (std::size_t i = 0; i < mel.size(); ++i) out[i] = scaled(mel[i], peak);
  return out;
}

std::vector<float> two_pass_recording_frames(std::span<const float> samples, std::span<const double> filters,
                                             int n_mels, std::size_t first, std::size_t count) {
  auto sample = [&](std::int64_t i) -> double {
    i -= kFftSize / 2;
    if (i < 0) i = -i;
    return std::size_t(i) < samples.size() ? samples[std::size_t(i)] : 0.0;
  };
  MelFrames frames(filters, n_mels);
  double peak = MelFrames::kSilence;
  const auto last = std::int64_t((samples.size() + kFftSize / 2 + kHopLength - 1) / kHopLength);
  for (std::int64_t t = 0; t < last; ++t)
    for (double v : frames.log_power(sample, t)) peak = std::max(peak, v);
  std::vector<float> out(std::size_t(n_mels) * kWindowFrames, 0.0f);
  for (std::size_t t = 0; t < count; ++t) {
    const auto& column = frames.log_power(sample, std::int64_t(first + t));
    for (int m = 0; m < n_mels; ++m) out[std::size_t(m) * kWindowFrames + t] = scaled(column[m], peak);
  }
  return out;
}

}  // namespace corvane::whisper::testing
