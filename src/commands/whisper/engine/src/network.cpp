#include "whisper/network.hpp"

#include "work_pool.hpp"

#include <cblas.h>
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <mutex>
#include <stdexcept>

namespace corvane::whisper {
namespace {

constexpr float kNormEps = 1e-5f;

using Clock = std::chrono::steady_clock;
using Kind = EncoderProfile::Kind;

// The profile of the encoder running on this thread, if one was asked for.
thread_local EncoderProfile* t_profile = nullptr;

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Adds its scope's wall and CPU time and `flops` to one kind of the active profile.
class Timed {
 public:
  Timed(Kind kind, double flops) : profile_(t_profile), kind_(kind) {
    if (!profile_) return;
    profile_->flops[kind] += flops;
    start_ = Clock::now();
    cpu_start_ = process_cpu_seconds();
  }
  ~Timed() {
    if (!profile_) return;
    profile_->seconds[kind_] += std::chrono::duration<double>(Clock::now() - start_).count();
    profile_->cpu_seconds[kind_] += process_cpu_seconds() - cpu_start_;
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  EncoderProfile* profile_;
  Kind kind_;
  Clock::time_point start_;
  double cpu_start_ = 0;
};

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// For one parallel call whose tasks each run several steps: its wall and CPU time are
// charged to the steps' kinds in proportion to the wall and CPU time the tasks spent in each.
template <int N>
class StepTimes {
 public:
  StepTimes() : profile_(t_profile), start_(Clock::now()), cpu_start_(profile_ ? process_cpu_seconds() : 0) {}

  // One task's stopwatch: mark(i) charges the time since the previous mark to step i.
  class Task {
   public:
    explicit Task(StepTimes& owner) : owner_(owner) {
      if (!owner_.profile_) return;
      lap_ = Clock::now();
      cpu_lap_ = thread_cpu_seconds();
    }
    void mark(int step) {
      if (!owner_.profile_) return;
      const auto now = Clock::now();
      const double cpu = thread_cpu_seconds();
      wall_[step] += std::chrono::duration<double>(now - lap_).count();
      cpu_[step] += cpu - cpu_lap_;
      lap_ = now;
      cpu_lap_ = cpu;
    }
    ~Task() {
      if (!owner_.profile_) return;
      std::lock_guard lock(owner_.mutex_);
      for (int i = 0; i < N; ++i) {
        owner_.wall_[i] += wall_[i];
        owner_.cpu_[i] += cpu_[i];
      }
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

   private:
    StepTimes& owner_;
    std::array<double, N> wall_{}, cpu_{};
    Clock::time_point lap_;
    double cpu_lap_ = 0;
  };

  // After the parallel call.
  void charge(const std::array<Kind, N>& kinds, const std::array<double, N>& flops) {
    if (!profile_) return;
    const double wall = std::chrono::duration<double>(Clock::now() - start_).count();
    const double cpu = process_cpu_seconds() - cpu_start_;
    double wall_sum = 0, cpu_sum = 0;
    for (int i = 0; i < N; ++i) wall_sum += wall_[i], cpu_sum += cpu_[i];
    for (int i = 0; i < N; ++i) {
      profile_->seconds[kinds[i]] += wall_sum > 0 ? wall * wall_[i] / wall_sum : wall / N;
      profile_->cpu_seconds[kinds[i]] += cpu_sum > 0 ? cpu * cpu_[i] / cpu_sum : cpu / N;
      profile_->flops[kinds[i]] += flops[i];
    }
  }

