#include "whisper/audio.hpp"

#include <soxr.h>

#include "work_pool.hpp"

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

// The spectrum of kFftSize = 400 real samples through a complex FFT of half as many points,
// 200 = 5^2 * 2^3, decimation in time without recursion: the samples are placed in the order
// the recursive split would read them, then combined level by level from the shortest
// transforms up.
class RealFft {
 public:
  static constexpr int kHalf = kFftSize / 2;

  RealFft() : order_(kHalf), twiddle_(kHalf), post_(kFftBins) {
    place(0, 1, kHalf, 0);
    for (int i = 0; i < kHalf; ++i)
      twiddle_[i] = std::complex<float>(std::polar(1.0, -2 * std::numbers::pi * i / kHalf));
    for (int k = 0; k < kFftBins; ++k)
      post_[k] = std::complex<float>(std::polar(1.0, -2 * std::numbers::pi * k / kFftSize));
    // Each level's twiddles in the order its combination reads them.
    int n = 1;
    for (int level = kLevels - 1; level >= 0; --level) {
      const int p = kFactors[level], m = n;
      n *= p;
      const int step = kHalf / n;
      Level& l = levels_[level];
      for (int k = 0; k < m; ++k)
        for (int q = 0; q < p; ++q) l.in.push_back(twiddle_[(q * k * step) % kHalf]);
      for (int s = 0; s < p; ++s)
        for (int q = 0; q < p; ++q) l.out.push_back(twiddle_[(q * s * m * step) % kHalf]);
    }
  }

  // power[k] = |X[k]|^2 for the kFftBins bins of the real frame x; `z` is scratch of kHalf.
  void power(const float* x, std::complex<float>* z, float* power) const {
    for (int i = 0; i < kHalf; ++i) {
      const int n = order_[i];
      z[i] = {x[2 * n], x[2 * n + 1]};
    }
    int n = 1;
    for (int level = kLevels - 1; level >= 0; --level) {
      const int m = n;
      n *= kFactors[level];
      if (kFactors[level] == 5) combine<5>(z, m, n, levels_[level]);
      else combine<2>(z, m, n, levels_[level]);
    }
    // The even samples' and the odd samples' spectra out of the packed one, then joined.
    for (int k = 0; k < kFftBins; ++k) {
      const std::complex<float> a = z[k % kHalf], b = std::conj(z[(kHalf - k) % kHalf]);
      const std::complex<float> even = 0.5f * (a + b), odd = std::complex<float>(0, -0.5f) * (a - b);
      power[k] = std::norm(even + post_[k] * odd);
    }
  }

 private:
  static constexpr int kFactors[] = {5, 5, 2, 2, 2};
  static constexpr int kLevels = 5;

  // A level's twiddles: by each input's k and q ([k][q]), and by each output's s and q ([s][q]).
  struct Level {
    std::vector<std::complex<float>> in, out;
  };

  // Transforms of m points into ones of n = P * m, in place.
  template <int P>
  static void combine(std::complex<float>* z, int m, int n, const Level& l) {
    std::complex<float> terms[P];
    for (int base = 0; base < kHalf; base += n)
      for (int k = 0; k < m; ++k) {
        for (int q = 0; q < P; ++q) terms[q] = z[base + q * m + k] * l.in[std::size_t(k) * P + q];
        for (int s = 0; s < P; ++s) {
          std::complex<float> sum = terms[0];
          for (int q = 1; q < P; ++q) sum += terms[q] * l.out[std::size_t(s) * P + q];
          z[base + k + s * m] = sum;
        }
      }
  }

  // The recursive split's order: sub-transform q of a length-n one reads every p-th input.
  void place(int first, int stride, int n, int level, int at = 0) {
    if (n == 1) {
      order_[at] = first;
      return;
    }
    const int p = kFactors[level], m = n / p;
    for (int q = 0; q < p; ++q) place(first + q * stride, stride * p, m, level + 1, at + q * m);
  }

