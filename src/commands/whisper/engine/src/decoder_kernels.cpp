#include "decoder_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels.hpp"
#include "whisper/safetensors.hpp"

namespace corvane::whisper {
namespace {

// Each row of W is read once from front to back, one row after the next: one stream, which
// the hardware prefetcher follows best (four rows side by side, each its own stream, read
// slower here). The line a few rows ahead is asked for as well.
constexpr int kAhead = 2048;  // halves: four rows of base.en's products

[[gnu::always_inline]] inline void prefetch_ahead(const std::uint16_t* r) {
  _mm_prefetch(reinterpret_cast<const char*>(r + kAhead), _MM_HINT_T0);
}

[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline float sum_of_lanes(__m256 v) {
  __m128 t = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  t = _mm_add_ps(t, _mm_movehl_ps(t, t));
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_movehdup_ps(t)));
}

// Sixteen halves widened (the masked form: g++ 12 takes the plain one's undefined fill for an
// uninitialised read).
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 widen16(const std::uint16_t* p) {
  return _mm512_maskz_cvtph_ps(0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

__attribute__((target("avx512f,avx2,fma,f16c"))) void rows16_avx512(const float* x, int n, int k,
                                                                    const std::uint16_t* w, int m, int c0, int c1,
                                                                    float* y) {
  for (int j = c0; j < c1; ++j) {
    const std::uint16_t* r = w + std::size_t(j) * k;
    for (int i = 0; i < n; ++i) {
      const float* xi = x + std::size_t(i) * k;
      __m512 a = _mm512_setzero_ps(), b = a, e = a, f = a;
      int c = 0;
      for (; c + 64 <= k; c += 64) {
        if (i == 0) prefetch_ahead(r + c), prefetch_ahead(r + c + 32);
        a = _mm512_fmadd_ps(widen16(r + c), _mm512_loadu_ps(xi + c), a);
        b = _mm512_fmadd_ps(widen16(r + c + 16), _mm512_loadu_ps(xi + c + 16), b);
        e = _mm512_fmadd_ps(widen16(r + c + 32), _mm512_loadu_ps(xi + c + 32), e);
        f = _mm512_fmadd_ps(widen16(r + c + 48), _mm512_loadu_ps(xi + c + 48), f);
      }
      for (; c + 16 <= k; c += 16) a = _mm512_fmadd_ps(widen16(r + c), _mm512_loadu_ps(xi + c), a);
      const __m512 v = _mm512_add_ps(_mm512_add_ps(a, b), _mm512_add_ps(e, f));
      __m256 halves[2];
      std::memcpy(halves, &v, sizeof v);
      float sum = sum_of_lanes(_mm256_add_ps(halves[0], halves[1]));
      for (; c < k; ++c) sum += _cvtsh_ss(r[c]) * xi[c];
      y[std::size_t(i) * m + j] = sum;
    }
  }
}

[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline __m256 widen8(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2,fma,f16c"))) void rows16_fma(const float* x, int n, int k, const std::uint16_t* w, int m,
                                                         int c0, int c1, float* y) {
  for (int j = c0; j < c1; ++j) {
    const std::uint16_t* r = w + std::size_t(j) * k;
    for (int i = 0; i < n; ++i) {
      const float* xi = x + std::size_t(i) * k;
      __m256 a = _mm256_setzero_ps(), b = a, e = a, f = a;
      int c = 0;
      for (; c + 32 <= k; c += 32) {
        if (i == 0) prefetch_ahead(r + c);
        a = _mm256_fmadd_ps(widen8(r + c), _mm256_loadu_ps(xi + c), a);
        b = _mm256_fmadd_ps(widen8(r + c + 8), _mm256_loadu_ps(xi + c + 8), b);
        e = _mm256_fmadd_ps(widen8(r + c + 16), _mm256_loadu_ps(xi + c + 16), e);
        f = _mm256_fmadd_ps(widen8(r + c + 24), _mm256_loadu_ps(xi + c + 24), f);
      }
      for (; c + 8 <= k; c += 8) a = _mm256_fmadd_ps(widen8(r + c), _mm256_loadu_ps(xi + c), a);
      float sum = sum_of_lanes(_mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(e, f)));
      for (; c < k; ++c) sum += _cvtsh_ss(r[c]) * xi[c];
      y[std::size_t(i) * m + j] = sum;
    }
  }
}

void rows16_portable(const float* x, int n, int k, const std::uint16_t* w, int m, int c0, int c1, float* y) {
  for (int j = c0; j < c1; ++j) {
    const std::uint16_t* r = w + std::size_t(j) * k;
    for (int i = 0; i < n; ++i) {
      const float* xi = x + std::size_t(i) * k;
      float sum = 0;
      for (int c = 0; c < k; ++c) sum += half_to_float(r[c]) * xi[c];
      y[std::size_t(i) * m + j] = sum;
    }
  }
}

}  // namespace

void rows16(const float* x, int n, int k, const std::uint16_t* w, int m, int c0, int c1, float* y) {
  (has_avx512() ? rows16_avx512 : has_f16c() ? rows16_fma : rows16_portable)(x, n, k, w, m, c0, c1, y);
}

LogitBlock pick_block(const float* logits, int j0, int j1, const std::vector<bool>* banned, const int* also,
                      int also_count) {
  // The allowed logits gathered for the softmax kernel's exponentials.
  float kept[kPickBlock];
  LogitBlock block;
  int count = 0;
  for (int j = j0; j < std::min(j1, j0 + kPickBlock); ++j) {
    if ((banned && (*banned)[j]) || std::find(also, also + also_count, j) != also + also_count) continue;
    kept[count++] = logits[j];
    // From -inf up and never to a NaN, as a plain scan for the largest would.
    if (logits[j] > block.top) block.top = logits[j], block.best = j;
  }
  if (block.best >= 0) block.sum = 1.0 / double(softmax_row_unscaled(kept, count, count));
  return block;
}

std::pair<int, float> picked(std::span<const LogitBlock> blocks) {
  LogitBlock best;
  for (const auto& b : blocks)
    if (b.best >= 0 && (best.best < 0 || b.top > best.top)) best = b;
  if (best.best < 0) return {-1, 0.0f};
  double sum = 0;
  for (const auto& b : blocks)
    if (b.best >= 0) sum += b.sum * std::exp(double(b.top) - double(best.top));
  return {best.best, float(-std::log(sum))};
}

}  // namespace corvane::whisper