 private:
  EncoderProfile* profile_;
  Clock::time_point start_;
  double cpu_start_;
  std::mutex mutex_;
  std::array<double, N> wall_{}, cpu_{};
};

// Eight floats as one value: the compiler maps the arithmetic onto the vector unit of the
// target each kernel below is built for (two SSE registers, or one AVX one). The helpers
// taking them are always inlined, so no call passes one (the ABI warning about passing them
// without AVX does not apply).
#pragma GCC diagnostic ignored "-Wpsabi"
using f32x8 = float __attribute__((vector_size(32), aligned(4)));
using i32x8 = std::int32_t __attribute__((vector_size(32), aligned(4)));

[[gnu::always_inline]] inline f32x8 load8(const float* p) {
  f32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store8(float* p, f32x8 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline f32x8 splat(float c) { return f32x8{} + c; }

// exp and erf without libm calls, on eight lanes at once (Cephes polynomial for exp,
// Abramowitz-Stegun 7.1.26 for erf; both within a few float ulps of the exact values).
[[gnu::always_inline]] inline f32x8 fast_exp(f32x8 x) {
  x = x < -87.0f ? splat(-87.0f) : x;
  x = x > 88.0f ? splat(88.0f) : x;
  const f32x8 n = (x * 1.44269504f + 12582912.0f) - 12582912.0f;  // round to nearest
  const f32x8 r = x - n * 0.693359375f + n * 2.12194440e-4f;
  f32x8 p = splat(1.9875691500e-4f);
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const f32x8 y = p * r * r + r + 1.0f;
  return y * std::bit_cast<f32x8>((__builtin_convertvector(n, i32x8) + 127) << 23);
}

[[gnu::always_inline]] inline f32x8 fast_erf(f32x8 x) {
  constexpr std::int32_t kSign = std::int32_t(0x80000000u);
  const i32x8 bits = std::bit_cast<i32x8>(x);
  const f32x8 a = std::bit_cast<f32x8>(bits & ~kSign);
  const f32x8 t = 1.0f / (1.0f + 0.3275911f * a);
  const f32x8 poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
  const f32x8 e = 1.0f - poly * fast_exp(-a * a);
  return std::bit_cast<f32x8>((std::bit_cast<i32x8>(e) & ~kSign) | (bits & kSign));  // copysign(e, x)
}

[[gnu::always_inline]] inline f32x8 gelu8(f32x8 x) { return 0.5f * x * (1.0f + fast_erf(x * float(M_SQRT1_2))); }

// x[i] = f(x[i]) for i < n, eight at a time; the last few through a padded copy.
template <class F>
[[gnu::always_inline]] inline void map8(float* x, std::size_t n, F f) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) store8(x + i, f(load8(x + i)));
  if (i == n) return;
  float tail[8] = {};
  std::memcpy(tail, x + i, (n - i) * sizeof(float));
  store8(tail, f(load8(tail)));
  std::memcpy(x + i, tail, (n - i) * sizeof(float));
}

// The softmax of a row of scores but for the division: s[j] = exp(s[j] - max) for the first
// `visible` and 0 for the rest; returns what the row must still be multiplied by.
[[gnu::always_inline]] inline float softmax_row_body(float* s, int visible, int total) {
  float peak = s[0];
  int j = 0;
  if (visible >= 8) {
    f32x8 top = load8(s);
    for (j = 8; j + 8 <= visible; j += 8) {
      const f32x8 v = load8(s + j);
      top = v > top ? v : top;
    }
    for (int l = 0; l < 8; ++l) peak = std::max(peak, top[l]);
  }
  for (; j < visible; ++j) peak = std::max(peak, s[j]);
  f32x8 sums{};
  j = 0;
  for (; j + 8 <= visible; j += 8) {
    const f32x8 e = fast_exp(load8(s + j) - peak);
    store8(s + j, e);
    sums += e;
  }
  float sum = 0;
  for (int l = 0; l < 8; ++l) sum += sums[l];
  if (j < visible) {
    float tail[8] = {};
    std::memcpy(tail, s + j, std::size_t(visible - j) * sizeof(float));
    store8(tail, fast_exp(load8(tail) - peak));
    for (int l = 0; l < visible - j; ++l) sum += s[j + l] = tail[l];
  }
  for (j = visible; j < total; ++j) s[j] = 0.0f;
  return 1.0f / sum;
}

// The kernels built twice: for AVX2 with FMA, taken where the CPU has both, and for the
// baseline x86-64 (SSE2).
__attribute__((target("avx2,fma"))) float softmax_row_fma(float* s, int visible, int total) {
  return softmax_row_body(s, visible, total);
}
__attribute__((target("avx2,fma"))) void gelu_range_fma(float* x, std::size_t n) { map8(x, n, gelu8); }
float softmax_row_sse(float* s, int visible, int total) { return softmax_row_body(s, visible, total); }
void gelu_range_sse(float* x, std::size_t n) { map8(x, n, gelu8); }

std::atomic<bool> g_portable{false};

// Asked through cpuid: the compilers' own feature builtins do not know the same
// names (clang 16 has no "f16c").
struct CpuFeatures {
  bool avx2_fma = false;
  bool f16c = false;
};

CpuFeatures cpu_features() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return {};
  bool fma = c & bit_FMA, f16c = c & bit_F16C;
  // The 256-bit registers are usable only where the OS saves them (XCR0 bits 1 and 2).
  bool ymm = false;
  if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymm = (lo & 6) == 6;
  }
  bool avx2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
  return {ymm && avx2 && fma, ymm && f16c};
}

const CpuFeatures& cpu() {
  static const CpuFeatures features = cpu_features();
  return features;
}

bool has_avx2_fma() { return cpu().avx2_fma && !g_portable.load(std::memory_order_relaxed); }

bool has_f16c() { return cpu().f16c && has_avx2_fma(); }

[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline __m256 widen(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// y[i][j] = x[i] . w[j] for i < n and j in [c0, c1) (row stride m), W [m][k] in F16 widened
// as it is read. Each weight row is read once for all n inputs, which stay in L1.
__attribute__((target("avx2,fma,f16c"))) void matmul_nt16_fma(const float* x, int n, int k,
                                                               const std::uint16_t* w, int m, int c0, int c1,
                                                               float* y) {
  for (int j = c0; j < c1; ++j) {
    const std::uint16_t* r = w + std::size_t(j) * k;
    for (int i = 0; i < n; ++i) {
      const float* xi = x + std::size_t(i) * k;
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      int c = 0;
      for (; c + 32 <= k; c += 32) {
        a0 = _mm256_fmadd_ps(widen(r + c), _mm256_loadu_ps(xi + c), a0);
        a1 = _mm256_fmadd_ps(widen(r + c + 8), _mm256_loadu_ps(xi + c + 8), a1);
        a2 = _mm256_fmadd_ps(widen(r + c + 16), _mm256_loadu_ps(xi + c + 16), a2);
        a3 = _mm256_fmadd_ps(widen(r + c + 24), _mm256_loadu_ps(xi + c + 24), a3);
      }
      for (; c + 8 <= k; c += 8) a0 = _mm256_fmadd_ps(widen(r + c), _mm256_loadu_ps(xi + c), a0);
      const __m256 a = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
      __m128 q = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
      q = _mm_add_ps(q, _mm_movehl_ps(q, q));
      q = _mm_add_ss(q, _mm_movehdup_ps(q));
      float sum = _mm_cvtss_f32(q);
      for (; c < k; ++c) sum += _cvtsh_ss(r[c]) * xi[c];
      y[std::size_t(i) * m + j] = sum;
    }
  }
}

// n floats to their nearest halves.
__attribute__((target("avx2,fma,f16c"))) void to_halves_f16c(const float* x, std::size_t n, std::uint16_t* h) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  for (; i < n; ++i) h[i] = float_to_half(x[i]);
}

// One head of one query over `visible` keys and values held in F16 (rows d apart, hd wide):
// o = softmax(q . k) v, with `scores` as scratch.
__attribute__((target("avx2,fma,f16c"))) void attend_head16_fma(const float* q, const std::uint16_t* k,
                                                                  const std::uint16_t* v, int visible, int d, int hd,
                                                                  float* scores, float* o) {
  for (int j = 0; j < visible; ++j) {
    const std::uint16_t* r = k + std::size_t(j) * d;
    __m256 a = _mm256_setzero_ps();
    int c = 0;
    for (; c + 8 <= hd; c += 8) a = _mm256_fmadd_ps(widen(r + c), _mm256_loadu_ps(q + c), a);
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    float sum = _mm_cvtss_f32(s);
    for (; c < hd; ++c) sum += _cvtsh_ss(r[c]) * q[c];
    scores[j] = sum;
  }
  const float scale = softmax_row_fma(scores, visible, visible);
  for (int c = 0; c < hd; ++c) o[c] = 0;
  for (int j = 0; j < visible; ++j) {
    const std::uint16_t* r = v + std::size_t(j) * d;
    const __m256 w = _mm256_set1_ps(scores[j] * scale);
    int c = 0;
    for (; c + 8 <= hd; c += 8) _mm256_storeu_ps(o + c, _mm256_fmadd_ps(widen(r + c), w, _mm256_loadu_ps(o + c)));
    for (; c < hd; ++c) o[c] += _cvtsh_ss(r[c]) * scores[j] * scale;
  }
}

void attend_head16_portable(const float* q, const std::uint16_t* k, const std::uint16_t* v, int visible, int d,
                            int hd, float* scores, float* o) {
  for (int j = 0; j < visible; ++j) {
    const std::uint16_t* r = k + std::size_t(j) * d;
    float sum = 0;
    for (int c = 0; c < hd; ++c) sum += half_to_float(r[c]) * q[c];
    scores[j] = sum;
  }
  const float scale = softmax_row_sse(scores, visible, visible);
  for (int c = 0; c < hd; ++c) o[c] = 0;
  for (int j = 0; j < visible; ++j) {
    const std::uint16_t* r = v + std::size_t(j) * d;
    const float w = scores[j] * scale;
    for (int c = 0; c < hd; ++c) o[c] += half_to_float(r[c]) * w;
  }
}

void matmul_nt16_portable(const float* x, int n, int k, const std::uint16_t* w, int m, int c0, int c1, float* y) {
  std::vector<float> row(static_cast<std::size_t>(k));
  for (int j = c0; j < c1; ++j) {
    const std::uint16_t* r = w + std::size_t(j) * k;
    for (int c = 0; c < k; ++c) row[c] = half_to_float(r[c]);
    for (int i = 0; i < n; ++i) {
      const float* xi = x + std::size_t(i) * k;
      float sum = 0;
      for (int c = 0; c < k; ++c) sum += row[c] * xi[c];
      y[std::size_t(i) * m + j] = sum;
    }
  }
}

void matmul_nt16(const float* x, int n, int k, const std::uint16_t* w, int m, int c0, int c1, float* y) {
  has_f16c() ? matmul_nt16_fma(x, n, k, w, m, c0, c1, y) : matmul_nt16_portable(x, n, k, w, m, c0, c1, y);
}

void to_halves(const float* x, std::size_t n, std::uint16_t* h) {
  if (has_f16c()) return to_halves_f16c(x, n, h);
  for (std::size_t i = 0; i < n; ++i) h[i] = float_to_half(x[i]);
}

float softmax_row_unscaled(float* s, int visible, int total) {
  return has_avx2_fma() ? softmax_row_fma(s, visible, total) : softmax_row_sse(s, visible, total);
}
void gelu_range(float* x, std::size_t n) { has_avx2_fma() ? gelu_range_fma(x, n) : gelu_range_sse(x, n); }

// What a product does to each block of its output while the block is still in cache: the
// bias, then the scale, then GELU. `kind` is the product's in a profile.
struct After {
  const float* bias = nullptr;
  float scale = 1.0f;
  bool gelu = false;
  Kind kind = EncoderProfile::other;
};

// Applies `a` to columns [c0, c1) of `rows` rows of y (row stride m). Step 0 of `task` is the
// product with the bias and scale, step 1 GELU.
void finish(float* y, int rows, int m, int c0, int c1, const After& a, StepTimes<2>::Task& task) {
  for (int i = 0; i < rows; ++i) {
    float* r = y + std::size_t(i) * m;
    if (a.bias)
      for (int j = c0; j < c1; ++j) r[j] += a.bias[j];
    if (a.scale != 1.0f)
      for (int j = c0; j < c1; ++j) r[j] *= a.scale;
  }
  task.mark(0);
  if (!a.gelu) return;
  for (int i = 0; i < rows; ++i) gelu_range(y + std::size_t(i) * m + c0, std::size_t(c1 - c0));
  task.mark(1);
}

constexpr double kReadWeight = 8;

// y[n][m] = x[n][k] * W^T for W [m][k], then `after`: split by rows of x when there are many,
// else by rows of W (the decoder's one-token steps), read from its F16 copy `w16` if any.
void matmul_nt(const float* x, int n, int k, const float* w, int m, float* y, const After& after = {},
               const std::uint16_t* w16 = nullptr) {
  const double work = double(n) * m * k;
  StepTimes<2> times;
  if (w16 && n < 32) {
    // Bound by reading W, not by arithmetic: even a 512 x 512 matrix is worth both cores'
    // memory bandwidth, so weigh the work by the bytes read.
    parallel_ranges(m, work * kReadWeight, [&](int c0, int c1) {
      StepTimes<2>::Task task(times);
      matmul_nt16(x, n, k, w16, m, c0, c1, y);
      finish(y, n, m, c0, c1, after, task);
    });
  } else if (n >= 32) {
    parallel_ranges(n, work, [&](int r0, int r1) {
      StepTimes<2>::Task task(times);
      float* out = y + std::size_t(r0) * m;
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, r1 - r0, m, k, 1.0f, x + std::size_t(r0) * k, k, w, k,
                  0.0f, out, m);
      finish(out, r1 - r0, m, 0, m, after, task);
    });
  } else {
    parallel_ranges(m, work, [&](int c0, int c1) {
      StepTimes<2>::Task task(times);
      if (n == 1)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, c1 - c0, k, 1.0f, w + std::size_t(c0) * k, k, x, 1, 0.0f, y + c0, 1);
      else
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, c1 - c0, k, 1.0f, x, k, w + std::size_t(c0) * k, k,
                    0.0f, y + c0, m);
      finish(y, n, m, c0, c1, after, task);
    });
  }
  times.charge({after.kind, EncoderProfile::gelu}, {2 * work, 0});
}

