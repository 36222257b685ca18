#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "kernels.hpp"
#include "whisper/network.hpp"

namespace corvane::whisper {
namespace {

// The product against panels gives, bit for bit, the sums of one plain loop
// that adds each output's terms in order of the depth from its bias (fused
// multiply-adds on the vector roads, a product then a sum on the portable one),
// then scales it and puts it through GELU once: however the rows fall into
// blocks and tiles, the depth into stretches and the columns into the pool's
// pieces. Rows and depths sit at and around the edges of those. The weights are held in
// F32 panels (any float, so a road that lost a weight's low bits shows) and in F16 ones (as
// an F16 checkpoint's are), against the plain loop of their halves.
TEST(WhisperPanels, ProductsAreTheOrderedSumsWhateverTheBlocks) {
  struct Shape {
    int k, m;
  };
  const std::vector<int> rows = {0, 1, 5, 6, 7, 59, 60, 61, 150, 287, 288, 289, 500, 1500};
  // 181 out past two stretches: eleven whole panels and a part one, so the 512-bit road takes
  // four panels a tile, then two, then one, and a later stretch's four-panel tiles start from y
  // and, in three pieces, end in GELU.
  const std::vector<Shape> shapes = {{40, 72}, {17, 31}, {512, 512}, {1050, 100}, {2049, 40}, {4096, 33}, {2049, 181}};
  for (const Shape s : shapes)
    for (int n : rows) {
      if (double(n) * s.k * s.m > 3.2e7) continue;  // the plain loops take their time
      std::mt19937 g(std::uint32_t(n * 131 + s.k * 7 + s.m));
      std::uniform_real_distribution<float> u(-1, 1);
      // Exactly the rows and panels the product may read, so a read past either
      // is caught by the sanitized build.
      std::vector<float> x(std::size_t(n) * s.k), b(std::size_t(s.m));
      for (float& v : x) v = u(g);
      for (float& v : b) v = u(g);
      const int panels = (s.m + kPanelWidth - 1) / kPanelWidth;
      std::vector<float> w(std::size_t(panels) * s.k * kPanelWidth), plain(std::size_t(s.m) * s.k);
      std::vector<float> plain16(plain.size());
      std::vector<std::uint16_t> w16(w.size());
      for (int o = 0; o < s.m; ++o)
        for (int i = 0; i < s.k; ++i) {
          const float v = 0.1f * u(g);
          const std::uint16_t h = float_to_half(v);
          w[panel_index(o, i, s.k)] = plain[std::size_t(o) * s.k + i] = v;
          w16[panel_index(o, i, s.k)] = h;
          plain16[std::size_t(o) * s.k + i] = half_to_float(h);
        }
      for (const char* kernels : {"fastest", "256-bit", "portable"}) {
        use_256_bit_kernels(kernels != std::string_view("fastest"));
        use_portable_kernels(kernels == std::string_view("portable"));
        const bool fused = has_avx2_fma();
        struct Epilogue {
          bool gelu, biased;
          int pieces;
        };
        for (const auto [gelu, biased, pieces] : {Epilogue{false, true, 1}, {true, false, 3}, {true, true, 7}}) {
          SCOPED_TRACE(
              fmt::format("{} rows, {} deep, {} out, {} kernels, gelu "
                          "{}, bias {}, {} pieces",
                          n, s.k, s.m, kernels, gelu, biased, pieces));
          const float scale = gelu ? 0.5f : 0.125f;
          for (const bool halves : {false, true}) {
            SCOPED_TRACE(halves ? "F16 panels" : "F32 panels");
            std::vector<float> want(std::size_t(n) * s.m);
            for (int i = 0; i < n; ++i)
              for (int o = 0; o < s.m; ++o) {
                float a = biased ? b[std::size_t(o)] : 0.0f;
                const float* xr = x.data() + std::size_t(i) * s.k;
                const float* wr = (halves ? plain16 : plain).data() + std::size_t(o) * s.k;
                for (int c = 0; c < s.k; ++c) a = fused ? std::fma(xr[c], wr[c], a) : a + xr[c] * wr[c];
                want[std::size_t(i) * s.m + o] = a * scale;
              }
            if (gelu) gelu_range(want.data(), want.size());
            std::vector<float> y(std::size_t(n) * s.m, NAN);
            for (int p = 0; p < pieces; ++p) {
              const int c0 = int(std::int64_t(panels) * p / pieces) * kPanelWidth;
              const int c1 = std::min(s.m, int(std::int64_t(panels) * (p + 1) / pieces) * kPanelWidth);
              if (c1 <= c0) continue;
              if (halves)
                matmul_panels(x.data(), n, s.k, w16.data(), biased ? b.data() : nullptr, s.m, c0, c1, scale, gelu,
                              y.data());
              else
                matmul_panels(x.data(), n, s.k, w.data(), biased ? b.data() : nullptr, s.m, c0, c1, scale, gelu,
                              y.data());
            }
            std::size_t differ = 0, first = want.size();
            for (std::size_t e = 0; e < want.size(); ++e)
              if (std::bit_cast<std::uint32_t>(y[e]) != std::bit_cast<std::uint32_t>(want[e]) && differ++ == 0)
                first = e;
            EXPECT_EQ(differ, 0u) << "first at row " << first / std::size_t(s.m) << ", column "
                                  << first % std::size_t(s.m);
          }
        }
      }
      use_portable_kernels(false);
      use_256_bit_kernels(false);
    }
}

// A product's pieces: whole four-panel tiles where they give every thread a piece of the
// job's products, else pairs of panels (as fast a tile, where pieces of mixed widths would
// not be), never so few that a thread has none while pairs would give it one.
TEST(WhisperPanels, APieceIsAWholeTileWideUnlessThatLeavesAThreadIdle) {
  struct Case {
    int panels, products, wanted, threads, pieces;
  };
  for (const Case c : {Case{32, 1, 16, 2, 8}, Case{128, 1, 16, 2, 16}, Case{32, 1, 128, 8, 8}, Case{32, 1, 128, 9, 16},
                       Case{32, 1, 128, 16, 16}, Case{32, 1, 128, 64, 16}, Case{32, 1, 4, 16, 4}, Case{5, 1, 16, 4, 2},
                       Case{3, 1, 16, 2, 1}, Case{1, 1, 16, 16, 1},
                       // Three products (a layer's queries, keys and values), twelve (every layer's
                       // cross-attention keys and values): their tiles already give each thread one.
                       Case{32, 3, 32, 12, 8}, Case{32, 3, 32, 25, 16}, Case{32, 12, 16, 16, 8}, Case{24, 3, 32, 2, 6}})
    EXPECT_EQ(panel_pieces(c.panels, c.products, c.wanted, c.threads), c.pieces)
        << c.panels << " panels, " << c.products << " products, " << c.wanted << " wanted, " << c.threads << " threads";
}

// A layer norm's row is, bit for bit on every road, the plain loop's: eight running sums in
// double taken in order, the last few and then the lanes added to one sum, and each output
// a product then a sum (none fused). Widths with and without a tail past the lanes; rows far
// from zero, where a mean taken in float would lose the variance; and rows whose mean shows the
// order of the sums: 2^60 and -2^60 in lanes 0 and 4, ones in lane 1 and at the end, which a sum
// loses or keeps by when it meets them (in the calls with b zero every output shows the mean).
TEST(WhisperNorm, ARowIsThePlainLoopsBitForBit) {
  const auto plain = [](const std::vector<float>& r, const std::vector<float>& g, const std::vector<float>& b,
                        float eps) {
    const int d = int(r.size());
    const auto sum = [&](auto f) {
      double lanes[8] = {}, total = 0;
      int j = 0;
      for (; j + 8 <= d; j += 8)
        for (int l = 0; l < 8; ++l) lanes[l] += f(double(r[j + l]));
      for (; j < d; ++j) total += f(double(r[j]));
      for (double l : lanes) total += l;
      return total;
    };
    const double mean = sum([](double v) { return v; }) / d;
    const double var = sum([mean](double v) { return (v - mean) * (v - mean); }) / d;
    const float inv = float(1.0 / std::sqrt(var + eps));
    std::vector<float> o(r.size());
    for (int j = 0; j < d; ++j) {
      volatile float scaled = float(r[j] - mean) * inv * g[j];  // no multiply-add
      o[j] = scaled + b[j];
    }
    return o;
  };
  // Six rows a call, each kind twice: the first four go through the kernels together, the
  // last two one at a time, so a row that took a neighbour's sums fails. Each call also as
  // the sum of two parts added in the norm's pass (the encoder's residual sums).
  constexpr std::string_view kinds[] = {"near zero", "far from zero", "cancelling"};
  constexpr int rows = 6;
  for (const int d : {1, 7, 8, 13, 64, 384, 515, 1024})
    for (const bool biased : {true, false}) {
      const std::size_t w = static_cast<std::size_t>(d);
      std::vector<float> x(rows * w), part(x.size()), a(x.size()), g(w), b(w);
      std::vector<std::vector<float>> expected;
      std::mt19937 weights{std::uint32_t(d)};
      std::uniform_real_distribution<float> u(-1, 1);
      for (float& v : g) v = 1 + 0.5f * u(weights);
      for (float& v : b) v = biased ? 0.1f * u(weights) : 0.0f;
      for (int i = 0; i < rows; ++i) {
        const std::string_view kind = kinds[i % 3];
        const bool cancelling = kind == "cancelling";
        const float offset = kind == "far from zero" ? 3000.0f : 0.0f;
        std::mt19937 gen(std::uint32_t(d * 17 + int(offset) + i));
        std::vector<float> r(w);
        for (float& v : r) v = cancelling ? 0 : offset + u(gen);
        if (cancelling) {
          r[0] = 0x1p60f;
          if (d > 4) r[4] = -0x1p60f;
          if (d > 1) r[1] = r[w - 1] = 1;
        }
        for (std::size_t j = 0; j < w; ++j) {
          const std::size_t at = i * w + j;
          part[at] = r[j];
          a[at] = cancelling ? 0.0f : 0.25f * u(gen);
          x[at] = r[j] = part[at] + a[at];
        }
        expected.push_back(plain(r, g, b, 1e-5f));
      }
      for (const char* kernels : {"fastest", "256-bit", "portable"}) {
        use_256_bit_kernels(kernels != std::string_view("fastest"));
        use_portable_kernels(kernels == std::string_view("portable"));
        for (const bool summed : {false, true}) {
          std::vector<float> o(x.size(), NAN), sum = part;
          if (summed) add_norm_rows(sum.data(), a.data(), rows, d, g.data(), b.data(), 1e-5f, o.data());
          else norm_rows(x.data(), rows, d, g.data(), b.data(), 1e-5f, o.data());
          for (int i = 0; i < rows; ++i) {
            SCOPED_TRACE(fmt::format("{} wide, row {} ({}), {}, {}, {} kernels", d, i, kinds[i % 3],
                                     biased ? "b" : "no b", summed ? "summed" : "whole", kernels));
            for (std::size_t j = 0; j < w; ++j) {
              ASSERT_EQ(std::bit_cast<std::uint32_t>(o[i * w + j]), std::bit_cast<std::uint32_t>(expected[i][j])) << j;
              if (summed) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(sum[i * w + j]), std::bit_cast<std::uint32_t>(x[i * w + j]))
                    << "the sum at " << j;
              }
            }
          }
        }
      }
      use_portable_kernels(false);
      use_256_bit_kernels(false);
    }
}

