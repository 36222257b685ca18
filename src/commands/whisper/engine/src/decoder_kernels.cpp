#include "decoder_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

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

// A row's four sums added up and its last few products, in the one order each road keeps.
[[gnu::always_inline]] __attribute__((target("avx512f,avx2,fma,f16c"))) inline float finish16(
    __m512 a, __m512 b, __m512 e, __m512 f, const std::uint16_t* r, const float* xi, int c, int k) {
  const __m512 v = _mm512_add_ps(_mm512_add_ps(a, b), _mm512_add_ps(e, f));
  __m256 halves[2];
  std::memcpy(halves, &v, sizeof v);
  float sum = sum_of_lanes(_mm256_add_ps(halves[0], halves[1]));
  for (; c < k; ++c) sum += _cvtsh_ss(r[c]) * xi[c];
  return sum;
}

// Rows of x two at a time: each weight widened once for both (a prompt's step has several
// rows), every row's sums taken in the same order as alone, so the numbers are the same.
__attribute__((target("avx512f,avx2,fma,f16c"))) void rows16_avx512(const float* x, int n, int k,
                                                                    const std::uint16_t* w, int m, int c0, int c1,
                                                                    float* y) {
  for (int j = c0; j < c1; ++j) {
    const std::uint16_t* r = w + std::size_t(j) * k;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
      const float* x0 = x + std::size_t(i) * k;
      const float* x1 = x0 + k;
      __m512 a0 = _mm512_setzero_ps(), b0 = a0, e0 = a0, f0 = a0, a1 = a0, b1 = a0, e1 = a0, f1 = a0;
      int c = 0;
      for (; c + 64 <= k; c += 64) {
        if (i == 0) prefetch_ahead(r + c), prefetch_ahead(r + c + 32);
        const __m512 w0 = widen16(r + c), w1 = widen16(r + c + 16), w2 = widen16(r + c + 32),
                     w3 = widen16(r + c + 48);
        a0 = _mm512_fmadd_ps(w0, _mm512_loadu_ps(x0 + c), a0);
        b0 = _mm512_fmadd_ps(w1, _mm512_loadu_ps(x0 + c + 16), b0);
        e0 = _mm512_fmadd_ps(w2, _mm512_loadu_ps(x0 + c + 32), e0);
        f0 = _mm512_fmadd_ps(w3, _mm512_loadu_ps(x0 + c + 48), f0);
        a1 = _mm512_fmadd_ps(w0, _mm512_loadu_ps(x1 + c), a1);
        b1 = _mm512_fmadd_ps(w1, _mm512_loadu_ps(x1 + c + 16), b1);
        e1 = _mm512_fmadd_ps(w2, _mm512_loadu_ps(x1 + c + 32), e1);
        f1 = _mm512_fmadd_ps(w3, _mm512_loadu_ps(x1 + c + 48), f1);
      }
      for (; c + 16 <= k; c += 16) {
        const __m512 w0 = widen16(r + c);
        a0 = _mm512_fmadd_ps(w0, _mm512_loadu_ps(x0 + c), a0);
        a1 = _mm512_fmadd_ps(w0, _mm512_loadu_ps(x1 + c), a1);
      }
      y[std::size_t(i) * m + j] = finish16(a0, b0, e0, f0, r, x0, c, k);
      y[std::size_t(i + 1) * m + j] = finish16(a1, b1, e1, f1, r, x1, c, k);
    }
    for (; i < n; ++i) {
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
      y[std::size_t(i) * m + j] = finish16(a, b, e, f, r, xi, c, k);
    }
  }
}

