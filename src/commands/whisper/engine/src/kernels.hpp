#pragma once
// The network's inner loops, each built for AVX2 with FMA (and F16C) and for the baseline
// x86-64, the fastest the CPU has taken at run time (use_portable_kernels forces the second).
#include <cstddef>
#include <cstdint>

namespace corvane::whisper {

bool has_avx2_fma();
bool has_f16c();
// AVX-512F beside AVX2 and FMA, unless use_256_bit_kernels holds the kernels to AVX2.
bool has_avx512();

// The softmax of a row of scores but for the division: s[j] = exp(s[j] - max) for the first
// `visible` and 0 for the rest; returns what the row must still be multiplied by.
float softmax_row_unscaled(float* s, int visible, int total);
// y = (x - mean) / sqrt(variance + eps) * g + b over each of n rows of d, the mean and the
// variance summed in double: the same numbers on every set of kernels.
void norm_rows(const float* x, int n, int d, const float* g, const float* b, float eps, float* y);
// The same after x += a, each row's sum in the pass that reads it for the mean.
void add_norm_rows(float* x, const float* a, int n, int d, const float* g, const float* b, float eps, float* y);
// x[i] = GELU(x[i]) for i < n.
void gelu_range(float* x, std::size_t n);
// y[i][j] = (x[i] . w[j] + b[j]) * scale, then GELU with `gelu`, for i < n and j in [c0, c1)
// (rows of x k apart, of y m apart), W [m][k] held in panels (network.hpp), b [m] or none;
// c0 is a multiple of the panel width.
void matmul_panels(const float* x, int n, int k, const float* w, const float* b, int m, int c0, int c1, float scale,
                   bool gelu, float* y);
// Into how many pieces (column ranges of whole panels, at most `wanted`) each of `products`
// products of `panels` panels sharing one job is cut: a whole widest tile's width of panels or
// more where that gives each of the pool's `threads` a piece, else two panels or more, so a
// thread of a larger machine waits less where the products have the panels for it.
int panel_pieces(int panels, int products, int wanted, int threads);
// The same against panels held in F16, each weight widened exactly: the same numbers.
void matmul_panels(const float* x, int n, int k, const std::uint16_t* w, const float* b, int m, int c0, int c1,
                   float scale, bool gelu, float* y);
// The product against a linear's panels, in whichever type they are held.
struct Linear;
void matmul_panels(const float* x, int n, const Linear& l, int c0, int c1, float scale, bool gelu, float* y);
// n floats to their nearest halves.
void to_halves(const float* x, std::size_t n, std::uint16_t* h);
// `heads` adjacent heads of one query over `visible` keys and values held in F16 (rows d
// apart, hd wide a head): o = softmax(q . k) v a head, with `scores` (heads * visible floats)
// and `acc` (heads * hd) as scratch.
void attend_heads16(const float* q, const std::uint16_t* k, const std::uint16_t* v, int visible, int d, int hd,
                    int heads, float* scores, float* acc, float* o);

// The attention of one 64-wide head over keys and values packed once for it (AVX2 with FMA
// only): pack_head64 lays nk keys and values (rows d apart) into kt and vp, each
// attention_key_panels(nk) * 16 * 64 floats; attend_rows64 then gives `rows` queries
// (rows d apart) o = softmax(q . k) v, rows d apart, six at a time, each six's scores in
// `s` (6 * attention_key_panels(nk) * 16 floats) from the first product to the second.
int attention_key_panels(int nk);
void pack_head64(const float* k, const float* v, int nk, int d, float* kt, float* vp);
void attend_rows64(const float* q, int d, int rows, int nk, const float* kt, const float* vp, float* s, float* o);

}  // namespace corvane::whisper