// y[n][out] = x[n][in] * W^T + b, then the rest of `after` (its bias is the layer's).
void linear(const Linear& l, const float* x, int n, float* y, After after = {}) {
  after.bias = l.b;
  matmul_nt(x, n, l.in, l.w, l.out, y, after, l.w16);
}

void layer_norm(const Norm& nrm, const float* x, int n, float* y) {
  const int d = nrm.d;
  parallel_ranges(n, 8.0 * n * d, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      const float* r = x + std::size_t(i) * d;
      double mean = 0, var = 0;
      for (int j = 0; j < d; ++j) mean += r[j];
      mean /= d;
      for (int j = 0; j < d; ++j) var += (r[j] - mean) * (r[j] - mean);
      var /= d;
      const float inv = float(1.0 / std::sqrt(var + kNormEps));
      float* o = y + std::size_t(i) * d;
      for (int j = 0; j < d; ++j) o[j] = float(r[j] - mean) * inv * nrm.g[j] + nrm.b[j];
    }
  });
}


// A buffer whose every element is written before it is read: not zeroed first (megabytes
// a layer in the encoder).
std::unique_ptr<float[]> scratch(std::size_t n) { return std::make_unique_for_overwrite<float[]>(n); }

void add(float* x, const float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

// Multi-head attention of nq queries over nk keys; q is already scaled. Rows of q, k, v and
// out are d wide. With `causal`, query i sees keys up to index (nk - nq + i).
void attend(const float* q, const float* k, const float* v, int nq, int nk, int d, int heads, bool causal,
            float* out) {
  const int hd = d / heads;
  // One task is a block of query rows of one head: its scores (under a megabyte) stay in
  // cache from the first product through the softmax to the second, and the many blocks are
  // shared out as the cores come free. The softmax's division is left to the product's output
  // (hd values a row instead of nk).
  constexpr int kRows = 128, kFewRows = 4;
  const int blocks = (nq + kRows - 1) / kRows;
  StepTimes<3> times;
  parallel_ranges(
      heads * blocks, 2.0 * nq * nk * d,
      [&](int t0, int t1) {
        StepTimes<3>::Task task(times);
        auto scores = scratch(std::size_t(std::min(nq, kRows)) * nk);
        float scale[kRows];
        for (int t = t0; t < t1; ++t) {
          const int h = t / blocks, i0 = t % blocks * kRows, rows = std::min(kRows, nq - i0);
          const std::size_t first = std::size_t(i0) * d + h * hd;
          // A decoder step's few queries: matrix-vector products, as sgemm would copy (pack)
          // the whole of K and V for a single row.
          const bool few = rows <= kFewRows;
          if (few)
            for (int i = 0; i < rows; ++i)
              cblas_sgemv(CblasRowMajor, CblasNoTrans, nk, hd, 1.0f, k + h * hd, d, q + first + std::size_t(i) * d, 1,
                          0.0f, scores.get() + std::size_t(i) * nk, 1);
          else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, nk, hd, 1.0f, q + first, d, k + h * hd, d,
                        0.0f, scores.get(), nk);
          task.mark(0);
          for (int i = 0; i < rows; ++i)
            scale[i] = softmax_row_unscaled(scores.get() + std::size_t(i) * nk, causal ? nk - nq + i0 + i + 1 : nk, nk);
          task.mark(1);
          if (few)
            for (int i = 0; i < rows; ++i)
              cblas_sgemv(CblasRowMajor, CblasTrans, nk, hd, 1.0f, v + h * hd, d, scores.get() + std::size_t(i) * nk, 1,
                          0.0f, out + first + std::size_t(i) * d, 1);
          else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, hd, nk, 1.0f, scores.get(), nk, v + h * hd,
                        d, 0.0f, out + first, d);
          for (int i = 0; i < rows; ++i) {
            float* o = out + first + std::size_t(i) * d;
            for (int c = 0; c < hd; ++c) o[c] *= scale[i];
          }
          task.mark(2);
        }
      },
      4);
  times.charge({EncoderProfile::attention_scores, EncoderProfile::softmax, EncoderProfile::attention_values},
               {2.0 * nq * nk * d, 0, 2.0 * nq * nk * d});
}

