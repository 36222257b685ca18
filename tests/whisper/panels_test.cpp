#include <fmt/format.h>
#include <gtest/gtest.h>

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
// pieces. Rows and depths sit at and around the edges of those.
TEST(WhisperPanels, ProductsAreTheOrderedSumsWhateverTheBlocks) {
  struct Shape {
    int k, m;
  };
  const std::vector<int> rows = {0, 1, 5, 6, 7, 59, 60, 61, 150, 287, 288, 289, 500, 1500};
  const std::vector<Shape> shapes = {{40, 72}, {17, 31}, {512, 512}, {1050, 100}, {2049, 40}, {4096, 33}};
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
      for (int o = 0; o < s.m; ++o)
        for (int i = 0; i < s.k; ++i) w[panel_index(o, i, s.k)] = plain[std::size_t(o) * s.k + i] = 0.1f * u(g);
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
          std::vector<float> y(std::size_t(n) * s.m, NAN);
          for (int p = 0; p < pieces; ++p) {
            const int c0 = int(std::int64_t(panels) * p / pieces) * kPanelWidth;
            const int c1 = std::min(s.m, int(std::int64_t(panels) * (p + 1) / pieces) * kPanelWidth);
            if (c1 > c0)
              matmul_panels(x.data(), n, s.k, w.data(), biased ? b.data() : nullptr, s.m, c0, c1, scale, gelu,
                            y.data());
          }
          std::vector<float> want(std::size_t(n) * s.m);
          for (int i = 0; i < n; ++i)
            for (int o = 0; o < s.m; ++o) {
              float a = biased ? b[std::size_t(o)] : 0.0f;
              const float* xr = x.data() + std::size_t(i) * s.k;
              const float* wr = plain.data() + std::size_t(o) * s.k;
              for (int c = 0; c < s.k; ++c) a = fused ? std::fma(xr[c], wr[c], a) : a + xr[c] * wr[c];
              want[std::size_t(i) * s.m + o] = a * scale;
            }
          if (gelu) gelu_range(want.data(), want.size());
          std::size_t differ = 0, first = want.size();
          for (std::size_t e = 0; e < want.size(); ++e)
            if (std::bit_cast<std::uint32_t>(y[e]) != std::bit_cast<std::uint32_t>(want[e]) && differ++ == 0) first = e;
          EXPECT_EQ(differ, 0u) << "first at row " << first / std::size_t(s.m) << ", column "
                                << first % std::size_t(s.m);
        }
      }
      use_portable_kernels(false);
      use_256_bit_kernels(false);
    }
}

}  // namespace
}  // namespace corvane::whisper
