#include "kernels.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "whisper/network.hpp"
#include "whisper/safetensors.hpp"

namespace corvane::whisper {
namespace {

// Eight floats as one value: the compiler maps the arithmetic onto the vector unit of the
// target each kernel below is built for (two SSE registers, or one AVX one). The helpers
// taking them are always inlined, so no call passes one (the ABI warning about passing them
// without AVX does not apply).
#pragma GCC diagnostic ignored "-Wpsabi"
using f32x8 = float __attribute__((vector_size(32), aligned(4)));
using i32x8 = std::int32_t __attribute__((vector_size(32), aligned(4)));
using f32x4 = float __attribute__((vector_size(16), aligned(4)));
using f32x16 = float __attribute__((vector_size(64), aligned(4)));
using i32x16 = std::int32_t __attribute__((vector_size(64), aligned(4)));

[[gnu::always_inline]] inline f32x8 load8(const float* p) {
  f32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store8(float* p, f32x8 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline f32x8 splat(float c) { return f32x8{} + c; }

// exp and erf without libm calls, on a vector of lanes at once (Cephes polynomial for exp,
// Abramowitz-Stegun 7.1.26 for erf; both within a few float ulps of the exact values).
template <class V, class I>
[[gnu::always_inline]] inline V fast_exp_lanes(V x) {
  x = x < -87.0f ? V{} - 87.0f : x;
  x = x > 88.0f ? V{} + 88.0f : x;
  const V n = (x * 1.44269504f + 12582912.0f) - 12582912.0f;  // round to nearest
  const V r = x - n * 0.693359375f + n * 2.12194440e-4f;
  V p = V{} + 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const V y = p * r * r + r + 1.0f;
  return y * std::bit_cast<V>((__builtin_convertvector(n, I) + 127) << 23);
}
[[gnu::always_inline]] inline f32x8 fast_exp(f32x8 x) { return fast_exp_lanes<f32x8, i32x8>(x); }
// fast_exp of R registers at once, each step for all of them before the next, so their chains
// overlap in the pipeline: the same numbers.
template <int R>
[[gnu::always_inline]] inline void fast_exp_rows(f32x8 (&x)[R]) {
  f32x8 n[R], r[R], p[R];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) x[i] = x[i] < -87.0f ? f32x8{} - 87.0f : x[i];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) x[i] = x[i] > 88.0f ? f32x8{} + 88.0f : x[i];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) n[i] = (x[i] * 1.44269504f + 12582912.0f) - 12582912.0f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) r[i] = x[i] - n[i] * 0.693359375f + n[i] * 2.12194440e-4f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = (f32x8{} + 1.9875691500e-4f) * r[i] + 1.3981999507e-3f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = p[i] * r[i] + 8.3334519073e-3f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = p[i] * r[i] + 4.1665795894e-2f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = p[i] * r[i] + 1.6666665459e-1f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = p[i] * r[i] + 5.0000001201e-1f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = p[i] * r[i] * r[i] + r[i] + 1.0f;
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) x[i] = p[i] * std::bit_cast<f32x8>((__builtin_convertvector(n[i], i32x8) + 127) << 23);
}

template <class V, class I>
[[gnu::always_inline]] inline V fast_erf_lanes(V x) {
  constexpr std::int32_t kSign = std::int32_t(0x80000000u);
  const I bits = std::bit_cast<I>(x);
  const V a = std::bit_cast<V>(bits & ~kSign);
  const V t = 1.0f / (1.0f + 0.3275911f * a);
  const V poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
  const V e = 1.0f - poly * fast_exp_lanes<V, I>(-a * a);
  return std::bit_cast<V>((std::bit_cast<I>(e) & ~kSign) | (bits & kSign));  // copysign(e, x)
}

// Every lane the same arithmetic whatever the width: sixteen lanes give what eight do.
template <class V, class I>
[[gnu::always_inline]] inline V gelu_lanes(V x) {
  return 0.5f * x * (1.0f + fast_erf_lanes<V, I>(x * float(M_SQRT1_2)));
}
[[gnu::always_inline]] inline f32x8 gelu8(f32x8 x) { return gelu_lanes<f32x8, i32x8>(x); }
[[gnu::always_inline]] inline f32x16 gelu16(f32x16 x) { return gelu_lanes<f32x16, i32x16>(x); }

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

// The largest of the first `visible` scores of a row.
[[gnu::always_inline]] inline float row_peak(const float* s, int visible) {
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
  return peak;
}

// The softmax of R rows of scores (`stride` apart) but for the division, given each row's
// largest score: s[j] = exp(s[j] - peak) for the first `visible` and 0 for the rest; scale[i]
// is what row i must still be multiplied by. The rows go side by side, so their chains of
// exponentials and additions overlap; each row's sum is the one it would have alone.
template <int R>
[[gnu::always_inline]] inline void softmax_exp_rows(float* s, int stride, int visible, int total, const float* peak,
                                                    float* scale) {
  f32x8 sums[R] = {};
  int j = 0;
  for (; j + 8 <= visible; j += 8) {
    f32x8 e[R];
#pragma GCC unroll 8
    for (int i = 0; i < R; ++i) e[i] = load8(s + std::size_t(i) * stride + j) - peak[i];
    fast_exp_rows<R>(e);
#pragma GCC unroll 8
    for (int i = 0; i < R; ++i) {
      store8(s + std::size_t(i) * stride + j, e[i]);
      sums[i] += e[i];
    }
  }
  for (int i = 0; i < R; ++i) {
    float* r = s + std::size_t(i) * stride;
    float sum = 0;
    for (int l = 0; l < 8; ++l) sum += sums[i][l];
    if (j < visible) {
      float tail[8] = {};
      std::memcpy(tail, r + j, std::size_t(visible - j) * sizeof(float));
      store8(tail, fast_exp(load8(tail) - peak[i]));
      for (int l = 0; l < visible - j; ++l) sum += r[j + l] = tail[l];
    }
    for (int t = visible; t < total; ++t) r[t] = 0.0f;
    scale[i] = 1.0f / sum;
  }
}

[[gnu::always_inline]] inline float softmax_row_body(float* s, int visible, int total) {
  const float peak = row_peak(s, visible);
  float scale;
  softmax_exp_rows<1>(s, 0, visible, total, &peak, &scale);
  return scale;
}

