#include "whisper/network.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <stdexcept>
#include <tuple>

#include "decoder_kernels.hpp"
#include "kernels.hpp"
#include "profile.hpp"
#include "work_pool.hpp"

namespace corvane::whisper {
namespace {

constexpr float kNormEps = 1e-5f;

// What a product does to its output: the bias and the scale, folded into the product; then
// GELU, on each task's block while it is still in cache. `kind` is the product's in a profile.
struct After {
  float scale = 1.0f;
  bool gelu = false;
  Kind kind = EncoderProfile::other;
};

// A buffer whose every element is written before it is read: not zeroed first (megabytes
// a layer in the encoder).
std::unique_ptr<float[]> scratch(std::size_t n) { return std::make_unique_for_overwrite<float[]>(n); }

using Buffers = RunBuffers;

// A set of the model's run buffers for as long as a run lasts.
class LeasedBuffers {
 public:
  explicit LeasedBuffers(RunBufferPool& pool) : pool_(pool), buffers_(pool.take()) {}
  ~LeasedBuffers() { pool_.give(std::move(buffers_)); }
  LeasedBuffers(const LeasedBuffers&) = delete;
  LeasedBuffers& operator=(const LeasedBuffers&) = delete;
  RunBuffers& operator*() { return *buffers_; }