// The same for a decoder step's few queries over keys and values held in F16, one task a
// head: bound by reading the keys and values, half the bytes of F32 ones.
void attend_halves(const float* q, const std::uint16_t* k, const std::uint16_t* v, int nq, int nk, int d, int heads,
                   bool causal, float* out) {
  const int hd = d / heads;
  const bool fast = has_f16c();
  parallel_ranges(heads, 2.0 * nq * nk * d * kReadWeight, [&](int h0, int h1) {
    auto scores = scratch(std::size_t(nk));
    for (int h = h0; h < h1; ++h)
      for (int i = 0; i < nq; ++i) {
        const int visible = causal ? nk - nq + i + 1 : nk;
        const float* qi = q + std::size_t(i) * d + h * hd;
        float* o = out + std::size_t(i) * d + h * hd;
        (fast ? attend_head16_fma : attend_head16_portable)(qi, k + h * hd, v + h * hd, visible, d, hd, scores.get(), o);
      }
  });
}

// Convolution with kernel 3, padding 1: input element (t, c) is in[t * ts + c * cs].
std::vector<float> conv3(const Linear& l, const float* in, std::size_t ts, std::size_t cs, int t_in, int stride,
                         Kind kind) {
  const int c_in = l.in / 3, t_out = (t_in - 1) / stride + 1;
  std::vector<float> cols(std::size_t(t_out) * l.in), out(std::size_t(t_out) * l.out);
  {
    Timed timed(kind, 0);
    parallel_ranges(t_out, double(cols.size()), [&](int t0, int t1) {
      for (int t = t0; t < t1; ++t)
        for (int c = 0; c < c_in; ++c)
          for (int k = 0; k < 3; ++k) {
            const int src = t * stride + k - 1;
            cols[std::size_t(t) * l.in + c * 3 + k] = src >= 0 && src < t_in ? in[src * ts + c * cs] : 0.0f;
          }
    });
  }
  linear(l, cols.data(), t_out, out.data(), {.gelu = true, .kind = kind});
  return out;
}