  std::vector<int> order_;
  std::vector<std::complex<float>> twiddle_, post_;
  Level levels_[kLevels];
};

const RealFft& fft() {
  static const RealFft f;
  return f;
}

const std::vector<float>& hann_window() {
  static const auto w = [] {
    std::vector<float> v(kFftSize);
    for (int n = 0; n < kFftSize; ++n) v[n] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kFftSize));  // periodic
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

constexpr float kSilence = -10;  // log10 of the power floor

// The filters in single precision, each with the span of bins where it is not zero.
struct Filters {
  Filters(std::span<const double> filters, int n_mels)
      : n_mels(n_mels), weights(filters.begin(), filters.end()), spans(n_mels) {
    for (int m = 0; m < n_mels; ++m) {
      const float* f = weights.data() + std::size_t(m) * kFftBins;
      int lo = 0, hi = kFftBins;
      while (lo < hi && f[lo] == 0.0f) ++lo;
      while (hi > lo && f[hi - 1] == 0.0f) --hi;
      spans[m] = {lo, hi};
    }
  }
  int n_mels;
  std::vector<float> weights;
  std::vector<std::pair<int, int>> spans;
};

// log10 of each filter's power, floored at 1e-10, for frames [t0, t1): frame t covers the
// samples [t * kHopLength - kFftSize / 2, t * kHopLength + kFftSize / 2) of a signal read
// through `at`, which gives the padded signal's sample at an index. Value m of frame t goes
// to out[m * mel_stride + t * frame_stride].
template <class At>
void log_mel_frames(const Filters& filters, const At& at, std::int64_t t0, std::int64_t t1, float* out,
                    std::size_t mel_stride, std::size_t frame_stride) {
  const auto& window = hann_window();
  std::vector<float> frame(kFftSize), power(kFftBins);
  std::vector<std::complex<float>> scratch(RealFft::kHalf);
  for (std::int64_t t = t0; t < t1; ++t) {
    float* column = out + std::size_t(t) * frame_stride;
    // A frame of zeros has no power: leave it out of the transform.
    bool any = false;
    for (int j = 0; j < kFftSize; ++j) {
      frame[j] = at(t * kHopLength + j) * window[j];
      any |= frame[j] != 0.0f;
    }
    if (!any) {
      for (int m = 0; m < filters.n_mels; ++m) column[std::size_t(m) * mel_stride] = kSilence;
      continue;
    }
    fft().power(frame.data(), scratch.data(), power.data());
    for (int m = 0; m < filters.n_mels; ++m) {
      const float* f = filters.weights.data() + std::size_t(m) * kFftBins;
      float sum = 0;
      for (int k = filters.spans[m].first; k < filters.spans[m].second; ++k) sum += f[k] * power[k];
      column[std::size_t(m) * mel_stride] = std::log10(std::max(sum, 1e-10f));
    }
  }
}

// Every frame [0, frames) once, shared out over the engine's pool.
template <class At>
void log_mel_all(const Filters& filters, const At& at, std::int64_t frames, float* out, std::size_t mel_stride,
                 std::size_t frame_stride) {
  constexpr double kWorkPerFrame = 2e4;  // the transform and the filters, in operations
  parallel_ranges(int(frames), double(frames) * kWorkPerFrame, [&](int t0, int t1) {
    log_mel_frames(filters, at, t0, t1, out, mel_stride, frame_stride);
  }, 4);
}

// Clamped 8 decades below the peak and scaled.
float scaled(float log_power, float peak) { return (std::max(log_power, peak - 8.0f) + 4.0f) / 4.0f; }

}  // namespace