// A head's attention over packed keys where every score lies far below zero (about -190,
// spread over tens): each row's largest score is a real key's, never one of the padding's
// zeros, which would take the exponentials to their floor and give every key the same
// weight. Key counts around the tiles' sixteen and the four-panel tiles' 64, the 10 s
// floor's 500, and with eight or more past the last whole sixteen (24, 504), whose
// exponentials' sums take eight lanes at once; rows around the six taken at once; both roads
// give the same numbers.
TEST(WhisperAttention, EveryScoreFarBelowZeroStillWeighsTheKeysBySoftmax) {
  if (!has_avx2_fma()) GTEST_SKIP() << "the packed attention needs AVX2 with FMA";
  constexpr int hd = 64, d = 2 * hd;  // rows of two heads, the second one's taken
  for (const int nk : {1, 15, 17, 24, 48, 63, 65, 129, 500, 504})
    for (const int rows : {1, 6, 7}) {
      std::mt19937 gen(std::uint32_t(nk * 10 + rows));
      std::uniform_real_distribution<float> u(-1, 1);
      std::vector<float> q(std::size_t(rows) * d), k(std::size_t(nk) * d), v(k.size());
      for (float& x : q) x = -3 + 0.5f * u(gen);
      for (float& x : k) x = 1 + 0.5f * u(gen);
      for (float& x : v) x = u(gen);
      const int panels = attention_key_panels(nk);
      std::vector<float> kt(std::size_t(panels) * 16 * hd), vp(kt.size()), s(std::size_t(6) * panels * 16);
      pack_head64(k.data() + hd, v.data() + hd, nk, d, kt.data(), vp.data());
      std::vector<float> widest;
      for (const bool narrow : {false, true}) {
        SCOPED_TRACE(fmt::format("{} keys, {} rows, {} kernels", nk, rows, narrow ? "256-bit" : "fastest"));
        use_256_bit_kernels(narrow);
        std::vector<float> o(q.size(), NAN);
        attend_rows64(q.data() + hd, d, rows, nk, kt.data(), vp.data(), s.data(), o.data() + hd);
        for (int i = 0; i < rows; ++i) {
          std::vector<double> score(static_cast<std::size_t>(nk));
          for (int j = 0; j < nk; ++j)
            for (int c = 0; c < hd; ++c) score[j] += double(q[i * d + hd + c]) * k[j * d + hd + c];
          const double top = *std::max_element(score.begin(), score.end());
          ASSERT_LT(top, -100);
          double sum = 0;
          for (double& x : score) sum += x = std::exp(x - top);
          for (int c = 0; c < hd; ++c) {
            double expected = 0;
            for (int j = 0; j < nk; ++j) expected += score[j] / sum * v[j * d + hd + c];
            ASSERT_NEAR(o[i * d + hd + c], expected, 1e-4) << "row " << i << ", column " << c;
          }
        }
        std::vector<float> own(q.size());
        for (int i = 0; i < rows; ++i)
          std::copy_n(o.begin() + i * d + hd, hd, own.begin() + i * d + hd);
        if (!narrow) widest = own;
        else EXPECT_EQ(own, widest);
      }
      use_256_bit_kernels(false);
    }
}

}  // namespace
}  // namespace corvane::whisper