// The kernels built twice: for AVX2 with FMA, taken where the CPU has both, and for the
// baseline x86-64 (SSE2).
__attribute__((target("avx2,fma"))) float softmax_row_fma(float* s, int visible, int total) {
  return softmax_row_body(s, visible, total);
}
template <int R>
__attribute__((target("avx2,fma"))) void softmax_exp_fma(float* s, int stride, int visible, int total,
                                                         const float* peak, float* scale) {
  softmax_exp_rows<R>(s, stride, visible, total, peak, scale);
}
// fast_exp_lanes of sixteen lanes at most 0, as a softmax's are, in fewer steps with the same
// numbers: no bound above; the bound below as the larger of it and x (x where x is NaN, as the
// comparison keeps it); y * 2^n by scaling, exact where the product of a power of two is. (The
// masked forms: g++ 12 takes the plain ones' undefined fill for an uninitialised read.)
// R registers at once, each step for all of them before the next: one register's chain of
// steps is some fifty cycles long, and laid out one after the other the chains wait in the
// core's queues instead of overlapping.
template <int R>
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void exp_at_most_zero512(__m512 (&x)[R]) {
  __m512 n[R], r[R], p[R];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) x[i] = _mm512_mask_max_ps(x[i], __mmask16(0xffff), _mm512_set1_ps(-87.0f), x[i]);
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i)
    n[i] = _mm512_sub_ps(_mm512_fmadd_ps(x[i], _mm512_set1_ps(1.44269504f), _mm512_set1_ps(12582912.0f)),
                         _mm512_set1_ps(12582912.0f));
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) r[i] = _mm512_fnmadd_ps(n[i], _mm512_set1_ps(0.693359375f), x[i]);
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) r[i] = _mm512_fmadd_ps(n[i], _mm512_set1_ps(2.12194440e-4f), r[i]);
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i)
    p[i] = _mm512_fmadd_ps(_mm512_set1_ps(1.9875691500e-4f), r[i], _mm512_set1_ps(1.3981999507e-3f));
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = _mm512_fmadd_ps(p[i], r[i], _mm512_set1_ps(8.3334519073e-3f));
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = _mm512_fmadd_ps(p[i], r[i], _mm512_set1_ps(4.1665795894e-2f));
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = _mm512_fmadd_ps(p[i], r[i], _mm512_set1_ps(1.6666665459e-1f));
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) p[i] = _mm512_fmadd_ps(p[i], r[i], _mm512_set1_ps(5.0000001201e-1f));
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i)
    p[i] = _mm512_add_ps(_mm512_fmadd_ps(_mm512_mul_ps(p[i], r[i]), r[i], r[i]), _mm512_set1_ps(1.0f));
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) x[i] = _mm512_mask_scalef_ps(p[i], __mmask16(0xffff), p[i], n[i]);
}

// The sum of a register's eight lanes in their order, from zero.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline float lanes_in_order(__m256 v) {
  alignas(32) float l[8];
  _mm256_store_ps(l, v);
  float sum = 0;
  for (int k = 0; k < 8; ++k) sum += l[k];
  return sum;
}

// Sixteen at a time, each sixteen's two halves added to the sums in the order eight at a time
// would: the 256-bit kernel's sums. The last few keys through masks, each lane's exponential
// the one it would be among sixteen, their terms of the sum as the 256-bit kernel takes them:
// eight more lanes to the running sums where there are eight, then the running sums' lanes in
// order, then the rest one by one.
template <int R>
__attribute__((target("avx512f,avx2,fma"))) void softmax_exp_avx512(float* s, int stride, int visible, int total,
                                                                    const float* peak, float* scale) {
  __m256 sums[R];
  __m512 top[R];
  for (int i = 0; i < R; ++i) sums[i] = _mm256_setzero_ps(), top[i] = _mm512_set1_ps(peak[i]);
  int j = 0;
  for (; j + 16 <= visible; j += 16) {
    __m512 e[R];
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) e[i] = _mm512_sub_ps(_mm512_loadu_ps(s + std::size_t(i) * stride + j), top[i]);
    exp_at_most_zero512<R>(e);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      _mm512_storeu_ps(s + std::size_t(i) * stride + j, e[i]);
      sums[i] = _mm256_add_ps(sums[i], __m256(__builtin_shufflevector(e[i], e[i], 0, 1, 2, 3, 4, 5, 6, 7)));
      sums[i] = _mm256_add_ps(sums[i], __m256(__builtin_shufflevector(e[i], e[i], 8, 9, 10, 11, 12, 13, 14, 15)));
    }
  }
  const int rest = visible - j, written = std::clamp(total - j, 0, 16);
  const __mmask16 real = __mmask16((1u << rest) - 1), stored = __mmask16((1u << written) - 1);
  __m512 e[R];
  for (int i = 0; i < R; ++i) e[i] = _mm512_setzero_ps();
  if (rest > 0) {
    for (int i = 0; i < R; ++i)
      e[i] = _mm512_sub_ps(_mm512_maskz_loadu_ps(real, s + std::size_t(i) * stride + j), top[i]);
    exp_at_most_zero512<R>(e);
    for (int i = 0; i < R; ++i) e[i] = _mm512_maskz_mov_ps(real, e[i]);
  }
  for (int i = 0; i < R; ++i) {
    float* row = s + std::size_t(i) * stride;
    _mm512_mask_storeu_ps(row + j, stored, e[i]);
    if (rest >= 8) sums[i] = _mm256_add_ps(sums[i], __m256(__builtin_shufflevector(e[i], e[i], 0, 1, 2, 3, 4, 5, 6, 7)));
    float sum = lanes_in_order(sums[i]);
    for (int l = rest >= 8 ? 8 : 0; l < rest; ++l) sum += row[j + l];
    for (int t = j + 16; t < total; ++t) row[t] = 0.0f;
    scale[i] = 1.0f / sum;
  }
}
__attribute__((target("avx2,fma"))) void gelu_range_fma(float* x, std::size_t n) { map8(x, n, gelu8); }
// GELU of sixteen or eight floats where they lie. These take a pointer, not a vector:
// clang refuses a 512-bit (or 256-bit) value handed from a function of the wide target to
// one without it, inlined or not, so the wide functions below call these.
[[gnu::always_inline]] inline void gelu16_at(float* p) {
  f32x16 v;
  std::memcpy(&v, p, sizeof v);
  v = gelu16(v);
  std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline void gelu8_at(float* p) {
  f32x8 v;
  std::memcpy(&v, p, sizeof v);
  v = gelu8(v);
  std::memcpy(p, &v, sizeof v);
}
// GELU of a register's lanes, for the tiles.
[[gnu::always_inline]] __attribute__((target("avx512f,avx2,fma"))) inline __m512 gelu512(__m512 x) {
  alignas(64) float t[16];
  _mm512_store_ps(t, x);
  gelu16_at(t);
  return _mm512_load_ps(t);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 gelu256(__m256 x) {
  alignas(32) float t[8];
  _mm256_store_ps(t, x);
  gelu8_at(t);
  return _mm256_load_ps(t);
}

// Sixteen at a time, the last few through a padded copy.
__attribute__((target("avx512f,avx2,fma"))) void gelu_range_avx512(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) gelu16_at(x + i);
  if (i == n) return;
  float tail[16] = {};
  std::memcpy(tail, x + i, (n - i) * sizeof(float));
  gelu16_at(tail);
  std::memcpy(x + i, tail, (n - i) * sizeof(float));
}
// A layer norm of one row, o = (r - mean) / sqrt(var + eps) * g + b, its sums in double in
// eight running sums (lane l takes r[l], r[l + 8], ...), the last few and then the lanes
// added to one sum in order; no multiply is fused with an add. So every road gives the numbers
// of the same loops written plainly: built for the baseline, for AVX2 without FMA, and for
// AVX-512, whose multiply-adds `apart` keeps from fusing. g++ fuses a multiply with an add
// across statements, so it is given a register it cannot see through between the two; clang
// fuses only within one expression, which a call's result ends (and takes no 512-bit register
// in a function built for no such target).
using f64x4 = double __attribute__((vector_size(32), aligned(8)));
using f64x8 = double __attribute__((vector_size(64), aligned(8)));

template <bool wide, class V>
[[gnu::always_inline]] inline V apart(V v) {
#ifndef __clang__
  if constexpr (wide) asm("" : "+v"(v));
#endif
  return v;
}

// r[at], after r[at] += add[at] where there is an `add`: eight at a time.
[[gnu::always_inline]] inline f32x8 summed8(float* r, const float* add, std::size_t at) {
  if (!add) return load8(r + at);
  const f32x8 v = load8(r + at) + load8(add + at);
  store8(r + at, v);
  return v;
}

// The sums of r[j] (or with `squares`, of (r[j] - mean)^2) over R rows (`stride` apart) in
// double, each row in the eight lanes, as one vector or two. The rows go side by side, so
// their chains of additions overlap; each row's sum is the one it would have alone. With
// `add` (rows as r's), r += add first, in the same pass.
template <bool wide, bool squares, int R>
[[gnu::always_inline]] inline void sums_in_lanes(float* r, std::size_t stride, int d, const double* mean,
                                                 double* sum, const float* add = nullptr) {
  int j = 0;
  f64x4 lo[R] = {}, hi[R] = {};
  if constexpr (wide) {
    f64x8 lanes[R] = {};
    for (; j + 8 <= d; j += 8)
#pragma GCC unroll 4
      for (int i = 0; i < R; ++i) {
        const f64x8 v = __builtin_convertvector(summed8(r, add, i * stride + j), f64x8);
        lanes[i] += squares ? apart<true>((v - mean[i]) * (v - mean[i])) : v;
      }
    // Read lane by lane through its halves: the whole vector read so would take a stack slot
    // g++ aligns to 64 bytes, and AddressSanitizer's frames (kept for use after return) are
    // aligned to 32.
    for (int i = 0; i < R; ++i) {
      lo[i] = __builtin_shufflevector(lanes[i], lanes[i], 0, 1, 2, 3);
      hi[i] = __builtin_shufflevector(lanes[i], lanes[i], 4, 5, 6, 7);
    }
  } else {
    for (; j + 8 <= d; j += 8)
#pragma GCC unroll 4
      for (int i = 0; i < R; ++i) {
        const f32x8 v = summed8(r, add, i * stride + j);
        const f64x4 a = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), f64x4);
        const f64x4 c = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), f64x4);
        lo[i] += squares ? (a - mean[i]) * (a - mean[i]) : a;
        hi[i] += squares ? (c - mean[i]) * (c - mean[i]) : c;
      }
  }
  for (int i = 0; i < R; ++i) {
    double s = 0;
    for (std::size_t k = i * stride + j; k < i * stride + d; ++k) {
      const float v = add ? r[k] += add[k] : r[k];
      s += squares ? apart<wide>((v - mean[i]) * (v - mean[i])) : v;
    }
    for (int l = 0; l < 4; ++l) s += lo[i][l];
    for (int l = 0; l < 4; ++l) s += hi[i][l];
    sum[i] = s;
  }
}