std::vector<float> log_mel_window(std::span<const float> samples, std::span<const double> filters, int n_mels) {
  const std::size_t n = std::min<std::size_t>(samples.size(), kWindowSamples);
  // The window padded with zeros to 30 s, then reflected by half a frame at each end.
  constexpr int pad = kFftSize / 2;
  auto at = [&](std::int64_t i) -> float {
    i -= pad;
    if (i < 0) i = -i;
    if (i >= kWindowSamples) i = 2 * (kWindowSamples - 1) - i;
    return std::size_t(i) < n ? samples[i] : 0.0f;
  };
  // The frames from `computed` on read only the zeros after the samples (frame t reads the
  // padded signal's [t * kHopLength - pad, t * kHopLength + pad), reflected at 30 s, where the
  // last frame's reads come back to kWindowSamples + kHopLength - 1 - pad at the lowest): each
  // is the silence a frame of zeros gives, not computed.
  const std::size_t reflected_back_to = kWindowSamples + kHopLength - 1 - pad;
  const int computed = n > reflected_back_to ? kWindowFrames
                                             : int(std::min<std::size_t>(kWindowFrames, (n + pad + kHopLength - 1) / kHopLength));
  std::vector<float> mel(std::size_t(n_mels) * kWindowFrames);
  log_mel_all(Filters(filters, n_mels), at, computed, mel.data(), kWindowFrames, 1);
  // Folded in this order a NaN value (a damaged sample) never becomes the peak; the silence
  // is never above it.
  float peak = kSilence;
  for (int m = 0; m < n_mels; ++m)
    for (int t = 0; t < computed; ++t) peak = std::max(peak, mel[std::size_t(m) * kWindowFrames + t]);
  for (int m = 0; m < n_mels; ++m) {
    float* row = mel.data() + std::size_t(m) * kWindowFrames;
    for (int t = 0; t < computed; ++t) row[t] = scaled(row[t], peak);
    std::fill(row + computed, row + kWindowFrames, scaled(kSilence, peak));
  }
  return mel;
}

LogMelRecording::LogMelRecording(std::span<const float> samples, std::span<const double> filters, int n_mels)
    : samples_(samples), n_mels_(n_mels) {
  // Every frame that holds a sample of the recording, the last ones included; the frames
  // after them are silence.
  frames_ = std::size_t((samples.size() + kFftSize / 2 + kHopLength - 1) / kHopLength);
  log_mel_.resize(frames_ * std::size_t(n_mels));
  log_mel_all(Filters(filters, n_mels), [this](std::int64_t i) { return sample(i); }, std::int64_t(frames_),
              log_mel_.data(), 1, std::size_t(n_mels));
  for (float v : log_mel_) peak_ = std::max(peak_, v);
}

std::size_t content_frames(std::size_t samples) { return samples / kHopLength; }

std::size_t windows_of_samples(std::size_t samples) {
  return (content_frames(samples) + kWindowFrames - 1) / kWindowFrames;
}

float LogMelRecording::sample(std::int64_t i) const {
  // Reflected by half a frame at the recording's start; silence after its end.
  i -= kFftSize / 2;
  if (i < 0) i = -i;
  return std::size_t(i) < samples_.size() ? samples_[std::size_t(i)] : 0.0f;
}

std::vector<float> LogMelRecording::frames(std::size_t first, std::size_t count) const {
  std::vector<float> out(std::size_t(n_mels_) * kWindowFrames, 0.0f);
  for (std::size_t t = 0; t < count; ++t) {
    const std::size_t frame = first + t;
    const float* column = frame < frames_ ? log_mel_.data() + frame * std::size_t(n_mels_) : nullptr;
    for (int m = 0; m < n_mels_; ++m)
      out[std::size_t(m) * kWindowFrames + t] = scaled(column ? column[m] : kSilence, peak_);
  }
  return out;
}

std::vector<float> LogMelRecording::window(std::size_t k) const {
  const std::size_t first = k * kWindowFrames, content = content_frames();
  return frames(first, first < content ? std::min<std::size_t>(kWindowFrames, content - first) : 0);
}

std::vector<float> LogMelRecording::frames_from(std::size_t first) const { return frames(first, kWindowFrames); }

}  // namespace corvane::whisper