void self_attention_block(const Attention& a, const float* h, int n, int d, int heads, float* out) {
  const std::size_t size = std::size_t(n) * d;
  auto q = scratch(size), k = scratch(size), v = scratch(size), o = scratch(size);
  const After projection{.kind = EncoderProfile::projections};
  linear(a.q, h, n, q.get(), {.scale = 1.0f / std::sqrt(float(d / heads)), .kind = projection.kind});
  linear(a.k, h, n, k.get(), projection);
  linear(a.v, h, n, v.get(), projection);
  attend(q.get(), k.get(), v.get(), n, n, d, heads, false, o.get());
  linear(a.o, o.get(), n, out, projection);
}

// x += fc2(gelu(fc1(norm(x)))), for encoder and decoder layers alike.
template <class Layer>
void mlp_block(const Layer& l, float* x, int n, int d) {
  const Norm& norm = l.mlp_norm;
  const Linear& fc1 = l.fc1;
  const Linear& fc2 = l.fc2;
  const std::size_t size = std::size_t(n) * d;
  auto h = scratch(size), mid = scratch(std::size_t(n) * fc1.out), out = scratch(size);
  {
    Timed timed(EncoderProfile::layer_norm, 0);
    layer_norm(norm, x, n, h.get());
  }
  linear(fc1, h.get(), n, mid.get(), {.gelu = true, .kind = EncoderProfile::mlp});
  linear(fc2, mid.get(), n, out.get(), {.kind = EncoderProfile::mlp});
  Timed timed(EncoderProfile::other, 0);
  add(x, out.get(), size);
}

