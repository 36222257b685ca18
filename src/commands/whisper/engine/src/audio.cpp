#include "whisper/audio.hpp"

#include <soxr.h>

#include <algorithm>
#include <complex>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace corvane::whisper {
namespace {

double hz_to_mel(double hz) {
  constexpr double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
  static const double logstep = std::log(6.4) / 27.0;
  return hz < min_log_hz ? hz / f_sp : min_log_mel + std::log(hz / min_log_hz) / logstep;
}

double mel_to_hz(double mel) {
  constexpr double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
  static const double logstep = std::log(6.4) / 27.0;
  return mel < min_log_mel ? mel * f_sp : min_log_hz * std::exp(logstep * (mel - min_log_mel));
}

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

}  // namespace

std::expected<std::vector<float>, std::string> resample_to_16k(std::span<const float> in, std::uint32_t rate) {
  if (rate == 0) return std::unexpected("sample rate 0 Hz is not a valid rate");
  if (rate == kSampleRate || in.empty()) return std::vector<float>(in.begin(), in.end());
  const double ratio = double(kSampleRate) / rate;
  std::vector<float> out(std::size_t(std::ceil(in.size() * ratio)) + 16);
  std::size_t done = 0;
  auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  auto quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = soxr_oneshot(rate, kSampleRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done,
                                  &io, &quality, nullptr);
  if (err) return std::unexpected(fmt::format("resampling from {} Hz failed: {}", rate, err));
  out.resize(done);
  return out;
}

std::vector<double> mel_filter_bank(int n_mels) {
  std::vector<double> fft_hz(kFftBins), points(n_mels + 2), filters(std::size_t(n_mels) * kFftBins, 0.0);
  for (int k = 0; k < kFftBins; ++k) fft_hz[k] = double(k) * kSampleRate / kFftSize;
  const double top = hz_to_mel(kSampleRate / 2.0);
  for (int i = 0; i < n_mels + 2; ++i) points[i] = mel_to_hz(top * i / (n_mels + 1));
  for (int m = 0; m < n_mels; ++m) {
    const double lo = points[m], mid = points[m + 1], hi = points[m + 2], norm = 2.0 / (hi - lo);
    for (int k = 0; k < kFftBins; ++k) {
      double rise = (fft_hz[k] - lo) / (mid - lo), fall = (hi - fft_hz[k]) / (hi - mid);
      filters[std::size_t(m) * kFftBins + k] = std::max(0.0, std::min(rise, fall)) * norm;
    }
  }
  return filters;
}

int frames_of_samples(std::size_t samples) {
  return int(std::min<std::size_t>(kWindowFrames, (samples + kHopLength - 1) / kHopLength));
}

namespace {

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

std::vector<float> log_mel_window(std::span<const float> samples, std::span<const double> filters, int n_mels) {
  const std::size_t n = std::min<std::size_t>(samples.size(), kWindowSamples);
  // The window padded with zeros to 30 s, then reflected by half a frame at each end.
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

LogMelRecording::LogMelRecording(std::span<const float> samples, std::span<const double> filters, int n_mels)
    : samples_(samples), filters_(filters), n_mels_(n_mels) {
  // Every frame that holds a sample of the recording, the last ones included.
  MelFrames frames(filters, n_mels);
  const auto last = std::int64_t((samples.size() + kFftSize / 2 + kHopLength - 1) / kHopLength);
  for (std::int64_t t = 0; t < last; ++t)
    for (double v : frames.log_power([this](std::int64_t i) { return sample(i); }, t)) peak_ = std::max(peak_, v);
}

std::size_t content_frames(std::size_t samples) { return samples / kHopLength; }

std::size_t windows_of_samples(std::size_t samples) {
  return (content_frames(samples) + kWindowFrames - 1) / kWindowFrames;
}

double LogMelRecording::sample(std::int64_t i) const {
  // Reflected by half a frame at the recording's start; silence after its end.
  i -= kFftSize / 2;
  if (i < 0) i = -i;
  return std::size_t(i) < samples_.size() ? samples_[std::size_t(i)] : 0.0;
}

std::vector<float> LogMelRecording::frames(std::size_t first, std::size_t count) const {
  MelFrames frames(filters_, n_mels_);
  std::vector<float> out(std::size_t(n_mels_) * kWindowFrames, 0.0f);
  for (std::size_t t = 0; t < count; ++t) {
    const auto& column = frames.log_power([this](std::int64_t i) { return sample(i); }, std::int64_t(first + t));
    for (int m = 0; m < n_mels_; ++m) out[std::size_t(m) * kWindowFrames + t] = scaled(column[m], peak_);
  }
  return out;
}

std::vector<float> LogMelRecording::window(std::size_t k) const {
  const std::size_t first = k * kWindowFrames, content = content_frames();
  return frames(first, first < content ? std::min<std::size_t>(kWindowFrames, content - first) : 0);
}

std::vector<float> LogMelRecording::frames_from(std::size_t first) const { return frames(first, kWindowFrames); }

}  // namespace corvane::whisper