 private:
  RunBufferPool& pool_;
  std::unique_ptr<RunBuffers> buffers_;
};

// A product of the input x [n][in], y = (x * W^T + b) * scale then GELU, into y (row stride
// out) or, with `halves`, into rows of F16 (row stride out) through a buffer of the task's own.
// With `head_width`, the halves are laid out a head at a time, [out / head_width][n][head_width]:
// a head's keys or values then lie in one run for the attention to read.
struct Product {
  const Linear* l;
  float* y;
  std::uint16_t* halves = nullptr;
  After after = {};
  int head_width = 0;
};

// Below this many input rows a product with F16 weights reads them as it goes (the decoder's
// steps): it is bound by reading W, not by arithmetic.
constexpr int kFewRows = 32;

bool reads_halves(const Linear& l, int n) { return l.w16 && n < kFewRows; }

// Whether a product on OpenBLAS's road is split by rows of W (columns of y) rather than rows
// of x: each task then packs only its own share of W, and all of x. The larger of the two is
// the one split. (Weights in panels are split by whole panels.)
bool split_by_weights(const Linear& l, int n) { return reads_halves(l, n) || n < kFewRows || l.out >= n; }

// A task's rows before they are rounded to halves (megabytes for the cross-attention's keys
// and values), kept by its thread from task to task: a fresh buffer every task would be
// mapped and its pages faulted in anew.
float* rows_before_halves(std::size_t n) {
  thread_local std::unique_ptr<float[]> kept;
  thread_local std::size_t size = 0;
  if (size < n) kept = scratch(n), size = n;
  return kept.get();
}

// Piece `piece` of `pieces` of one product. Against panels, the bias, the scale and the GELU
// are applied to each tile as it is finished, in L1. On OpenBLAS's road the bias is the
// product's C (beta 1) and the scale its alpha, so the output is written once, by the product
// itself; on the F16 one both are applied to the task's block while it is in L1.
void product_piece(const float* x, int n, const Product& p, int piece, int pieces, StepTimes<2>::Task& task) {
  const Linear& l = *p.l;
  const int m = l.out, k = l.in;
  int r0 = 0, r1 = n, c0 = 0, c1 = m;
  const bool panels = l.panels && !reads_halves(l, n);
  if (panels) {
    const int count = (m + kPanelWidth - 1) / kPanelWidth;
    c0 = int(std::int64_t(count) * piece / pieces) * kPanelWidth;
    c1 = std::min(m, int(std::int64_t(count) * (piece + 1) / pieces) * kPanelWidth);
  } else if (split_by_weights(l, n)) {
    c0 = int(std::int64_t(m) * piece / pieces), c1 = int(std::int64_t(m) * (piece + 1) / pieces);
  } else {
    r0 = int(std::int64_t(n) * piece / pieces), r1 = int(std::int64_t(n) * (piece + 1) / pieces);
  }
  const int rows = r1 - r0, cols = c1 - c0;
  if (rows <= 0 || cols <= 0) return;
  // Row r0, column 0 of the output.
  float* out = p.y ? p.y + std::size_t(r0) * m : rows_before_halves(std::size_t(rows) * m);
  const float* xr = x + std::size_t(r0) * k;
  const float scale = p.after.scale;
  if (panels) {
    matmul_panels(xr, rows, l, c0, c1, scale, p.after.gelu, out);
  } else if (reads_halves(l, n)) {
    rows16(xr, rows, k, l.w16, m, c0, c1, out);
    for (int i = 0; i < rows; ++i) {
      float* r = out + std::size_t(i) * m;
      if (l.b)
        for (int j = c0; j < c1; ++j) r[j] += l.b[j];
      if (scale != 1.0f)
        for (int j = c0; j < c1; ++j) r[j] *= scale;
    }
  } else {
    if (l.b)
      for (int i = 0; i < rows; ++i) {
        float* r = out + std::size_t(i) * m;
        for (int j = c0; j < c1; ++j) r[j] = l.b[j] * scale;
      }
    const float* w = l.w + std::size_t(c0) * k;
    if (rows == 1)
      cblas_sgemv(CblasRowMajor, CblasNoTrans, cols, k, scale, w, k, xr, 1, l.b ? 1.0f : 0.0f, out + c0, 1);
    else
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, cols, k, scale, xr, k, w, k, l.b ? 1.0f : 0.0f,
                  out + c0, m);
  }
  task.mark(0);
  if (p.after.gelu && !panels) {
    for (int i = 0; i < rows; ++i) gelu_range(out + std::size_t(i) * m + c0, std::size_t(cols));
    task.mark(1);
  }
  if (p.halves && !p.head_width)
    for (int i = 0; i < rows; ++i)
      to_halves(out + std::size_t(i) * m + c0, std::size_t(cols), p.halves + std::size_t(r0 + i) * m + c0);
  if (p.halves && p.head_width) {
    const int hw = p.head_width;
    for (int i = 0; i < rows; ++i)
      for (int c = c0; c < c1;) {
        const int h = c / hw, end = std::min(c1, (h + 1) * hw);
        to_halves(out + std::size_t(i) * m + c, std::size_t(end - c),
                  p.halves + (std::size_t(h) * n + r0 + i) * hw + c % hw);
        c = end;
      }
  }
}

// Weighs a product read from F16 by its bytes, not its arithmetic: a decoder step's products
// of 1 MB and more are worth both cores' memory bandwidth. A smaller one runs on the calling
// thread: handing half of it to a worker that is off its core (a shared machine) would hold
// the step up for longer than reading it all.
constexpr double kReadWeight = 8;

// Products of one input as a single job: each cut into about `per_thread` pieces a pool
// thread, and the pieces shared out as the cores come free, so the products wait for each
// other once instead of once each.
void products_of_one_input(const float* x, int n, std::span<const Product> products, int per_thread = 1) {
  if (products.empty()) return;
  double work = 0, weighed = 0;
  for (const auto& p : products) {
    const double w = double(n) * p.l->out * p.l->in;
    work += w;
    weighed += reads_halves(*p.l, n) ? w * kReadWeight : w;
  }
  const int count = int(products.size());
  const int pool = WorkPool::shared().size(), threads = pool * std::max(1, per_thread);
  // As many tasks as a multiple of the threads: three products on two threads are six pieces.
  int pieces = std::lcm(count, threads) / count;
  for (const auto& p : products)
    if (p.l->panels && !reads_halves(*p.l, n))
      pieces = panel_pieces((p.l->out + kPanelWidth - 1) / kPanelWidth, count, pieces, pool);
  const int tasks = count * pieces;
  StepTimes<2> times;
  parallel_ranges(
      tasks, weighed,
      [&](int t0, int t1) {
        StepTimes<2>::Task task(times);
        for (int t = t0; t < t1; ++t) product_piece(x, n, products[t / pieces], t % pieces, pieces, task);
      },
      tasks);
  times.charge({products[0].after.kind, EncoderProfile::gelu}, {2 * work, 0});
}

// y[n][out] = (x[n][in] * W^T + b) * scale, then GELU, as `after` says.
void linear(const Linear& l, const float* x, int n, float* y, After after = {}, int per_thread = 1) {
  const Product p[] = {{&l, y, nullptr, after}};
  products_of_one_input(x, n, p, per_thread);
}

// Rows [r0, r1) of y = norm(x).
void norm_range(const Norm& nrm, const float* x, int r0, int r1, float* y) {
  const std::size_t d = std::size_t(nrm.d);
  norm_rows(x + r0 * d, r1 - r0, nrm.d, nrm.g, nrm.b, kNormEps, y + r0 * d);
}

void layer_norm(const Norm& nrm, const float* x, int n, float* y) {
  parallel_ranges(n, 8.0 * n * nrm.d, [&](int r0, int r1) { norm_range(nrm, x, r0, r1, y); });
}

// x += a, then y = norm(x): each of the encoder's residual sums and the norm after it in one
// pass over a task's rows, shared out (a window's norm takes a core a tenth of a millisecond,
// a multiply-add a hundredth of a nanosecond).
constexpr double kNormWork = 64;

void add_then_norm(float* x, const float* a, const Norm& nrm, int n, float* y) {
  const int d = nrm.d;
  Timed timed(EncoderProfile::layer_norm, 0);
  parallel_ranges(n, kNormWork * n * d, [&](int r0, int r1) {
    const std::size_t at = std::size_t(r0) * d;
    add_norm_rows(x + at, a + at, r1 - r0, d, nrm.g, nrm.b, kNormEps, y + at);
  });
}


void add(float* x, const float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

// The encoder's attention shares out blocks of 126 queries (21 sixes): the 10 s floor's 500
// in four a head.
constexpr int kQueryBlock = 126;

// Multi-head attention of nq queries over nk keys; q is already scaled. Rows of q, k, v and
// out are d wide. With `causal`, query i sees keys up to index (nk - nq + i). Each task's
// scratch is lent by `buffers`.
void attend(const float* q, const float* k, const float* v, int nq, int nk, int d, int heads, bool causal,
            float* out, Buffers& buffers) {
  const int hd = d / heads;
  if (hd == 64 && nq > 4 && !causal && has_avx2_fma()) {
    // Each thread claims a head, packs its keys and values once and claims the head's blocks of
    // queries one by one, taking six queries at a time through scores, softmax and the
    // weighted sum, their scores in L1 throughout. Out of heads, it takes the blocks left of
    // the others' (packing each such head once more): a thread kept from its core for a spell
    // then holds the others up at the end by a block, not by a whole head.
    const int panels = attention_key_panels(nk);
    const int blocks = std::max(1, (nq + kQueryBlock - 1) / kQueryBlock);
    const int per_block = ((nq + blocks - 1) / blocks + 5) / 6 * 6;
    const auto next_block = std::make_unique<std::atomic<int>[]>(std::size_t(heads));
    std::atomic<int> next_head{0};
    StepTimes<1> times;
    const auto body = [&] {
      StepTimes<1>::Task task(times);
      const std::size_t packed = std::size_t(panels) * 16 * 64;
      const auto own = buffers.task_scratch(2 * packed + std::size_t(6) * panels * 16);
      float* kt = own.data();
      float* vp = kt + packed;
      float* s = vp + packed;
      const auto blocks_of = [&](int h) {
        bool ready = false;
        for (int b; (b = next_block[h].fetch_add(1, std::memory_order_relaxed)) < blocks;) {
          const int i0 = b * per_block, rows = std::min(per_block, nq - i0);
          if (rows <= 0) continue;
          if (!ready) pack_head64(k + h * hd, v + h * hd, nk, d, kt, vp), ready = true;
          const std::size_t first = std::size_t(i0) * d + h * hd;
          attend_rows64(q + first, d, rows, nk, kt, vp, s, out + first);
        }
      };
      for (int h; (h = next_head.fetch_add(1, std::memory_order_relaxed)) < heads;) blocks_of(h);
      // The heads claimed last have the most blocks left.
      for (int h = heads - 1; h >= 0; --h) blocks_of(h);
      task.mark(0);
    };
    if (2.0 * nq * nk * d < 4e6) body();
    else run_on_every_thread(body);
    times.charge({EncoderProfile::attention}, {4.0 * nq * nk * d});
    return;
  }
  // One task is a block of query rows of one head: its scores (under a megabyte) stay in
  // cache from the first product through the softmax to the second, and the many blocks are
  // shared out as the cores come free. The softmax's division is left to the product's output
  // (hd values a row instead of nk).
  constexpr int kRows = 128, kFewQueries = 4;
  const int blocks = (nq + kRows - 1) / kRows;
  StepTimes<3> times;
  parallel_ranges(
      heads * blocks, 2.0 * nq * nk * d,
      [&](int t0, int t1) {
        StepTimes<3>::Task task(times);
        const auto own = buffers.task_scratch(std::size_t(std::min(nq, kRows)) * nk);
        float* scores = own.data();
        float scale[kRows];
        for (int t = t0; t < t1; ++t) {
          const int h = t / blocks, i0 = t % blocks * kRows, rows = std::min(kRows, nq - i0);
          const std::size_t first = std::size_t(i0) * d + h * hd;
          // A decoder step's few queries: matrix-vector products, as sgemm would copy (pack)
          // the whole of K and V for a single row.
          const bool few = rows <= kFewQueries;
          if (few)
            for (int i = 0; i < rows; ++i)
              cblas_sgemv(CblasRowMajor, CblasNoTrans, nk, hd, 1.0f, k + h * hd, d, q + first + std::size_t(i) * d, 1,
                          0.0f, scores + std::size_t(i) * nk, 1);
          else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, nk, hd, 1.0f, q + first, d, k + h * hd, d,
                        0.0f, scores, nk);
          task.mark(0);
          for (int i = 0; i < rows; ++i)
            scale[i] = softmax_row_unscaled(scores + std::size_t(i) * nk, causal ? nk - nq + i0 + i + 1 : nk, nk);
          task.mark(1);
          if (few)
            for (int i = 0; i < rows; ++i)
              cblas_sgemv(CblasRowMajor, CblasTrans, nk, hd, 1.0f, v + h * hd, d, scores + std::size_t(i) * nk, 1,
                          0.0f, out + first + std::size_t(i) * d, 1);
          else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, hd, nk, 1.0f, scores, nk, v + h * hd,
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

// The same for a decoder step's few queries over keys and values held in F16, a task a run
// of adjacent heads: bound by reading the keys and values, half the bytes of F32 ones, and
// read fastest in long runs of each row (a task's heads side by side).
constexpr int kHeadRunsPerThread = 1;

// With `head_major`, keys and values are laid out a head at a time ([heads][nk][hd], as the
// cross-attention's are): each head's read is then one run.
void attend_halves(const float* q, const std::uint16_t* k, const std::uint16_t* v, int nq, int nk, int d, int heads,
                   bool causal, float* out, bool head_major = false) {
  const int hd = d / heads;
  parallel_ranges(heads, 2.0 * nq * nk * d * kReadWeight, [&](int h0, int h1) {
    auto scores = scratch(std::size_t(nk) * (h1 - h0)), acc = scratch(std::size_t(hd) * (h1 - h0));
    for (int i = 0; i < nq; ++i) {
      const int visible = causal ? nk - nq + i + 1 : nk;
      const std::size_t first = std::size_t(i) * d + h0 * hd;
      if (!head_major) {
        attend_heads16(q + first, k + h0 * hd, v + h0 * hd, visible, d, hd, h1 - h0, scores.get(), acc.get(),
                       out + first);
        continue;
      }
      for (int h = h0; h < h1; ++h) {
        const std::size_t at = std::size_t(h) * nk * hd, col = std::size_t(i) * d + h * hd;
        attend_heads16(q + col, k + at, v + at, visible, hd, hd, 1, scores.get(), acc.get(), out + col);
      }
    }
  }, kHeadRunsPerThread);
}

// Input frames [first, last] of a convolution that hold the same bits, or none.
struct Run {
  int first = 0, last = -1;
  int length() const { return last - first + 1; }
};

std::atomic<bool> g_repeats_once{true};

// The frames up to `last` that hold frame last's bits in each of `channels` (element (t, c) at
// in[t * ts + c * cs]): a short dictation's log-mel frames of silence up to the window's end.
Run equal_frames_up_to(const float* in, std::size_t ts, std::size_t cs, int channels, int last) {
  int first = 0;
  for (int c = 0; c < channels && first < last; ++c) {
    const float* x = in + std::size_t(c) * cs;
    const auto bits = [&](int t) { return std::bit_cast<std::uint32_t>(x[std::size_t(t) * ts]); };
    const std::uint32_t v = bits(last);
    int t = last;
    while (t > first && bits(t - 1) == v) --t;
    first = t;
  }
  return {first, last};
}

// The output columns every one of whose three inputs lies in the run `in`: their gathered
// columns are the same bits, and a row of a product against panels sums its terms alike
// whatever rows lie beside it, so the first of them computed serves them all. None where
// that saves no column.
Run columns_over(Run in, int stride) {
  if (in.length() < 3) return {};
  const Run out{(in.first + 1 + stride - 1) / stride, (in.last - 1) / stride};
  return out.length() > 1 ? out : Run{};
}

// Convolution with kernel 3, padding 1: input element (t, c) is in[t * ts + c * cs]; the
// output's rows into `slot`. `same` holds a run of the input's frames known to be equal; it
// becomes the run of the output's rows that are, each copied from the first of them.
float* conv3(const Linear& l, const float* in, std::size_t ts, std::size_t cs, int t_in, int stride, Kind kind,
             Buffers& buffers, Buffers::Slot slot, Run& same) {
  const int c_in = l.in / 3, t_out = (t_in - 1) / stride + 1;
  float* cols = buffers.get(Buffers::conv_columns, std::size_t(t_out) * l.in);
  float* out = buffers.get(slot, std::size_t(t_out) * l.out);
  // The columns of output rows [t0, t1) into rows of `to`.
  const auto gather = [&](int t0, int t1, float* to) {
    for (int t = t0; t < t1; ++t)
      for (int c = 0; c < c_in; ++c)
        for (int k = 0; k < 3; ++k) {
          const int src = t * stride + k - 1;
          to[std::size_t(t - t0) * l.in + c * 3 + k] = src >= 0 && src < t_in ? in[src * ts + c * cs] : 0.0f;
        }
  };
  // OpenBLAS's road keeps every column: its sums for a row differ with the rows beside it.
  const Run rep = l.panels && g_repeats_once.load(std::memory_order_relaxed) ? columns_over(same, stride) : Run{};
  same = rep;
  const bool repeats = rep.length() > 1;
  const int copies = repeats ? rep.length() - 1 : 0;
  // The rows computed: [0, head), then [tail, t_out).
  const int head = repeats ? rep.first + 1 : t_out, tail = repeats ? rep.last + 1 : t_out;
  const int rows = head + (t_out - tail);
  const float* first = out + std::size_t(rep.first) * l.out;
  const auto copy = [&](int c0, int c1) {
    for (int c = c0; c < c1; ++c) std::memcpy(out + std::size_t(head + c) * l.out, first, sizeof(float) * l.out);
  };
  if (l.panels) {
    const auto compute = [&](int t0, int t1) {
      gather(t0, t1, cols + std::size_t(t0) * l.in);
      matmul_panels(cols + std::size_t(t0) * l.in, t1 - t0, l, 0, l.out, 1.0f, true, out + std::size_t(t0) * l.out);
    };
    const double work = 2.0 * rows * l.out * l.in;
    Timed timed(kind, work);
    if (repeats) compute(rep.first, head);
    // The rest as one job: each task gathers the columns of its block of output rows and puts
    // them through every panel while they are in its cache, instead of one core gathering them
    // all first; and copies its share of the run's rows.
    const int rest = rows - (repeats ? 1 : 0), before = head - (repeats ? 1 : 0);
    parallel_ranges(
        rest, work,
        [&](int i0, int i1) {
          if (i0 < before) compute(i0, std::min(i1, before));
          if (i1 > before) compute(std::max(i0, before) - before + tail, i1 - before + tail);
          copy(int(std::int64_t(copies) * i0 / rest), int(std::int64_t(copies) * i1 / rest));
        },
        2);
    return out;
  }
  {
    Timed timed(kind, 0);
    parallel_ranges(t_out, double(t_out) * l.in, [&](int t0, int t1) { gather(t0, t1, cols + std::size_t(t0) * l.in); });
  }
  linear(l, cols, t_out, out, {.gelu = true, .kind = kind});
  return out;
}

// The encoder's products in panels (and the cross-attention's keys and values of its output)
// in many pieces a thread, claimed as the threads come free: the host slows one core of a
// pair or the other by a fifth or more for spells, and with a piece each the faster one
// would wait for the other at the end of every product.
// (On OpenBLAS's road each piece would pack all of x anew: a piece a thread there.)
int encoder_pieces(const Linear& l) { return l.panels ? 8 : 1; }

void self_attention_block(const Attention& a, const float* h, int n, int d, int heads, float* out, Buffers& buffers) {
  const std::size_t size = std::size_t(n) * d;
  float* q = buffers.get(Buffers::q, size);
  float* k = buffers.get(Buffers::k, size);
  float* v = buffers.get(Buffers::v, size);
  float* o = buffers.get(Buffers::o, size);
  const After projection{.kind = EncoderProfile::projections};
  const Product qkv[] = {
      {&a.q, q, nullptr, {.scale = 1.0f / std::sqrt(float(d / heads)), .kind = projection.kind}},
      {&a.k, k, nullptr, projection},
      {&a.v, v, nullptr, projection}};
  products_of_one_input(h, n, qkv, encoder_pieces(a.q));
  attend(q, k, v, n, n, d, heads, false, o, buffers);
  linear(a.o, o, n, out, projection, encoder_pieces(a.o));
}

// x += fc2(gelu(fc1(norm(x)))), for the decoder's layers.
template <class Layer>
void mlp_block(const Layer& l, float* x, int n, int d, Buffers& buffers) {
  const Norm& norm = l.mlp_norm;
  const Linear& fc1 = l.fc1;
  const Linear& fc2 = l.fc2;
  const std::size_t size = std::size_t(n) * d;
  float* h = buffers.get(Buffers::h, size);
  float* mid = buffers.get(Buffers::mid, std::size_t(n) * fc1.out);
  float* out = buffers.get(Buffers::out, size);
  {
    Timed timed(EncoderProfile::layer_norm, 0);
    layer_norm(norm, x, n, h);
  }
  linear(fc1, h, n, mid, {.gelu = true, .kind = EncoderProfile::mlp});
  linear(fc2, mid, n, out, {.kind = EncoderProfile::mlp});
  Timed timed(EncoderProfile::other, 0);
  add(x, out, size);
}

}  // namespace

void compute_repeated_columns_once(bool once) { g_repeats_once.store(once, std::memory_order_relaxed); }

std::string blas_core_name() {
  const char* name = openblas_get_corename();
  return name ? name : "";
}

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
  LeasedBuffers leased(w.run_buffers);
  Buffers& buffers = *leased;
  // A short input's silence up to the window's end: its columns computed once in each convolution.
  Run same = equal_frames_up_to(mel.data(), 1, row_stride, c.n_mels, frames - 1);
  const float* x1 =
      conv3(w.conv1, mel.data(), 1, row_stride, frames, 1, EncoderProfile::conv1, buffers, Buffers::conv1, same);
  float* x = conv3(w.conv2, x1, d, 1, frames, 2, EncoderProfile::conv2, buffers, Buffers::conv2, same);
  const int n = frames / 2;
  const std::size_t size = std::size_t(n) * d;
  float* h = buffers.get(Buffers::normed, size);
  float* out = buffers.get(Buffers::block_out, size);
  float* mid = buffers.get(Buffers::mid, std::size_t(n) * c.encoder_ffn);
  std::vector<float> result(size);
  // Every sum into x is followed by a norm: that of the next block, the last one the encoder's own.
  const std::size_t layers = w.encoder.size();
  const auto norm_before = [&](std::size_t li) -> const Norm& {
    return li < layers ? w.encoder[li].attn_norm : w.encoder_norm;
  };
  add_then_norm(x, w.encoder_positions, norm_before(0), n, layers ? h : result.data());
  for (std::size_t li = 0; li < layers; ++li) {
    const auto& l = w.encoder[li];
    self_attention_block(l.attn, h, n, d, c.encoder_heads, out, buffers);
    add_then_norm(x, out, l.mlp_norm, n, h);
    linear(l.fc1, h, n, mid, {.gelu = true, .kind = EncoderProfile::mlp}, encoder_pieces(l.fc1));
    linear(l.fc2, mid, n, out, {.kind = EncoderProfile::mlp}, encoder_pieces(l.fc2));
    add_then_norm(x, out, norm_before(li + 1), n, li + 1 < layers ? h : result.data());
  }
  return result;
}

float* RunBuffers::get(Slot slot, std::size_t n) {
  auto& b = buffers_[slot];
  if (b.size < n) b = {scratch(n), n};
  return b.data.get();
}

RunBuffers::TaskScratch RunBuffers::task_scratch(std::size_t n) {
  Buffer b;
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_scratch_.empty()) {
      b = std::move(idle_scratch_.back());
      idle_scratch_.pop_back();
    }
  }
  if (b.size < n) b = {scratch(n), n};
  return TaskScratch(*this, std::move(b));
}

std::size_t RunBuffers::kept_bytes() {
  std::size_t floats = 0;
  for (const auto& b : buffers_) floats += b.size;
  std::lock_guard lock(idle_mutex_);
  for (const auto& b : idle_scratch_) floats += b.size;
  return floats * sizeof(float);
}

RunBuffers::TaskScratch::~TaskScratch() {
  std::lock_guard lock(owner_.idle_mutex_);
  owner_.idle_scratch_.push_back(std::move(buffer_));
}

std::unique_ptr<RunBuffers> RunBufferPool::take() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return std::make_unique<RunBuffers>();
  auto buffers = std::move(idle_.back());
  idle_.pop_back();
  return buffers;
}