// --- binding the checkpoint ---

class Binder {
 public:
  Binder(const SafetensorsFile& f, Weights& w) : f_(f), w_(w) {}

  std::string error;

  const TensorView* find(const std::string& name) const {
    const TensorView* t = f_.find("model." + name);
    return t ? t : f_.find(name);
  }

  const float* get(const std::string& name, std::vector<std::size_t> shape) {
    if (!error.empty()) return nullptr;
    const TensorView* t = find(name);
    if (!t) {
      error = fmt::format("the weights file lacks tensor {}", name);
      return nullptr;
    }
    if (t->shape != shape) {
      error = fmt::format("tensor {} has shape [{}] where the configuration needs [{}]", name,
                          fmt::join(t->shape, ", "), fmt::join(shape, ", "));
      return nullptr;
    }
    return data(*t);
  }

  const float* data(const TensorView& t) {
    const std::size_t n = t.element_count();
    if (t.dtype == DType::F32 && reinterpret_cast<std::uintptr_t>(t.bytes.data()) % alignof(float) == 0)
      return reinterpret_cast<const float*>(t.bytes.data());
    auto buf = std::make_unique<float[]>(n);
    const std::byte* p = t.bytes.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (t.dtype == DType::F32) {
        std::memcpy(&buf[i], p + 4 * i, 4);
      } else {
        std::uint16_t h;
        std::memcpy(&h, p + 2 * i, 2);
        buf[i] = t.dtype == DType::F16 ? half_to_float(h) : bfloat16_to_float(h);
      }
    }
    w_.converted.push_back(std::move(buf));
    return w_.converted.back().get();
  }

  // The tensor's F16 values (after get() has checked it and bound `widened`): the file's own
  // where it stores them so, else rounded once from the floats.
  const std::uint16_t* halves(const std::string& name, const float* widened) {
    const TensorView* t = find(name);
    if (!error.empty() || !t || !widened) return nullptr;
    if (t->dtype == DType::F16 && reinterpret_cast<std::uintptr_t>(t->bytes.data()) % alignof(std::uint16_t) == 0)
      return reinterpret_cast<const std::uint16_t*>(t->bytes.data());
    const std::size_t n = t->element_count();
    auto buf = std::make_unique<std::uint16_t[]>(n);
    to_halves(widened, n, buf.get());
    w_.converted16.push_back(std::move(buf));
    return w_.converted16.back().get();
  }

  // Linears bound while this is set keep F16 values too.
  bool keep_halves = false;

  Linear linear(const std::string& name, int out, int in, bool bias = true) {
    Linear l{get(name + ".weight", {std::size_t(out), std::size_t(in)}), nullptr, out, in};
    if (bias) l.b = get(name + ".bias", {std::size_t(out)});
    if (keep_halves) l.w16 = halves(name + ".weight", l.w);
    return l;
  }
  Linear conv(const std::string& name, int out, int in) {
    Linear l{get(name + ".weight", {std::size_t(out), std::size_t(in), 3}), nullptr, out, in * 3};
    l.b = get(name + ".bias", {std::size_t(out)});
    return l;
  }
  Norm norm(const std::string& name, int d) {
    return {get(name + ".weight", {std::size_t(d)}), get(name + ".bias", {std::size_t(d)}), d};
  }
  Attention attention(const std::string& name, int d) {
    return {linear(name + ".q_proj", d, d), linear(name + ".k_proj", d, d, false), linear(name + ".v_proj", d, d),
            linear(name + ".out_proj", d, d)};
  }

 private:
  const SafetensorsFile& f_;
  Weights& w_;
};

}  // namespace