// R rows of x += a (with a) and y = norm(x), rows `stride` apart.
template <bool wide, int R>
[[gnu::always_inline]] inline void norm_rows_body(float* x, const float* a, std::size_t stride, int d, const float* g,
                                                  const float* b, float eps, float* y) {
  const double zero[R] = {};
  double mean[R], var[R];
  sums_in_lanes<wide, false, R>(x, stride, d, zero, mean, a);
  for (int i = 0; i < R; ++i) mean[i] /= d;
  sums_in_lanes<wide, true, R>(x, stride, d, mean, var);
  for (int i = 0; i < R; ++i) {
    const float* r = x + i * stride;
    float* o = y + i * stride;
    const float inv = float(1.0 / std::sqrt(var[i] / d + eps));
    int j = 0;
    for (; j + 8 <= d; j += 8) {
      const f32x8 v = load8(r + j);
      f32x8 c;
      if constexpr (wide) {
        c = __builtin_convertvector(__builtin_convertvector(v, f64x8) - mean[i], f32x8);
      } else {
        const f64x4 lo = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), f64x4) - mean[i];
        const f64x4 hi = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), f64x4) - mean[i];
        c = __builtin_shufflevector(__builtin_convertvector(lo, f32x4), __builtin_convertvector(hi, f32x4), 0, 1, 2,
                                    3, 4, 5, 6, 7);
      }
      store8(o + j, apart<wide>(c * inv * load8(g + j)) + load8(b + j));
    }
    for (; j < d; ++j) o[j] = apart<wide>(float(r[j] - mean[i]) * inv * g[j]) + b[j];
  }
}

// Rows [0, n) four at a time, the last few one at a time.
template <bool wide>
[[gnu::always_inline]] inline void norm_rows_of(float* x, const float* a, int n, int d, const float* g,
                                                const float* b, float eps, float* y) {
  const std::size_t stride = std::size_t(d);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    norm_rows_body<wide, 4>(x + i * stride, a ? a + i * stride : a, stride, d, g, b, eps, y + i * stride);
  for (; i < n; ++i)
    norm_rows_body<wide, 1>(x + i * stride, a ? a + i * stride : a, stride, d, g, b, eps, y + i * stride);
}

__attribute__((target("avx512f"))) void norm_rows_avx512(float* x, const float* a, int n, int d, const float* g,
                                                         const float* b, float eps, float* y) {
  norm_rows_of<true>(x, a, n, d, g, b, eps, y);
}
__attribute__((target("avx2"))) void norm_rows_avx2(float* x, const float* a, int n, int d, const float* g,
                                                    const float* b, float eps, float* y) {
  norm_rows_of<false>(x, a, n, d, g, b, eps, y);
}
void norm_rows_sse(float* x, const float* a, int n, int d, const float* g, const float* b, float eps, float* y) {
  norm_rows_of<false>(x, a, n, d, g, b, eps, y);
}

float softmax_row_sse(float* s, int visible, int total) { return softmax_row_body(s, visible, total); }
void gelu_range_sse(float* x, std::size_t n) { map8(x, n, gelu8); }

std::atomic<bool> g_portable{false};
std::atomic<bool> g_narrow{false};

// Asked through cpuid: the compilers' own feature builtins do not know the same
// names (clang 16 has no "f16c").
struct CpuFeatures {
  bool avx2_fma = false;
  bool f16c = false;
  bool avx512 = false;
};

CpuFeatures cpu_features() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return {};
  bool fma = c & bit_FMA, f16c = c & bit_F16C;
  // The 256-bit registers are usable only where the OS saves them (XCR0 bits 1 and 2).
  // The 512-bit ones and their masks, where it also saves those (bits 5 to 7).
  bool ymm = false, zmm = false;
  if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymm = (lo & 6) == 6;
    zmm = (lo & 0xe6) == 0xe6;
  }
  const bool leaf7 = __get_cpuid_count(7, 0, &a, &b, &c, &d);
  const bool avx2 = leaf7 && (b & bit_AVX2), avx512f = leaf7 && (b & bit_AVX512F);
  return {ymm && avx2 && fma, ymm && f16c, zmm && avx512f && avx2 && fma};
}

const CpuFeatures& cpu() {
  static const CpuFeatures features = cpu_features();
  return features;
}

}  // namespace

bool has_avx2_fma() { return cpu().avx2_fma && !g_portable.load(std::memory_order_relaxed); }

bool has_f16c() { return cpu().f16c && has_avx2_fma(); }

bool has_avx512() { return cpu().avx512 && !g_narrow.load(std::memory_order_relaxed) && has_avx2_fma(); }

