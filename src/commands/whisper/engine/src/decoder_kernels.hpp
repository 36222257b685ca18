#pragma once
// The decoder step's inner loops: products against F16 weights read once, as fast as memory
// gives them, and the token pick's pass over a block of logits.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace corvane::whisper {

// y[i][j] = x[i] . w[j] for i < n and j in [c0, c1) (rows of x k apart, of y m apart), W [m][k]
// in F16, read once as one stream and prefetched ahead, in the CPU's widest registers (512-bit,
// 256-bit held to them, or the portable loop).
void rows16(const float* x, int n, int k, const std::uint16_t* w, int m, int c0, int c1, float* y);

// What a block of logits gives the token pick: its largest logit not banned (the first such
// index on a tie; none when each is NaN or -inf), and the sum of exp(l - top) over those not
// banned.
struct LogitBlock {
  int best = -1;
  float top = -std::numeric_limits<float>::infinity();
  double sum = 0;
};
// The longest block.
constexpr int kPickBlock = 2048;
// Over logits[j] for j in [j0, j1), at most kPickBlock of them; `banned` [vocab] (or none)
// and `also` (a few ids) say which are out.
LogitBlock pick_block(const float* logits, int j0, int j1, const std::vector<bool>* banned, const int* also,
                      int also_count);
// The blocks' pick in order: the first largest logit and its log-probability among the
// allowed, the sums added in the one order so it is the same to the last bit from run to
// run; (-1, 0) when every logit is banned.
std::pair<int, float> picked(std::span<const LogitBlock> blocks);
// log(sum of exp(l)) over the blocks' allowed logits, -inf when every one is banned: what a
// logit's log-probability among them is taken against.
double log_total(std::span<const LogitBlock> blocks);

}  // namespace corvane::whisper