std::expected<Config, std::string> parse_config(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected("config.json is not a JSON object");
  Config c;
  struct Field {
    const char* key;
    int* slot;
    int lo, hi;
  };
  const Field fields[] = {
      {"d_model", &c.d_model, 1, 8192},
      {"encoder_layers", &c.encoder_layers, 1, 128},
      {"encoder_attention_heads", &c.encoder_heads, 1, 256},
      {"encoder_ffn_dim", &c.encoder_ffn, 1, 65536},
      {"decoder_layers", &c.decoder_layers, 1, 128},
      {"decoder_attention_heads", &c.decoder_heads, 1, 256},
      {"decoder_ffn_dim", &c.decoder_ffn, 1, 65536},
      {"num_mel_bins", &c.n_mels, 1, 512},
      {"vocab_size", &c.vocab_size, 1, 1 << 20},
      {"max_source_positions", &c.max_source_positions, 1, 1 << 16},
      {"max_target_positions", &c.max_target_positions, 1, 1 << 16},
  };
  for (const auto& f : fields) {
    auto it = j.find(f.key);
    if (it == j.end() || !it->is_number_integer())
      return std::unexpected(fmt::format("config.json lacks the whole number {}", f.key));
    auto v = it->get<std::int64_t>();
    if (v < f.lo || v > f.hi) return std::unexpected(fmt::format("config.json {} = {} is out of range", f.key, v));
    *f.slot = int(v);
  }
  if (c.d_model % c.encoder_heads || c.d_model % c.decoder_heads)
    return std::unexpected("config.json: d_model is not a multiple of the attention heads");
  return c;
}

std::expected<std::shared_ptr<const Weights>, std::string> bind_weights(std::shared_ptr<const SafetensorsFile> file,
                                                                        const Config& c) {
  auto w = std::make_shared<Weights>();
  w->config = c;
  w->file = file;
  Binder b(*file, *w);
  const int d = c.d_model;
  w->conv1 = b.conv("encoder.conv1", d, c.n_mels);
  w->conv2 = b.conv("encoder.conv2", d, d);
  w->encoder_positions = b.get("encoder.embed_positions.weight", {std::size_t(c.max_source_positions), std::size_t(d)});
  for (int i = 0; i < c.encoder_layers; ++i) {
    auto p = fmt::format("encoder.layers.{}.", i);
    w->encoder.push_back({b.norm(p + "self_attn_layer_norm", d), b.attention(p + "self_attn", d),
                          b.norm(p + "final_layer_norm", d), b.linear(p + "fc1", c.encoder_ffn, d),
                          b.linear(p + "fc2", d, c.encoder_ffn)});
  }
  w->encoder_norm = b.norm("encoder.layer_norm", d);
  w->token_embedding = b.get("decoder.embed_tokens.weight", {std::size_t(c.vocab_size), std::size_t(d)});
  w->decoder_positions = b.get("decoder.embed_positions.weight", {std::size_t(c.max_target_positions), std::size_t(d)});
  b.keep_halves = true;
  for (int i = 0; i < c.decoder_layers; ++i) {
    auto p = fmt::format("decoder.layers.{}.", i);
    w->decoder.push_back({b.norm(p + "self_attn_layer_norm", d), b.attention(p + "self_attn", d),
                          b.norm(p + "encoder_attn_layer_norm", d), b.attention(p + "encoder_attn", d),
                          b.norm(p + "final_layer_norm", d), b.linear(p + "fc1", c.decoder_ffn, d),
                          b.linear(p + "fc2", d, c.decoder_ffn)});
  }
  b.keep_halves = false;
  w->decoder_norm = b.norm("decoder.layer_norm", d);
  // The output projection is tied to the token embedding; a checkpoint may still store it.
  w->output_projection = w->token_embedding;
  const char* projection = "decoder.embed_tokens.weight";
  if (file->find("proj_out.weight")) {
    projection = "proj_out.weight";
    w->output_projection = b.get(projection, {std::size_t(c.vocab_size), std::size_t(d)});
  }
  w->output_projection16 = b.halves(projection, w->output_projection);
  if (!b.error.empty()) return std::unexpected(b.error);
  return std::shared_ptr<const Weights>(std::move(w));
}

std::string blas_core_name() {
  const char* name = openblas_get_corename();
  return name ? name : "";
}

void use_portable_kernels(bool portable) { g_portable.store(portable, std::memory_order_relaxed); }