RunBufferPool::Kept RunBufferPool::kept() {
  std::lock_guard lock(mutex_);
  Kept k{idle_.size(), 0};
  for (const auto& b : idle_) k.bytes += b->kept_bytes();
  return k;
}

void RunBufferPool::give(std::unique_ptr<RunBuffers> buffers) noexcept {
  std::lock_guard lock(mutex_);
  // Out of memory for the list, the buffers are let go: a later run makes its own.
  try {
    idle_.push_back(std::move(buffers));
  } catch (const std::bad_alloc&) {
  }
}

// What a step keeps from step to step: its rows, each head's attention scratch, and the
// output projection's blocks for the token pick
// (complete here: the constructor's unwinding destroys it).
struct Decoder::Step {
  std::vector<float> h, q, o, out, mid, scratch;
  std::vector<LogitBlock> blocks, totals;
};

Decoder::Decoder(const Weights& w, std::span<const float> enc, int n) : w_(w), context_(n) {
  const Config& c = w.config;
  const int d = c.d_model;
  if (n <= 0 || enc.size() < std::size_t(n) * d) throw std::invalid_argument("encoder output does not fit the model");
  const int layers = int(w.decoder.size());
  for (int li = 0; li < layers; ++li) {
    cross_k_.push_back(std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(n) * d));
    cross_v_.push_back(std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(n) * d));
    self_k_.push_back(std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(c.max_target_positions) * d));
    self_v_.push_back(std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(c.max_target_positions) * d));
  }
  // Every layer's keys and values are products of the same input: one job, each product in
  // pieces as the encoder's are, so a core the host slows hands its last ones to the other
  // instead of holding it up for a whole product at the end.
  std::vector<Product> products;
  for (int li = 0; li < layers; ++li) {
    const int hd = d / c.decoder_heads;
    products.push_back({&w.decoder[li].cross.k, nullptr, cross_k_[li].get(), {}, hd});
    products.push_back({&w.decoder[li].cross.v, nullptr, cross_v_[li].get(), {}, hd});
  }
  if (!products.empty()) products_of_one_input(enc.data(), n, products, encoder_pieces(*products[0].l));
  // A step in stages needs every matrix it reads in F16.
  fused_ = w.output_projection16 != nullptr;
  for (const auto& l : w.decoder)
    for (const Linear* m : {&l.self.q, &l.self.k, &l.self.v, &l.self.o, &l.cross.q, &l.cross.o, &l.fc1, &l.fc2})
      fused_ = fused_ && m->w16;
  step_ = std::make_unique<Step>();
}