[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline __m256 widen8(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

[[gnu::always_inline]] __attribute__((target("avx2,fma,f16c"))) inline float finish8(
    __m256 a, __m256 b, __m256 e, __m256 f, const std::uint16_t* r, const float* xi, int c, int k) {
  float sum = sum_of_lanes(_mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(e, f)));
  for (; c < k; ++c) sum += _cvtsh_ss(r[c]) * xi[c];
  return sum;
}

// As the 512-bit road: rows of x in pairs, each row's sums in its order alone.
__attribute__((target("avx2,fma,f16c"))) void rows16_fma(const float* x, int n, int k, const std::uint16_t* w, int m,
                                                         int c0, int c1, float* y) {
  for (int j = c0; j < c1; ++j) {
    const std::uint16_t* r = w + std::size_t(j) * k;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
      const float* x0 = x + std::size_t(i) * k;
      const float* x1 = x0 + k;
      __m256 a0 = _mm256_setzero_ps(), b0 = a0, e0 = a0, f0 = a0, a1 = a0, b1 = a0, e1 = a0, f1 = a0;
      int c = 0;
      for (; c + 32 <= k; c += 32) {
        if (i == 0) prefetch_ahead(r + c);
        const __m256 w0 = widen8(r + c), w1 = widen8(r + c + 8), w2 = widen8(r + c + 16), w3 = widen8(r + c + 24);
        a0 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x0 + c), a0);
        b0 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x0 + c + 8), b0);
        e0 = _mm256_fmadd_ps(w2, _mm256_loadu_ps(x0 + c + 16), e0);
        f0 = _mm256_fmadd_ps(w3, _mm256_loadu_ps(x0 + c + 24), f0);
        a1 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x1 + c), a1);
        b1 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x1 + c + 8), b1);
        e1 = _mm256_fmadd_ps(w2, _mm256_loadu_ps(x1 + c + 16), e1);
        f1 = _mm256_fmadd_ps(w3, _mm256_loadu_ps(x1 + c + 24), f1);
      }
      for (; c + 8 <= k; c += 8) {
        const __m256 w0 = widen8(r + c);
        a0 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x0 + c), a0);
        a1 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x1 + c), a1);
      }
      y[std::size_t(i) * m + j] = finish8(a0, b0, e0, f0, r, x0, c, k);
      y[std::size_t(i + 1) * m + j] = finish8(a1, b1, e1, f1, r, x1, c, k);
    }
    for (; i < n; ++i) {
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
      y[std::size_t(i) * m + j] = finish8(a, b, e, f, r, xi, c, k);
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

namespace {

// The largest of n floats that are not NaN (-inf when none is), sixteen lanes at a time: a
// lane's max keeps its old value against a NaN, as the plain scan's comparison does.
__attribute__((target("avx512f"))) float largest_avx512(const float* x, int n) {
  __m512 top = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
  int i = 0;
  // (The masked form, and the lanes by hand: g++ 12 takes the plain forms' undefined fill for
  // an uninitialised read.)
  for (; i + 16 <= n; i += 16) top = _mm512_maskz_max_ps(__mmask16(0xffff), _mm512_loadu_ps(x + i), top);
  float lanes[16];
  _mm512_storeu_ps(lanes, top);
  float t = lanes[0];
  for (float l : lanes) t = std::max(t, l);
  for (; i < n; ++i)
    if (x[i] > t) t = x[i];
  return t;
}

float largest_portable(const float* x, int n) {
  float t = -std::numeric_limits<float>::infinity();
  for (int i = 0; i < n; ++i)
    if (x[i] > t) t = x[i];
  return t;
}

}  // namespace

LogitBlock pick_block(const float* logits, int j0, int j1, const std::vector<bool>* banned, const int* also,
                      int also_count) {
  // The allowed logits gathered for the softmax kernel's exponentials, each with its index:
  // every logit is stored and the count moves on past the allowed ones only, the mask read
  // bit after bit through its iterator (half as long again when it branched on each bit).
  float kept[kPickBlock];
  int index[kPickBlock];
  const int end = std::min(j1, j0 + kPickBlock);
  int count = 0;
  if (also_count == 0 && banned) {
    auto bit = banned->begin() + j0;
    for (int j = j0; j < end; ++j, ++bit) {
      kept[count] = logits[j];
      index[count] = j;
      count += !*bit;
    }
  } else if (also_count == 0) {
    count = std::max(0, end - j0);
    std::copy(logits + j0, logits + end, kept);
    std::iota(index, index + count, j0);
  } else {
    for (int j = j0; j < end; ++j) {
      kept[count] = logits[j];
      index[count] = j;
      count += !((banned && (*banned)[j]) || std::find(also, also + also_count, j) != also + also_count);
    }
  }
  LogitBlock block;
  // From -inf up and never to a NaN, as a plain scan for the largest would: the first of them.
  const float top = (has_avx512() ? largest_avx512 : largest_portable)(kept, count);
  if (!(top > block.top)) return block;
  int first = 0;
  while (kept[first] != top) ++first;
  block.top = kept[first];  // the first of equal ones, a zero's sign and all
  block.best = index[first];
  block.sum = 1.0 / double(softmax_row_unscaled(kept, count, count));
  return block;
}

namespace {

// The block with the first largest allowed logit (none when all are banned), and the blocks'
// sums of exponentials scaled to its top, added in block order.
std::pair<const LogitBlock*, double> scaled_sum(std::span<const LogitBlock> blocks) {
  const LogitBlock* best = nullptr;
  for (const auto& b : blocks)
    if (b.best >= 0 && (!best || b.top > best->top)) best = &b;
  double sum = 0;
  if (best)
    for (const auto& b : blocks)
      if (b.best >= 0) sum += b.sum * std::exp(double(b.top) - double(best->top));
  return {best, sum};
}

}  // namespace

std::pair<int, float> picked(std::span<const LogitBlock> blocks) {
  const auto [best, sum] = scaled_sum(blocks);
  if (!best) return {-1, 0.0f};
  return {best->best, float(-std::log(sum))};
}

double log_total(std::span<const LogitBlock> blocks) {
  const auto [best, sum] = scaled_sum(blocks);
  if (!best) return -std::numeric_limits<double>::infinity();
  return double(best->top) + std::log(sum);
}

}  // namespace corvane::whisper
