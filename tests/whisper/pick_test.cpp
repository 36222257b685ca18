#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "decoder_kernels.hpp"
#include "kernels.hpp"
#include "whisper/network.hpp"

namespace corvane::whisper {
namespace {

// A block's pick against one plain pass over its logits: the first largest allowed one that
// is neither NaN nor -inf (its bits: of equal zeros, the first one's sign) and the sum the
// softmax kernel gives over the allowed ones in order, bit for bit, on every road. Blocks of
// every length around the sixteen lanes of the widest registers, starting away from zero,
// with the odd values in a lane ahead of the largest and in the tail past the last lane.
TEST(WhisperPick, ABlocksPickIsThePlainScansFirstLargestAllowedLogit) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> values;  // by position in the block (from its end when negative)
    std::vector<int> banned, also;              // by position in the block (likewise)
    float rest = -1;                            // every other logit
    bool ban_rest = false;                      // every logit not listed in `values` banned by the mask
  };
  const std::vector<Case> cases = {
      {"a NaN in a lane ahead of the largest", {{0, NAN}, {20, 3}}, {}, {}},
      {"NaN beside the largest in its lane", {{4, 2}, {20, NAN}, {36, NAN}}, {}, {}},
      {"equal largest in two lanes", {{19, 5}, {3, 5}, {37, 5}}, {}, {}},
      {"equal zeros the largest, +0 first", {{2, 0.0f}, {18, -0.0f}}, {}, {}},
      {"equal zeros the largest, -0 first", {{2, -0.0f}, {18, 0.0f}, {33, 0.0f}}, {}, {}},
      {"an infinite logit", {{40, INFINITY}, {41, 7}}, {}, {}},
      {"the largest in the tail", {{1, 2}, {47, 9}}, {}, {}},
      {"the largest banned by the mask and the list", {{5, 9}, {6, 8}, {7, 4}}, {5}, {6}},
      {"every allowed logit -inf or NaN", {{0, -INFINITY}, {1, NAN}, {30, 9}}, {30}, {}},
      {"every logit NaN", {}, {}, {}, NAN},
      {"every logit -inf", {}, {}, {}, -INFINITY},
      {"NaN everywhere but the first", {{0, -3}}, {}, {}, NAN},
      {"NaN everywhere but the last", {{-1, -3}}, {}, {}, NAN},
      {"the largest first, equal ones after it", {{0, 4}, {16, 4}, {-1, 4}}, {}, {}},
      {"the largest last, past every lane", {{-1, 6}, {-2, 5}}, {}, {}},
      {"every token banned but the last", {{-1, -5}}, {}, {}, 8, true},
      {"every token banned but one in a lane", {{21, -5}}, {}, {}, 8, true},
      {"zeros below nothing else, -0 in a lane ahead", {{17, -0.0f}, {3, 0.0f}, {40, -0.0f}}, {}, {}, -INFINITY},
      {"denormals the largest", {{3, 1e-45f}, {20, 3e-45f}, {-1, 2e-45f}}, {}, {}, -0.0f},
      {"NaN and -inf around one denormal", {{-17, -1e-44f}}, {}, {}, NAN},
  };
  const int j0 = 1000;
  for (const char* kernels : {"fastest", "256-bit", "portable"}) {
    use_256_bit_kernels(kernels != std::string_view("fastest"));
    use_portable_kernels(kernels == std::string_view("portable"));
    for (const Case& c : cases)
      for (int length : {1, 15, 16, 17, 33, 48, 811, kPickBlock - 1, kPickBlock}) {
        SCOPED_TRACE(::testing::Message() << kernels << " kernels, " << c.name << ", " << length << " logits");
        std::vector<float> logits(std::size_t(j0 + length), c.rest);
        std::vector<bool> banned(logits.size(), false);
        std::vector<int> also;
        const auto inside = [&](int at) { return at < 0 ? (at + length >= 0 ? at + length : -1) : at < length ? at : -1; };
        if (c.ban_rest) std::fill(banned.begin() + j0, banned.end(), true);
        for (auto [at, v] : c.values)
          if (inside(at) >= 0) logits[std::size_t(j0 + inside(at))] = v, banned[std::size_t(j0 + inside(at))] = false;
        for (int at : c.banned)
          if (inside(at) >= 0) banned[std::size_t(j0 + inside(at))] = true;
        for (int at : c.also)
          if (inside(at) >= 0) also.push_back(j0 + inside(at));
        for (bool masked : {true, false}) {
          const std::vector<bool>* mask = masked ? &banned : nullptr;
          std::vector<float> kept;
          int best = -1;
          for (int j = j0; j < j0 + length; ++j) {
            if ((mask && banned[std::size_t(j)]) || std::find(also.begin(), also.end(), j) != also.end()) continue;
            kept.push_back(logits[std::size_t(j)]);
            if (logits[std::size_t(j)] > (best < 0 ? -INFINITY : logits[std::size_t(best)])) best = j;
          }
          const LogitBlock got = pick_block(logits.data(), j0, j0 + length, mask, also.data(), int(also.size()));
          EXPECT_EQ(got.best, best);
          if (best < 0) continue;
          EXPECT_EQ(std::bit_cast<std::uint32_t>(got.top), std::bit_cast<std::uint32_t>(logits[std::size_t(best)]));
          const double sum = 1.0 / double(softmax_row_unscaled(kept.data(), int(kept.size()), int(kept.size())));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got.sum), std::bit_cast<std::uint64_t>(sum));
        }
      }
  }
  use_portable_kernels(false);
  use_256_bit_kernels(false);
}

}  // namespace
}  // namespace corvane::whisper