std::vector<float> encode(const Weights& w, std::span<const float> mel, int row_stride, int frames,
                          EncoderProfile* profile) {
  const Config& c = w.config;
  const int d = c.d_model;
  if (frames <= 0 || frames % 2 || frames / 2 > c.max_source_positions || frames > row_stride ||
      mel.size() < std::size_t(c.n_mels) * row_stride)
    throw std::invalid_argument("encoder input does not fit the model");
  struct Active {
    explicit Active(EncoderProfile* p) { t_profile = p; }
    ~Active() { t_profile = nullptr; }
  } active(profile);
  auto x1 = conv3(w.conv1, mel.data(), 1, row_stride, frames, 1, EncoderProfile::conv1);
  auto x = conv3(w.conv2, x1.data(), d, 1, frames, 2, EncoderProfile::conv2);
  const int n = frames / 2;
  std::vector<float> h(x.size()), out(x.size());
  {
    Timed timed(EncoderProfile::other, 0);
    add(x.data(), w.encoder_positions, std::size_t(n) * d);
  }
  for (const auto& l : w.encoder) {
    {
      Timed timed(EncoderProfile::layer_norm, 0);
      layer_norm(l.attn_norm, x.data(), n, h.data());
    }
    self_attention_block(l.attn, h.data(), n, d, c.encoder_heads, out.data());
    {
      Timed timed(EncoderProfile::other, 0);
      add(x.data(), out.data(), x.size());
    }
    mlp_block(l, x.data(), n, d);
  }
  Timed timed(EncoderProfile::layer_norm, 0);
  layer_norm(w.encoder_norm, x.data(), n, h.data());
  return h;
}

Decoder::Decoder(const Weights& w, std::span<const float> enc, int n) : w_(w), context_(n) {
  const Config& c = w.config;
  const int d = c.d_model;
  if (n <= 0 || enc.size() < std::size_t(n) * d) throw std::invalid_argument("encoder output does not fit the model");
  auto projected = scratch(std::size_t(n) * d);
  for (const auto& l : w.decoder) {
    for (auto [proj, cache] : {std::pair{&l.cross.k, &cross_k_}, std::pair{&l.cross.v, &cross_v_}}) {
      linear(*proj, enc.data(), n, projected.get());
      cache->emplace_back(std::size_t(n) * d);
      to_halves(projected.get(), std::size_t(n) * d, cache->back().data());
    }
    self_k_.emplace_back(std::size_t(c.max_target_positions) * d);
    self_v_.emplace_back(std::size_t(c.max_target_positions) * d);
  }
}

std::vector<float> Decoder::feed(std::span<const TokenId> tokens) {
  const Config& c = w_.config;
  const int d = c.d_model, n = int(tokens.size()), past = length_;
  if (n == 0) return {};
  if (past + n > c.max_target_positions) throw std::invalid_argument("decoder input is longer than its context");
  std::vector<float> x(std::size_t(n) * d), h(x.size()), q(x.size()), o(x.size()), out(x.size());
  for (int i = 0; i < n; ++i) {
    if (tokens[i] < 0 || tokens[i] >= c.vocab_size) throw std::invalid_argument("token id outside the vocabulary");
    const float* te = w_.token_embedding + std::size_t(tokens[i]) * d;
    const float* pe = w_.decoder_positions + std::size_t(past + i) * d;
    for (int j = 0; j < d; ++j) x[std::size_t(i) * d + j] = te[j] + pe[j];
  }
  const float self_scale = 1.0f / std::sqrt(float(d / c.decoder_heads));
  for (std::size_t li = 0; li < w_.decoder.size(); ++li) {
    const auto& l = w_.decoder[li];
    std::uint16_t* kc = self_k_[li].data();
    std::uint16_t* vc = self_v_[li].data();
    layer_norm(l.self_norm, x.data(), n, h.data());
    linear(l.self.q, h.data(), n, q.data(), {.scale = self_scale});
    linear(l.self.k, h.data(), n, out.data());
    to_halves(out.data(), x.size(), kc + std::size_t(past) * d);
    linear(l.self.v, h.data(), n, out.data());
    to_halves(out.data(), x.size(), vc + std::size_t(past) * d);
    attend_halves(q.data(), kc, vc, n, past + n, d, c.decoder_heads, true, o.data());
    linear(l.self.o, o.data(), n, out.data());
    add(x.data(), out.data(), x.size());

    layer_norm(l.cross_norm, x.data(), n, h.data());
    linear(l.cross.q, h.data(), n, q.data(), {.scale = self_scale});
    attend_halves(q.data(), cross_k_[li].data(), cross_v_[li].data(), n, context_, d, c.decoder_heads, false,
                  o.data());
    linear(l.cross.o, o.data(), n, out.data());
    add(x.data(), out.data(), x.size());

    mlp_block(l, x.data(), n, d);
  }
  layer_norm(w_.decoder_norm, x.data(), n, h.data());
  std::vector<float> logits(std::size_t(n) * c.vocab_size);
  matmul_nt(h.data(), n, d, w_.output_projection, c.vocab_size, logits.data(), {}, w_.output_projection16);
  length_ = past + n;
  ++steps_;
  return logits;
}

}  // namespace corvane::whisper