namespace {

[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline __m256 widen(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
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
// The dot product of a 64-wide F16 key row with q held in eight registers: two chains of
// four, so consecutive keys overlap in the pipeline.
[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline float dot64(const std::uint16_t* r,
                                                                                     const __m256 (&q)[8]) {
  __m256 a = _mm256_mul_ps(widen(r), q[0]), b = _mm256_mul_ps(widen(r + 8), q[1]);
  a = _mm256_fmadd_ps(widen(r + 16), q[2], a);
  b = _mm256_fmadd_ps(widen(r + 24), q[3], b);
  a = _mm256_fmadd_ps(widen(r + 32), q[4], a);
  b = _mm256_fmadd_ps(widen(r + 40), q[5], b);
  a = _mm256_fmadd_ps(widen(r + 48), q[6], a);
  b = _mm256_fmadd_ps(widen(r + 56), q[7], b);
  a = _mm256_add_ps(a, b);
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

__attribute__((target("avx2,fma,f16c"))) void attend_head16_fma(const float* q, const std::uint16_t* k,
                                                                  const std::uint16_t* v, int visible, int d, int hd,
                                                                  float* scores, float* o) {
  if (hd == 64) {  // every Whisper model's heads: q and the output stay in registers
    __m256 qv[8];
    for (int c = 0; c < 8; ++c) qv[c] = _mm256_loadu_ps(q + 8 * c);
    for (int j = 0; j < visible; ++j) scores[j] = dot64(k + std::size_t(j) * d, qv);
  } else {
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
  }
  const float scale = softmax_row_fma(scores, visible, visible);
  if (hd == 64) {
    __m256 acc[8];
    for (auto& a : acc) a = _mm256_setzero_ps();
    for (int j = 0; j < visible; ++j) {
      const std::uint16_t* r = v + std::size_t(j) * d;
      const __m256 w = _mm256_set1_ps(scores[j]);
      for (int c = 0; c < 8; ++c) acc[c] = _mm256_fmadd_ps(widen(r + 8 * c), w, acc[c]);
    }
    const __m256 sc = _mm256_set1_ps(scale);
    for (int c = 0; c < 8; ++c) _mm256_storeu_ps(o + 8 * c, _mm256_mul_ps(acc[c], sc));
    return;
  }
  for (int c = 0; c < hd; ++c) o[c] = 0;
  for (int j = 0; j < visible; ++j) {
    const std::uint16_t* r = v + std::size_t(j) * d;
    const __m256 w = _mm256_set1_ps(scores[j] * scale);
    int c = 0;
    for (; c + 8 <= hd; c += 8) _mm256_storeu_ps(o + c, _mm256_fmadd_ps(widen(r + c), w, _mm256_loadu_ps(o + c)));
    for (; c < hd; ++c) o[c] += _cvtsh_ss(r[c]) * scores[j] * scale;
  }
}

// `heads` adjacent 64-wide heads of one query at once, a row of keys or values at a time:
// the heads' shares of a row lie side by side, so the rows stream from memory in order
// where one head at a time would read 128 bytes of every kilobyte and wait on each.
// Each head's sums are those attend_head16_fma makes, in the same order; the heads' output
// sums wait in `acc` (heads * 64 floats) in L1 instead of registers.
// A task's run of heads is only part of each row: the loop asks for the run of the row it
// reads some rows on itself, as the cores' prefetchers do not for such gapped reads (a
// prefetch past the end of the buffer is dropped, never a fault).
constexpr int kRowsAhead = 16;
[[gnu::always_inline]] inline void prefetch_heads(const std::uint16_t* r, int heads) {
  for (int l = 0; l < 2 * heads; ++l) _mm_prefetch(reinterpret_cast<const char*>(r) + 64 * l, _MM_HINT_T0);
}

__attribute__((target("avx2,fma,f16c"))) void attend_heads64_fma(const float* q, const std::uint16_t* k,
                                                                   const std::uint16_t* v, int visible, int d,
                                                                   int heads, float* scores, float* acc, float* o) {
  for (int j = 0; j < visible; ++j) {
    const std::uint16_t* r = k + std::size_t(j) * d;
    prefetch_heads(r + std::size_t(kRowsAhead) * d, heads);
    for (int h = 0; h < heads; ++h) {
      __m256 qv[8];
      for (int c = 0; c < 8; ++c) qv[c] = _mm256_loadu_ps(q + 64 * h + 8 * c);
      scores[std::size_t(h) * visible + j] = dot64(r + 64 * h, qv);
    }
  }
  for (int h = 0; h < heads; ++h) {
    o[64 * h] = softmax_row_fma(scores + std::size_t(h) * visible, visible, visible);
    for (int c = 0; c < 64; c += 8) _mm256_storeu_ps(acc + 64 * h + c, _mm256_setzero_ps());
  }
  for (int j = 0; j < visible; ++j) {
    const std::uint16_t* r = v + std::size_t(j) * d;
    prefetch_heads(r + std::size_t(kRowsAhead) * d, heads);
    for (int h = 0; h < heads; ++h) {
      const __m256 w = _mm256_set1_ps(scores[std::size_t(h) * visible + j]);
      float* a = acc + 64 * h;
      for (int c = 0; c < 64; c += 8)
        _mm256_storeu_ps(a + c, _mm256_fmadd_ps(widen(r + 64 * h + c), w, _mm256_loadu_ps(a + c)));
    }
  }
  for (int h = 0; h < heads; ++h) {
    const __m256 sc = _mm256_set1_ps(o[64 * h]);
    for (int c = 0; c < 64; c += 8) _mm256_storeu_ps(o + 64 * h + c, _mm256_mul_ps(_mm256_loadu_ps(acc + 64 * h + c), sc));
  }
}

// One head's attention over keys and values packed for the 6 x 16 tiles below: kt holds
// keys in panels of 16, [panel][feature][16], and vp the values in two panels of 32
// columns, [panel][key][32], both padded with zeros to a whole panel of keys. Each tile keeps its 12 sums in registers over
// the whole depth, so neither product goes back to memory before it is done.
constexpr int kTileKeys = 16, kValuePanel = 32;

// A row's largest score: the largest of the tiles' running maxima (`lanes` of them) and of
// the scores of keys [whole, nk), the last tile's real ones.
inline float tiles_peak(const float* top, int lanes, const float* row, int whole, int nk) {
  float peak = top[0];
  for (int l = 1; l < lanes; ++l) peak = std::max(peak, top[l]);
  for (int j = whole; j < nk; ++j) peak = std::max(peak, row[j]);
  return peak;
}

// R rows of scores over P panels of keys. With `top`, each row's largest score so far takes
// in the tile's (every key of it real): the softmax then need not read its row again for it.
template <int R, int P>
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline void scores_tile(const float* q, int d,
                                                                                   const float* kt, float* s,
                                                                                   int stride, float* top) {
  constexpr std::size_t kPanel = 64 * kTileKeys;
  __m256 a[R][2 * P];
  for (int i = 0; i < R; ++i)
    for (int p = 0; p < 2 * P; ++p) a[i][p] = _mm256_setzero_ps();
  for (int c = 0; c < 64; ++c) {
    __m256 k[2 * P];
    for (int p = 0; p < P; ++p) {
      k[2 * p] = _mm256_loadu_ps(kt + p * kPanel + c * kTileKeys);
      k[2 * p + 1] = _mm256_loadu_ps(kt + p * kPanel + c * kTileKeys + 8);
    }
    for (int i = 0; i < R; ++i) {
      const __m256 x = _mm256_broadcast_ss(q + std::size_t(i) * d + c);
      for (int p = 0; p < 2 * P; ++p) a[i][p] = _mm256_fmadd_ps(x, k[p], a[i][p]);
    }
  }
  for (int i = 0; i < R; ++i) {
    __m256 m = a[i][0];
    for (int p = 0; p < 2 * P; ++p) {
      _mm256_storeu_ps(s + std::size_t(i) * stride + 8 * p, a[i][p]);
      m = _mm256_max_ps(m, a[i][p]);
    }
    if (top) _mm256_storeu_ps(top + 8 * i, _mm256_max_ps(_mm256_loadu_ps(top + 8 * i), m));
  }
}

// Adds the weighted sum of value rows [j0, j1) to o (rows d apart): R rows, the 32 columns of
// one panel of values.
template <int R>
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline void values_tile(const float* s, int stride, int j0,
                                                                                   int j1, const float* vp, float* o,
                                                                                   int d) {
  __m256 a[R][4];
  for (int i = 0; i < R; ++i)
    for (int c = 0; c < 4; ++c) a[i][c] = _mm256_loadu_ps(o + std::size_t(i) * d + 8 * c);
  for (int j = j0; j < j1; ++j) {
    const float* r = vp + std::size_t(j) * kValuePanel;
    const __m256 v0 = _mm256_loadu_ps(r), v1 = _mm256_loadu_ps(r + 8), v2 = _mm256_loadu_ps(r + 16),
                 v3 = _mm256_loadu_ps(r + 24);
    for (int i = 0; i < R; ++i) {
      const __m256 p = _mm256_broadcast_ss(s + std::size_t(i) * stride + j);
      a[i][0] = _mm256_fmadd_ps(p, v0, a[i][0]);
      a[i][1] = _mm256_fmadd_ps(p, v1, a[i][1]);
      a[i][2] = _mm256_fmadd_ps(p, v2, a[i][2]);
      a[i][3] = _mm256_fmadd_ps(p, v3, a[i][3]);
    }
  }
  for (int i = 0; i < R; ++i)
    for (int c = 0; c < 4; ++c) _mm256_storeu_ps(o + std::size_t(i) * d + 8 * c, a[i][c]);
}

template <int R>
__attribute__((target("avx2,fma"))) void attend_rows64_fma(const float* q, int d, int nk, const float* kt,
                                                           const float* vp, float* s, float* o) {
  const int padded = (nk + kTileKeys - 1) / kTileKeys * kTileKeys, whole = nk / kTileKeys * kTileKeys;
  // In memory, not registers: the tiles need all sixteen.
  float top[R * 8];
  std::fill(top, top + R * 8, -INFINITY);
  for (int j = 0; j < padded; j += kTileKeys)
    scores_tile<R, 1>(q, d, kt + std::size_t(j) * 64, s + j, padded, j < whole ? top : nullptr);
  float peak[R], scale[R];
  for (int i = 0; i < R; ++i) peak[i] = tiles_peak(top + 8 * i, 8, s + std::size_t(i) * padded, whole, nk);
  softmax_exp_fma<R>(s, padded, nk, padded, peak, scale);
  // The weighted sum a stretch of keys at a time, all 64 columns before the next: the
  // stretch's scores and values stay in L1 (a row of scores does not). Three rows at a time
  // by 32 columns: four loads of values to three of scores for twelve multiply-adds.
  constexpr int kStretch = 64;
  for (int i = 0; i < R; ++i)
    for (int c = 0; c < 64; c += 8) _mm256_storeu_ps(o + std::size_t(i) * d + c, _mm256_setzero_ps());
  constexpr int kUpper = R < 3 ? R : 3, kLower = R - kUpper;
  for (int j0 = 0; j0 < nk; j0 += kStretch) {
    const int j1 = std::min(nk, j0 + kStretch);
    for (int c = 0; c < 64; c += kValuePanel) {
      const float* panel = vp + std::size_t(c) * padded;
      values_tile<kUpper>(s, padded, j0, j1, panel, o + c, d);
      if constexpr (kLower > 0)
        values_tile<kLower>(s + std::size_t(kUpper) * padded, padded, j0, j1, panel, o + std::size_t(kUpper) * d + c, d);
    }
  }
  for (int i = 0; i < R; ++i) {
    const __m256 f = _mm256_set1_ps(scale[i]);
    for (int c = 0; c < 64; c += 8)
      _mm256_storeu_ps(o + std::size_t(i) * d + c, _mm256_mul_ps(_mm256_loadu_ps(o + std::size_t(i) * d + c), f));
  }
}

// The same attention in 512-bit registers where the CPU has them: a key panel's 16 keys
// are one register, so a tile of R rows by P panels holds R * P sums with a load per panel
// and a broadcast per row for each feature. Every score and output sums its terms in the
// same order as the 256-bit kernel, so both give the same numbers.
// The larger of each lane (through the masked form: g++ 12 takes the plain one's undefined
// fill for an uninitialised read).
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 max512(__m512 a, __m512 b) {
  return _mm512_mask_max_ps(a, __mmask16(0xffff), a, b);
}

// Only the first `counted` panels (with `top`) take part in the maxima: those of real keys.
template <int R, int P>
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void scores_tile512(const float* q, int d,
                                                                                    const float* kt, float* s,
                                                                                    int stride, float* top,
                                                                                    int counted = P) {
  constexpr std::size_t kPanel = 64 * kTileKeys;
  __m512 a[R][P];
  for (int i = 0; i < R; ++i)
    for (int p = 0; p < P; ++p) a[i][p] = _mm512_setzero_ps();
  for (int c = 0; c < 64; ++c) {
    __m512 k[P];
    for (int p = 0; p < P; ++p) k[p] = _mm512_loadu_ps(kt + p * kPanel + c * kTileKeys);
    for (int i = 0; i < R; ++i) {
      const __m512 x = _mm512_set1_ps(q[std::size_t(i) * d + c]);
      for (int p = 0; p < P; ++p) a[i][p] = _mm512_fmadd_ps(x, k[p], a[i][p]);
    }
  }
  for (int i = 0; i < R; ++i) {
    __m512 m = a[i][0];
    for (int p = 0; p < P; ++p) {
      _mm512_storeu_ps(s + std::size_t(i) * stride + kTileKeys * p, a[i][p]);
      if (p < counted) m = max512(m, a[i][p]);
    }
    if (top && counted > 0) _mm512_storeu_ps(top + 16 * i, max512(_mm512_loadu_ps(top + 16 * i), m));
  }
}

// Adds the weighted sum of value rows [j0, j1) to o (rows d apart): R rows, all 64 columns.
template <int R>
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void values_tile512(const float* s, int stride,
                                                                                    int j0, int j1, const float* vp,
                                                                                    int padded, float* o, int d) {
  __m512 a[R][4];
  for (int i = 0; i < R; ++i)
    for (int c = 0; c < 4; ++c) a[i][c] = _mm512_loadu_ps(o + std::size_t(i) * d + 16 * c);
  const float* p0 = vp;
  const float* p1 = vp + std::size_t(kValuePanel) * padded;
  for (int j = j0; j < j1; ++j) {
    const float* r0 = p0 + std::size_t(j) * kValuePanel;
    const float* r1 = p1 + std::size_t(j) * kValuePanel;
    const __m512 v0 = _mm512_loadu_ps(r0), v1 = _mm512_loadu_ps(r0 + 16), v2 = _mm512_loadu_ps(r1),
                 v3 = _mm512_loadu_ps(r1 + 16);
    for (int i = 0; i < R; ++i) {
      const __m512 p = _mm512_set1_ps(s[std::size_t(i) * stride + j]);
      a[i][0] = _mm512_fmadd_ps(p, v0, a[i][0]);
      a[i][1] = _mm512_fmadd_ps(p, v1, a[i][1]);
      a[i][2] = _mm512_fmadd_ps(p, v2, a[i][2]);
      a[i][3] = _mm512_fmadd_ps(p, v3, a[i][3]);
    }
  }
  for (int i = 0; i < R; ++i)
    for (int c = 0; c < 4; ++c) _mm512_storeu_ps(o + std::size_t(i) * d + 16 * c, a[i][c]);
}

template <int R>
__attribute__((target("avx512f,avx2,fma"))) void attend_rows64_avx512(const float* q, int d, int nk,
                                                                        const float* kt, const float* vp, float* s,
                                                                        float* o) {
  const int padded = (nk + kTileKeys - 1) / kTileKeys * kTileKeys, whole = nk / kTileKeys * kTileKeys;
  constexpr int kPanels = 4;
  float top[R * 16];
  std::fill(top, top + R * 16, -INFINITY);
  int j = 0;
  // Four panels at a time up to the padding, its zeros' scores kept out of the maxima: a
  // tile of one panel waits on its few sums' chains and loads.
  for (; j + kPanels * kTileKeys <= padded; j += kPanels * kTileKeys)
    scores_tile512<R, kPanels>(q, d, kt + std::size_t(j) * 64, s + j, padded, top,
                               std::min(kPanels, (whole - j) / kTileKeys));
  for (; j < padded; j += kTileKeys)
    scores_tile512<R, 1>(q, d, kt + std::size_t(j) * 64, s + j, padded, j < whole ? top : nullptr);
  float peak[R], scale[R];
  for (int i = 0; i < R; ++i) peak[i] = tiles_peak(top + 16 * i, 16, s + std::size_t(i) * padded, whole, nk);
  softmax_exp_avx512<R>(s, padded, nk, padded, peak, scale);
  for (int i = 0; i < R; ++i)
    for (int c = 0; c < 64; c += 16) _mm512_storeu_ps(o + std::size_t(i) * d + c, _mm512_setzero_ps());
  // All the keys in one pass: the tile covers every column, so each value row is read once
  // however long the pass, and the sums stay in registers throughout.
  values_tile512<R>(s, padded, 0, nk, vp, padded, o, d);
  for (int i = 0; i < R; ++i) {
    const __m512 f = _mm512_set1_ps(scale[i]);
    for (int c = 0; c < 64; c += 16)
      _mm512_storeu_ps(o + std::size_t(i) * d + c, _mm512_mul_ps(_mm512_loadu_ps(o + std::size_t(i) * d + c), f));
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

// The products against weights in panels. A tile is up to six rows of x by one panel (two
// side by side in 512-bit registers), its sums in registers over a stretch of the depth: the
// whole depth up to 2048 (every product of the smaller models), so each output is written
// once, scaled and through GELU in the registers; a deeper product in even stretches, each
// passing over y again.
// The L2 (1 MB a core; the L3 is shared with other tenants that thrash it) decides the
// blocks: a block of x stays in L2 beside the tile's panels, which each of its tiles reads
// again, while every panel of the call streams past; so the call reads its share of W from
// L3 once a block, and the blocks are as few as kL2Bytes, less the tile's panels, allows (500
// rows 512 deep: two blocks, W read twice rather than six times). A stretch of x held whole
// (rows one after another) keeps the block clear of the cache's set conflicts that rows of a
// part stretch, far apart, would meet. x is read in place: no product copies either operand.
// Every sum adds its terms in the same order on every road and whatever the blocks, so the
// 512-bit tiles give the 256-bit ones' numbers.
constexpr int kMostDepth = 2048, kTileRows = 6, kMostBlockRows = 288;
constexpr std::size_t kL2Bytes = std::size_t(768) << 10;

int depth_stretch(int k) {
  const int stretches = (k + kMostDepth - 1) / kMostDepth;
  return (k + stretches - 1) / stretches;
}

// The panels of the widest tile (AVX-512's 6x4).
constexpr int kTilePanels = 4;

}  // namespace

int panel_pieces(int panels, int products, int wanted, int threads) {
  const int tiles = panels / kTilePanels, each = (threads + products - 1) / products;
  return std::clamp(tiles >= each ? tiles : panels / 2, 1, wanted);
}

namespace {

// The rows of each block of n rows of x over a stretch kc deep, beside a tile's `panels`
// panels of `weight_bytes` a weight: whole tiles, as many as fit, shared evenly between as few
// blocks as that takes (no short last block reading all of W for a few rows).
int block_rows(int n, int kc, int panels, std::size_t weight_bytes) {
  const std::size_t row = sizeof(float) * std::size_t(kc), beside = weight_bytes * kc * kPanelWidth * std::size_t(panels);
  const int fit = std::clamp(int((kL2Bytes - std::min(beside, kL2Bytes / 2)) / row) / kTileRows * kTileRows,
                             kTileRows, kMostBlockRows);
  const int blocks = std::max(1, (n + fit - 1) / fit);  // one for no rows, not a division by none
  const int even = (n + blocks - 1) / blocks;
  return (even + kTileRows - 1) / kTileRows * kTileRows;
}

// One call's share: rows [0, rows) of x (ldx apart) against `panels` adjacent panels of
// weights of type W (float, or F16 bits) over a stretch of kc of the depth, into y (ldy
// apart). The first stretch starts from the bias (or zeros), the others from y; the last
// one's tiles are scaled and put through GELU as they are stored.
template <class W>
struct PanelJob {
  const float* x;
  int ldx, rows;
  const W* p;  // the first panel's stretch; the next panels' lie `panel_stride` weights on
  std::size_t panel_stride;
  int panels, kc;
  const float* bias;  // the panels' columns' bias, or none
  bool first, last;
  float scale;
  bool gelu;
  float* y;
  int ldy;
};

// A finished tile's rows: R rows of `cols` columns, in L1.
template <int R, class W>
[[gnu::always_inline]] inline void finish_tile(const PanelJob<W>& j, float* y, int cols,
                                               void (*gelu)(float*, std::size_t)) {
  for (int i = 0; i < R; ++i) {
    float* r = y + std::size_t(i) * j.ldy;
    if (j.scale != 1.0f)
      for (int c = 0; c < cols; ++c) r[c] *= j.scale;
    if (j.gelu) gelu(r, std::size_t(cols));
  }
}

// A panel's weights of one depth step as floats: eight or sixteen, read as they are or
// widened from halves (exactly, so either type gives the same sums).
[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline __m256 weights8(const float* p) {
  return _mm256_loadu_ps(p);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline __m256 weights8(const std::uint16_t* p) {
  return widen(p);
}
[[gnu::always_inline]] __attribute__((target("avx512f,avx2,fma"))) inline __m512 weights16(const float* p) {
  return _mm512_loadu_ps(p);
}
[[gnu::always_inline]] __attribute__((target("avx512f,avx2,fma"))) inline __m512 weights16(const std::uint16_t* p) {
  // The masked form: g++ 12 takes the plain one's undefined fill for an uninitialised read.
  return _mm512_maskz_cvtph_ps(__mmask16(0xffff), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// A tile of R rows at `x` by one panel (or P side by side) at `p`, from `bias` (the panel's
// columns') or y; called through a table, a call a tile of thousands of multiply-adds.
template <class W>
using PanelTile = void (*)(const PanelJob<W>& j, const float* x, const W* p, const float* bias, float* y);

// Built with F16C for the halves' widening; taken for halves only where the CPU has it.
template <int R, class W>
__attribute__((target("avx2,fma,f16c"))) void panel_tile_fma(const PanelJob<W>& j, const float* x, const W* p,
                                                             const float* bias, float* y) {
  __m256 a[R][2];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i)
    for (int h = 0; h < 2; ++h)
      a[i][h] = !j.first ? _mm256_loadu_ps(y + std::size_t(i) * j.ldy + 8 * h)
                : bias   ? _mm256_loadu_ps(bias + 8 * h)
                         : _mm256_setzero_ps();
#pragma GCC unroll 4
  for (int c = 0; c < j.kc; ++c) {
    const __m256 b0 = weights8(p + std::size_t(c) * kPanelWidth);
    const __m256 b1 = weights8(p + std::size_t(c) * kPanelWidth + 8);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      const __m256 v = _mm256_broadcast_ss(x + std::size_t(i) * j.ldx + c);
      a[i][0] = _mm256_fmadd_ps(v, b0, a[i][0]);
      a[i][1] = _mm256_fmadd_ps(v, b1, a[i][1]);
    }
  }
  if (j.last && (j.scale != 1.0f || j.gelu)) {
    const __m256 scale = _mm256_set1_ps(j.scale);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i)
      for (int h = 0; h < 2; ++h) {
        a[i][h] = _mm256_mul_ps(a[i][h], scale);
        if (j.gelu) a[i][h] = gelu256(a[i][h]);
      }
  }
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) {
    _mm256_storeu_ps(y + std::size_t(i) * j.ldy, a[i][0]);
    _mm256_storeu_ps(y + std::size_t(i) * j.ldy + 8, a[i][1]);
  }
}

template <int R, int P, class W>
__attribute__((target("avx512f,avx2,fma"))) void panel_tile512(const PanelJob<W>& j, const float* x, const W* p,
                                                               const float* bias, float* y) {
  __m512 a[R][P];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i)
    for (int q = 0; q < P; ++q)
      a[i][q] = !j.first ? _mm512_loadu_ps(y + std::size_t(i) * j.ldy + kPanelWidth * q)
                : bias   ? _mm512_loadu_ps(bias + kPanelWidth * q)
                         : _mm512_setzero_ps();
  for (int c = 0; c < j.kc; ++c) {
    __m512 b[P];
    for (int q = 0; q < P; ++q) b[q] = weights16(p + q * j.panel_stride + std::size_t(c) * kPanelWidth);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      const __m512 v = _mm512_set1_ps(x[std::size_t(i) * j.ldx + c]);
      for (int q = 0; q < P; ++q) a[i][q] = _mm512_fmadd_ps(v, b[q], a[i][q]);
    }
  }
  // The last stretch's sums scaled and through GELU in the registers, as the 256-bit tile's are.
  if (j.last && (j.scale != 1.0f || j.gelu)) {
    const __m512 scale = _mm512_set1_ps(j.scale);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i)
      for (int q = 0; q < P; ++q) {
        a[i][q] = _mm512_mul_ps(a[i][q], scale);
        if (j.gelu) a[i][q] = gelu512(a[i][q]);
      }
  }
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i)
    for (int q = 0; q < P; ++q) _mm512_storeu_ps(y + std::size_t(i) * j.ldy + kPanelWidth * q, a[i][q]);
}

// Each road's tiles by their rows, 1 to kTileRows.
template <class W, template <int, class> class Of, std::size_t... R>
constexpr std::array<PanelTile<W>, kTileRows + 1> tiles_of(std::index_sequence<R...>) {
  return {nullptr, Of<int(R) + 1, W>::tile...};
}
template <class W, template <int, class> class Of>
constexpr std::array<PanelTile<W>, kTileRows + 1> tiles_by_rows() {
  return tiles_of<W, Of>(std::make_index_sequence<kTileRows>());
}
template <int R, class W>
struct FmaTile {
  static constexpr PanelTile<W> tile = panel_tile_fma<R, W>;
};
template <int R, class W>
struct QuadTile {
  static constexpr PanelTile<W> tile = panel_tile512<R, kTilePanels, W>;
};
template <int R, class W>
struct PairTile {
  static constexpr PanelTile<W> tile = panel_tile512<R, 2, W>;
};
template <int R, class W>
struct SingleTile {
  static constexpr PanelTile<W> tile = panel_tile512<R, 1, W>;
};

// Rows [0, j.rows) of panel q (or of the tiles' group of panels from q on), six at a time,
// then the rest.
template <class W>
void tile_rows(const PanelJob<W>& j, int q, const std::array<PanelTile<W>, kTileRows + 1>& tiles) {
  const W* p = j.p + q * j.panel_stride;
  const float* bias = j.bias ? j.bias + kPanelWidth * q : nullptr;
  float* y = j.y + kPanelWidth * q;
  for (int i = 0; i < j.rows; i += kTileRows)
    tiles[std::min(kTileRows, j.rows - i)](j, j.x + std::size_t(i) * j.ldx, p, bias, y + std::size_t(i) * j.ldy);
}

template <class W>
void panel_rows_fma(const PanelJob<W>& j) {
  static constexpr auto tiles = tiles_by_rows<W, FmaTile>();
  for (int q = 0; q < j.panels; ++q) tile_rows(j, q, tiles);
}

// Four panels a tile where the job has them: each value of x read then feeds four
// multiply-adds rather than two, which tells most when the host shares the core.
template <class W>
void panel_rows_avx512(const PanelJob<W>& j) {
  static constexpr auto quads = tiles_by_rows<W, QuadTile>(), pairs = tiles_by_rows<W, PairTile>(),
                        singles = tiles_by_rows<W, SingleTile>();
  int q = 0;
  for (; q + kTilePanels <= j.panels; q += kTilePanels) tile_rows(j, q, quads);
  for (; q + 2 <= j.panels; q += 2) tile_rows(j, q, pairs);
  if (q < j.panels) tile_rows(j, q, singles);
}

inline float weight_value(float w) { return w; }
inline float weight_value(std::uint16_t w) { return half_to_float(w); }

template <class W>
void panel_rows_portable(const PanelJob<W>& j) {
  for (int q = 0; q < j.panels; ++q)
    for (int i = 0; i < j.rows; ++i) {
      float a[kPanelWidth] = {};
      float* y = j.y + std::size_t(i) * j.ldy + kPanelWidth * q;
      if (!j.first) std::memcpy(a, y, sizeof a);
      else if (j.bias) std::memcpy(a, j.bias + kPanelWidth * q, sizeof a);
      const float* x = j.x + std::size_t(i) * j.ldx;
      const W* p = j.p + q * j.panel_stride;
      for (int c = 0; c < j.kc; ++c)
        for (int l = 0; l < kPanelWidth; ++l) a[l] += x[c] * weight_value(p[std::size_t(c) * kPanelWidth + l]);
      std::memcpy(y, a, sizeof a);
      if (j.last) finish_tile<1>(j, y, kPanelWidth, gelu_range_sse);
    }
}

template <class W>
void matmul_panels_of(const float* x, int n, int k, const W* w, const float* b, int m, int c0, int c1, float scale,
                      bool gelu, float* y) {
  using Rows = void (*)(const PanelJob<W>&);
  // Halves are widened by F16C on the 256-bit road: without it, the portable one.
  const bool fma = std::is_same_v<W, float> ? has_avx2_fma() : has_f16c();
  const Rows run = has_avx512() ? panel_rows_avx512<W> : fma ? panel_rows_fma<W> : panel_rows_portable<W>;
  const std::size_t panel_stride = std::size_t(k) * kPanelWidth;
  const int whole = (c1 - c0) / kPanelWidth, cols = (c1 - c0) % kPanelWidth, last_panel = c0 + whole * kPanelWidth;
  // A panel cut short by the end of y is summed in a block of its own, whole, from its bias
  // padded with zeros.
  float part[kMostBlockRows * kPanelWidth], part_bias[kPanelWidth] = {};
  if (cols && b) std::memcpy(part_bias, b + last_panel, cols * sizeof(float));
  const int stretch = depth_stretch(k), block = block_rows(n, stretch, has_avx512() ? kTilePanels : 1, sizeof(W));
  for (int r0 = 0; r0 < n; r0 += block)
    for (int k0 = 0; k0 < k; k0 += stretch) {
      PanelJob<W> j{};
      j.kc = std::min(stretch, k - k0);
      j.first = k0 == 0, j.last = k0 + j.kc == k;
      j.scale = scale, j.gelu = gelu;
      j.ldx = k, j.panel_stride = panel_stride;
      j.rows = std::min(block, n - r0);
      j.x = x + std::size_t(r0) * k + k0;
      float* yr = y + std::size_t(r0) * m;
      if (whole) {
        PanelJob<W> all = j;
        all.p = w + std::size_t(c0 / kPanelWidth) * panel_stride + std::size_t(k0) * kPanelWidth;
        all.panels = whole;
        all.bias = b ? b + c0 : nullptr;
        all.y = yr + c0, all.ldy = m;
        run(all);
      }
      if (cols) {
        PanelJob<W> tail = j;
        tail.p = w + std::size_t(last_panel / kPanelWidth) * panel_stride + std::size_t(k0) * kPanelWidth;
        tail.panels = 1;
        tail.bias = part_bias;
        tail.y = part, tail.ldy = kPanelWidth;
        if (!j.first)
          for (int i = 0; i < j.rows; ++i)
            std::memcpy(part + i * kPanelWidth, yr + std::size_t(i) * m + last_panel, cols * sizeof(float));
        run(tail);
        for (int i = 0; i < j.rows; ++i)
          std::memcpy(yr + std::size_t(i) * m + last_panel, part + i * kPanelWidth, cols * sizeof(float));
      }
    }
}

}  // namespace

void matmul_panels(const float* x, int n, int k, const float* w, const float* b, int m, int c0, int c1, float scale,
                   bool gelu, float* y) {
  matmul_panels_of(x, n, k, w, b, m, c0, c1, scale, gelu, y);
}
void matmul_panels(const float* x, int n, int k, const std::uint16_t* w, const float* b, int m, int c0, int c1,
                   float scale, bool gelu, float* y) {
  matmul_panels_of(x, n, k, w, b, m, c0, c1, scale, gelu, y);
}
void matmul_panels(const float* x, int n, const Linear& l, int c0, int c1, float scale, bool gelu, float* y) {
  if (l.panels16) return matmul_panels(x, n, l.in, l.panels16, l.b, l.out, c0, c1, scale, gelu, y);
  matmul_panels(x, n, l.in, l.w, l.b, l.out, c0, c1, scale, gelu, y);
}

void to_halves(const float* x, std::size_t n, std::uint16_t* h) {
  if (has_f16c()) return to_halves_f16c(x, n, h);
  for (std::size_t i = 0; i < n; ++i) h[i] = float_to_half(x[i]);
}

float softmax_row_unscaled(float* s, int visible, int total) {
  return has_avx2_fma() ? softmax_row_fma(s, visible, total) : softmax_row_sse(s, visible, total);
}
void norm_rows(const float* x, int n, int d, const float* g, const float* b, float eps, float* y) {
  // Without a sum to add, x is only read.
  (has_avx512() ? norm_rows_avx512 : has_avx2_fma() ? norm_rows_avx2 : norm_rows_sse)(const_cast<float*>(x), nullptr,
                                                                                     n, d, g, b, eps, y);
}
void add_norm_rows(float* x, const float* a, int n, int d, const float* g, const float* b, float eps, float* y) {
  (has_avx512() ? norm_rows_avx512 : has_avx2_fma() ? norm_rows_avx2 : norm_rows_sse)(x, a, n, d, g, b, eps, y);
}
void gelu_range(float* x, std::size_t n) {
  has_avx512() ? gelu_range_avx512(x, n) : has_avx2_fma() ? gelu_range_fma(x, n) : gelu_range_sse(x, n);
}

void attend_heads16(const float* q, const std::uint16_t* k, const std::uint16_t* v, int visible, int d, int hd,
                    int heads, float* scores, float* acc, float* o) {
  if (hd == 64 && has_f16c()) return attend_heads64_fma(q, k, v, visible, d, heads, scores, acc, o);
  for (int h = 0; h < heads; ++h)
    (has_f16c() ? attend_head16_fma : attend_head16_portable)(q + h * hd, k + h * hd, v + h * hd, visible, d, hd,
                                                              scores, o + h * hd);
}

int attention_key_panels(int nk) { return (nk + kTileKeys - 1) / kTileKeys; }

namespace {

// Keys [0, n) of a head (n a multiple of eight, rows d apart) into kt's panels, eight keys by
// eight features at a time through the registers, where a float at a time waits on a store
// to every one.
__attribute__((target("avx2,fma"))) void pack_keys64_fma(const float* k, int n, int d, float* kt) {
  for (int j0 = 0; j0 < n; j0 += 8) {
    float* panel = kt + std::size_t(j0 / kTileKeys) * 64 * kTileKeys + j0 % kTileKeys;
    for (int c0 = 0; c0 < 64; c0 += 8) {
      __m256 r[8], t[8], u[8];
      for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(k + std::size_t(j0 + i) * d + c0);
      for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
      }
      for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
      }
      // Feature c0 + c of the eight keys: lane c of each row's first half, then second.
      for (int c = 0; c < 4; ++c) {
        _mm256_storeu_ps(panel + std::size_t(c0 + c) * kTileKeys, _mm256_permute2f128_ps(u[c], u[c + 4], 0x20));
        _mm256_storeu_ps(panel + std::size_t(c0 + c + 4) * kTileKeys, _mm256_permute2f128_ps(u[c], u[c + 4], 0x31));
      }
    }
  }
}

}  // namespace