Decoder::~Decoder() = default;

namespace {

// A step's products are cut into chunks of about kChunkBytes of weights, at most
// kMostChunks: enough that a core kept from its share by other load leaves the rest to the
// other, few enough that claiming them costs little beside reading them.
constexpr double kChunkBytes = 64 * 1024;
constexpr int kMostChunks = 64;

// (At most a block of the token pick: the output projection's chunks are its blocks.)
int chunk_rows(const Linear& l) {
  const int chunks = std::clamp(int(2.0 * l.out * l.in / kChunkBytes), 1, kMostChunks);
  return std::clamp((l.out + chunks - 1) / chunks, 1, kPickBlock);
}
int chunks_of(const Linear& l) { return (l.out + chunk_rows(l) - 1) / chunk_rows(l); }

// Rows [r0, r1) of y = (x W^T + b) * scale for the n rows of x, read from W's halves.
void product_rows(const Linear& l, const float* x, int n, int chunk, float* y, float scale = 1.0f) {
  const int r0 = chunk * chunk_rows(l), r1 = std::min(l.out, r0 + chunk_rows(l));
  rows16(x, n, l.in, l.w16, l.out, r0, r1, y);
  for (int i = 0; i < n; ++i) {
    float* r = y + std::size_t(i) * l.out;
    if (l.b)
      for (int j = r0; j < r1; ++j) r[j] += l.b[j];
    if (scale != 1.0f)
      for (int j = r0; j < r1; ++j) r[j] *= scale;
  }
}

// The same, then added to x (rows l.out apart) through `out`: a layer's residual.
void product_into(const Linear& l, const float* in, int n, int chunk, float* out, float* x) {
  product_rows(l, in, n, chunk, out);
  const int r0 = chunk * chunk_rows(l), r1 = std::min(l.out, r0 + chunk_rows(l));
  for (int i = 0; i < n; ++i)
    for (int j = r0; j < r1; ++j) x[std::size_t(i) * l.out + j] += out[std::size_t(i) * l.out + j];
}

float* at_least(std::vector<float>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

}  // namespace

// The stages of a layer: three norms, the self-attention's products, its attention and its
// output, the cross-attention's query, attention and output, and the two of the MLP.
constexpr int kStagesPerLayer = 11;

void Decoder::feed_in_stages(std::vector<float>& xs, Pick* pick) {
  const Config& c = w_.config;
  const int d = c.d_model, n = int(xs.size()) / d, past = length_, heads = c.decoder_heads, hd = d / heads;
  const int vocab = c.vocab_size, layers = int(w_.decoder.size());
  Step& st = *step_;
  const std::size_t rows = std::size_t(n) * d;
  float* x = xs.data();
  float* h = at_least(st.h, rows);
  float* q = at_least(st.q, rows);
  float* o = at_least(st.o, rows);
  float* out = at_least(st.out, rows);
  float* mid = at_least(st.mid, std::size_t(n) * c.decoder_ffn);
  const std::size_t per_head = std::size_t(std::max(context_, past + n)) + hd;
  float* scratch = at_least(st.scratch, per_head * heads);
  const float self_scale = 1.0f / std::sqrt(float(hd));
  const Linear projection{w_.output_projection, nullptr, vocab, d, w_.output_projection16};
  const int projection_chunks = chunks_of(projection);
  // The row whose whole softmax is asked for, when it is one of this step's.
  const int total_at = pick && pick->total_at >= 0 && pick->total_at < n ? pick->total_at : -1;
  if (pick) st.blocks.assign(std::size_t(projection_chunks), {});
  if (total_at >= 0) st.totals.assign(std::size_t(projection_chunks), {});
  float* logits = logits_.data();
  Stages stages(layers * kStagesPerLayer + 2);
  run_on_every_thread([&] {
    for (int li = 0; li < layers; ++li) {
      const auto& l = w_.decoder[li];
      std::uint16_t* kc = self_k_[li].get();
      std::uint16_t* vc = self_v_[li].get();
      const std::uint16_t* ck = cross_k_[li].get();
      const std::uint16_t* cv = cross_v_[li].get();
      const int s = li * kStagesPerLayer;
      stages.run(s, 1, [&](int) { layer_norm(l.self_norm, x, n, h); });
      const int per = chunks_of(l.self.q);
      stages.run(s + 1, 3 * per, [&](int chunk) {
        const int which = chunk / per, part = chunk % per;
        if (which == 0) return product_rows(l.self.q, h, n, part, q, self_scale);
        // The keys and values of the new positions, rounded into the cache.
        const Linear& m = which == 1 ? l.self.k : l.self.v;
        float* rows_out = which == 1 ? out : o;
        product_rows(m, h, n, part, rows_out);
        const int r0 = part * chunk_rows(m), r1 = std::min(m.out, r0 + chunk_rows(m));
        std::uint16_t* cache = (which == 1 ? kc : vc) + std::size_t(past) * d;
        for (int i = 0; i < n; ++i)
          to_halves(rows_out + std::size_t(i) * d + r0, std::size_t(r1 - r0), cache + std::size_t(i) * d + r0);
      });
      stages.run(s + 2, heads, [&](int head) {
        float* sc = scratch + per_head * head;
        for (int i = 0; i < n; ++i) {
          const std::size_t col = std::size_t(i) * d + head * hd;
          attend_heads16(q + col, kc + head * hd, vc + head * hd, past + i + 1, d, hd, 1, sc,
                         sc + per_head - hd, o + col);
        }
      });
      stages.run(s + 3, chunks_of(l.self.o), [&](int chunk) { product_into(l.self.o, o, n, chunk, out, x); });
      stages.run(s + 4, 1, [&](int) { layer_norm(l.cross_norm, x, n, h); });
      stages.run(s + 5, chunks_of(l.cross.q),
                 [&](int chunk) { product_rows(l.cross.q, h, n, chunk, q, self_scale); });
      stages.run(s + 6, heads, [&](int head) {
        float* sc = scratch + per_head * head;
        const std::size_t at = std::size_t(head) * context_ * hd;
        for (int i = 0; i < n; ++i) {
          const std::size_t col = std::size_t(i) * d + head * hd;
          attend_heads16(q + col, ck + at, cv + at, context_, hd, hd, 1, sc, sc + per_head - hd, o + col);
        }
      });
      stages.run(s + 7, chunks_of(l.cross.o), [&](int chunk) { product_into(l.cross.o, o, n, chunk, out, x); });
      stages.run(s + 8, 1, [&](int) { layer_norm(l.mlp_norm, x, n, h); });
      stages.run(s + 9, chunks_of(l.fc1), [&](int chunk) {
        product_rows(l.fc1, h, n, chunk, mid);
        const int r0 = chunk * chunk_rows(l.fc1), r1 = std::min(l.fc1.out, r0 + chunk_rows(l.fc1));
        for (int i = 0; i < n; ++i) gelu_range(mid + std::size_t(i) * l.fc1.out + r0, std::size_t(r1 - r0));
      });
      stages.run(s + 10, chunks_of(l.fc2), [&](int chunk) { product_into(l.fc2, mid, n, chunk, out, x); });
    }
    const int s = layers * kStagesPerLayer;
    stages.run(s, 1, [&](int) { layer_norm(w_.decoder_norm, x, n, h); });
    // The last position's pick from each chunk of logits while they are in L1.
    stages.run(s + 1, projection_chunks, [&](int chunk) {
      product_rows(projection, h, n, chunk, logits);
      if (!pick) return;
      const int r0 = chunk * chunk_rows(projection), r1 = std::min(vocab, r0 + chunk_rows(projection));
      st.blocks[std::size_t(chunk)] = pick_block(logits + std::size_t(n - 1) * vocab, r0, r1, pick->banned,
                                                 pick->also_banned.data(), int(pick->also_banned.size()));
      if (total_at >= 0)
        st.totals[std::size_t(chunk)] = pick_block(logits + std::size_t(total_at) * vocab, r0, r1, nullptr, nullptr, 0);
    });
  });
  if (pick) std::tie(pick->token, pick->logprob) = picked(st.blocks);
  if (total_at >= 0) pick->log_total = log_total(st.totals);
}

const std::vector<float>& Decoder::feed(std::span<const TokenId> tokens, Pick* pick) {
  const Config& c = w_.config;
  const int d = c.d_model, n = int(tokens.size()), past = length_;
  if (n == 0) {
    logits_.clear();
    if (pick) pick->token = -1, pick->logprob = 0;
    return logits_;
  }
  if (past + n > c.max_target_positions) throw std::invalid_argument("decoder input is longer than its context");
  std::vector<float> x(std::size_t(n) * d);
  for (int i = 0; i < n; ++i) {
    if (tokens[i] < 0 || tokens[i] >= c.vocab_size) throw std::invalid_argument("token id outside the vocabulary");
    const float* te = w_.token_embedding + std::size_t(tokens[i]) * d;
    const float* pe = w_.decoder_positions + std::size_t(past + i) * d;
    for (int j = 0; j < d; ++j) x[std::size_t(i) * d + j] = te[j] + pe[j];
  }
  logits_.resize(std::size_t(n) * c.vocab_size);
  if (fused_ && n < kFewRows) {
    feed_in_stages(x, pick);
  } else {
    feed_by_products(tokens, x);
    // The same blocks as the stages' over a row of the logits computed whole.
    auto blocks_of = [&](int row, const std::vector<bool>* banned, std::span<const TokenId> also) {
      std::vector<LogitBlock> blocks;
      for (int j = 0; j < c.vocab_size; j += kPickBlock)
        blocks.push_back(pick_block(logits_.data() + std::size_t(row) * c.vocab_size, j,
                                    std::min(c.vocab_size, j + kPickBlock), banned, also.data(), int(also.size())));
      return blocks;
    };
    if (pick) std::tie(pick->token, pick->logprob) = picked(blocks_of(n - 1, pick->banned, pick->also_banned));
    if (pick && pick->total_at >= 0 && pick->total_at < n) pick->log_total = log_total(blocks_of(pick->total_at, nullptr, {}));
  }
  length_ = past + n;
  ++steps_;
  return logits_;
}

void Decoder::feed_by_products(std::span<const TokenId> tokens, std::vector<float>& x) {
  const Config& c = w_.config;
  const int d = c.d_model, n = int(tokens.size()), past = length_;
  std::vector<float> h(x.size()), q(x.size()), o(x.size()), out(x.size());
  const float self_scale = 1.0f / std::sqrt(float(d / c.decoder_heads));
  Buffers buffers;
  for (std::size_t li = 0; li < w_.decoder.size(); ++li) {
    const auto& l = w_.decoder[li];
    std::uint16_t* kc = self_k_[li].get();
    std::uint16_t* vc = self_v_[li].get();
    layer_norm(l.self_norm, x.data(), n, h.data());
    const Product qkv[] = {{&l.self.q, q.data(), nullptr, {.scale = self_scale}},
                           {&l.self.k, nullptr, kc + std::size_t(past) * d},
                           {&l.self.v, nullptr, vc + std::size_t(past) * d}};
    products_of_one_input(h.data(), n, qkv);
    attend_halves(q.data(), kc, vc, n, past + n, d, c.decoder_heads, true, o.data());
    linear(l.self.o, o.data(), n, out.data());
    add(x.data(), out.data(), x.size());

    layer_norm(l.cross_norm, x.data(), n, h.data());
    linear(l.cross.q, h.data(), n, q.data(), {.scale = self_scale});
    attend_halves(q.data(), cross_k_[li].get(), cross_v_[li].get(), n, context_, d, c.decoder_heads, false,
                  o.data(), true);
    linear(l.cross.o, o.data(), n, out.data());
    add(x.data(), out.data(), x.size());

    mlp_block(l, x.data(), n, d, buffers);
  }
  layer_norm(w_.decoder_norm, x.data(), n, h.data());
  // The largest read of a step: more pieces than cores, so a core kept from its share by
  // other load hands the rest to the other.
  const Linear projection{w_.output_projection, nullptr, c.vocab_size, d, w_.output_projection16};
  linear(projection, h.data(), n, logits_.data(), {}, 4);
}


}  // namespace corvane::whisper