void pack_head64(const float* k, const float* v, int nk, int d, float* kt, float* vp) {
  const int padded = attention_key_panels(nk) * kTileKeys;
  const int transposed = has_avx2_fma() ? nk / 8 * 8 : 0;
  if (transposed) pack_keys64_fma(k, transposed, d, kt);
  for (int j = 0; j < padded; ++j) {
    float* panel = kt + std::size_t(j / kTileKeys) * 64 * kTileKeys + j % kTileKeys;
    if (j < nk) {
      const float* kr = k + std::size_t(j) * d;
      if (j >= transposed)
        for (int c = 0; c < 64; ++c) panel[c * kTileKeys] = kr[c];
      for (int c = 0; c < 64; c += kValuePanel)
        std::memcpy(vp + std::size_t(c) * padded + std::size_t(j) * kValuePanel, v + std::size_t(j) * d + c,
                    kValuePanel * sizeof(float));
    } else {
      for (int c = 0; c < 64; ++c) panel[c * kTileKeys] = 0.0f;
      for (int c = 0; c < 64; c += kValuePanel)
        std::memset(vp + std::size_t(c) * padded + std::size_t(j) * kValuePanel, 0, kValuePanel * sizeof(float));
    }
  }
}

namespace {

template <int R>
void attend_rows64_of(bool wide, const float* q, int d, int nk, const float* kt, const float* vp, float* s, float* o) {
  (wide ? attend_rows64_avx512<R> : attend_rows64_fma<R>)(q, d, nk, kt, vp, s, o);
}

}  // namespace

void attend_rows64(const float* q, int d, int rows, int nk, const float* kt, const float* vp, float* s, float* o) {
  const bool wide = has_avx512();
  for (int i = 0; i < rows;) {
    const float* qi = q + std::size_t(i) * d;
    float* oi = o + std::size_t(i) * d;
    switch (std::min(rows - i, 6)) {
      case 6: attend_rows64_of<6>(wide, qi, d, nk, kt, vp, s, oi); i += 6; break;
      case 5: attend_rows64_of<5>(wide, qi, d, nk, kt, vp, s, oi); i += 5; break;
      case 4: attend_rows64_of<4>(wide, qi, d, nk, kt, vp, s, oi); i += 4; break;
      case 3: attend_rows64_of<3>(wide, qi, d, nk, kt, vp, s, oi); i += 3; break;
      case 2: attend_rows64_of<2>(wide, qi, d, nk, kt, vp, s, oi); i += 2; break;
      default: attend_rows64_of<1>(wide, qi, d, nk, kt, vp, s, oi); i += 1; break;
    }
  }
}

void use_portable_kernels(bool portable) { g_portable.store(portable, std::memory_order_relaxed); }

void use_256_bit_kernels(bool narrow) { g_narrow.store(narrow, std::memory_order_relaxed); }

}  // namespace corvane::whisper
