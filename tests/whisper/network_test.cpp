// The network checked against a plain-loop reference written from the architecture:
// conv(k3, p1) + GELU twice (the second with stride 2), positions, pre-norm blocks,
// final norm; decoder with causal self-attention, cross-attention and a tied projection.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <future>
#include <latch>
#include <malloc.h>
#include <sstream>
#include <string_view>
#include <thread>

#include "kernels.hpp"
#include "support/eventually.hpp"
#include "whisper/programmed_checkpoint.hpp"
#include "whisper/audio.hpp"
#include "whisper/engine.hpp"

namespace corvane::whisper {
namespace {

using Rows = std::vector<std::vector<double>>;

// The larger of two gaps, a NaN the largest of all: std::max would pass over it, and a
// result of NaNs would match anything.
double wider(double worst, double gap) { return std::isnan(gap) ? INFINITY : std::max(worst, gap); }

// With `halves`, the weights' F16 values where the layer holds them (the decoder's).
Rows linear(const Linear& l, const Rows& x, bool halves = false) {
  Rows y(x.size(), std::vector<double>(l.out));
  for (std::size_t i = 0; i < x.size(); ++i)
    for (int o = 0; o < l.out; ++o) {
      double s = l.b ? l.b[o] : 0.0;
      for (int k = 0; k < l.in; ++k) {
        const std::size_t at = std::size_t(o) * l.in + k;
        s += (halves && l.w16 ? double(half_to_float(l.w16[at])) : double(weight_at(l, o, k))) * x[i][k];
      }
      y[i][o] = s;
    }
  return y;
}

// Rounded to F16 as the decoder's key and value caches hold them.
Rows rounded_to_halves(Rows x) {
  for (auto& r : x)
    for (auto& v : r) v = half_to_float(float_to_half(float(v)));
  return x;
}

Rows norm(const Norm& n, const Rows& x) {
  Rows y = x;
  for (auto& r : y) {
    double mean = 0, var = 0;
    for (double v : r) mean += v;
    mean /= double(r.size());
    for (double v : r) var += (v - mean) * (v - mean);
    var /= double(r.size());
    for (std::size_t j = 0; j < r.size(); ++j) r[j] = (r[j] - mean) / std::sqrt(var + 1e-5) * n.g[j] + n.b[j];
  }
  return y;
}

Rows gelu(Rows x) {
  for (auto& r : x)
    for (auto& v : r) v = 0.5 * v * (1 + std::erf(v / std::sqrt(2.0)));
  return x;
}

void add(Rows& x, const Rows& y) {
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x[i].size(); ++j) x[i][j] += y[i][j];
}

// The decoder's (`decoder`): F16 weights but for the cross keys and values of a long encoder
// output (`cross`, a matrix product in F32), and F16 caches.
Rows attention(const Attention& a, const Rows& from, const Rows& to, int heads, bool causal, bool decoder = false,
               bool cross = false) {
  auto q = linear(a.q, from, decoder), k = linear(a.k, to, decoder && !cross), v = linear(a.v, to, decoder && !cross);
  if (decoder) k = rounded_to_halves(k), v = rounded_to_halves(v);
  const int d = int(q[0].size()), hd = d / heads;
  Rows o(from.size(), std::vector<double>(d, 0.0));
  for (int h = 0; h < heads; ++h)
    for (std::size_t i = 0; i < from.size(); ++i) {
      const std::size_t visible = causal ? i + 1 : to.size();
      std::vector<double> w(visible);
      double top = -1e300, sum = 0;
      for (std::size_t j = 0; j < visible; ++j) {
        double s = 0;
        for (int c = 0; c < hd; ++c) s += q[i][h * hd + c] * k[j][h * hd + c];
        w[j] = s / std::sqrt(double(hd));
        top = std::max(top, w[j]);
      }
      for (auto& x : w) sum += x = std::exp(x - top);
      for (std::size_t j = 0; j < visible; ++j)
        for (int c = 0; c < hd; ++c) o[i][h * hd + c] += w[j] / sum * v[j][h * hd + c];
    }
  return linear(a.o, o, decoder);
}

// conv with kernel 3 and padding 1 over rows x[t][c]
Rows conv(const Linear& l, const Rows& x, int stride) {
  const int c_in = l.in / 3;
  Rows cols;
  for (std::size_t t = 0; t * stride < x.size(); ++t) {
    std::vector<double> col(l.in, 0.0);
    for (int c = 0; c < c_in; ++c)
      for (int k = 0; k < 3; ++k) {
        long src = long(t) * stride + k - 1;
        if (src >= 0 && src < long(x.size())) col[c * 3 + k] = x[src][c];
      }
    cols.push_back(col);
  }
  return gelu(linear(l, cols));
}

Rows encoder(const Weights& w, const std::vector<float>& mel, int frames) {
  const Config& c = w.config;
  Rows x(frames, std::vector<double>(c.n_mels));
  for (int t = 0; t < frames; ++t)
    for (int m = 0; m < c.n_mels; ++m) x[t][m] = mel[std::size_t(m) * kWindowFrames + t];
  x = conv(w.conv2, conv(w.conv1, x, 1), 2);
  for (std::size_t t = 0; t < x.size(); ++t)
    for (int j = 0; j < c.d_model; ++j) x[t][j] += w.encoder_positions[t * c.d_model + j];
  for (const auto& l : w.encoder) {
    auto h = norm(l.attn_norm, x);
    add(x, attention(l.attn, h, h, c.encoder_heads, false));
    add(x, linear(l.fc2, gelu(linear(l.fc1, norm(l.mlp_norm, x)))));
  }
  return norm(w.encoder_norm, x);
}

Rows decoder_logits(const Weights& w, const Rows& enc, const std::vector<TokenId>& tokens) {
  const Config& c = w.config;
  Rows x(tokens.size(), std::vector<double>(c.d_model));
  for (std::size_t i = 0; i < tokens.size(); ++i)
    for (int j = 0; j < c.d_model; ++j)
      x[i][j] = w.token_embedding[std::size_t(tokens[i]) * c.d_model + j] + w.decoder_positions[i * c.d_model + j];
  for (const auto& l : w.decoder) {
    auto h = norm(l.self_norm, x);
    add(x, attention(l.self, h, h, c.decoder_heads, true, true));
    add(x, attention(l.cross, norm(l.cross_norm, x), enc, c.decoder_heads, false, true, enc.size() >= 32));
    add(x, linear(l.fc2, gelu(linear(l.fc1, norm(l.mlp_norm, x), true)), true));
  }
  x = norm(w.decoder_norm, x);
  Rows logits(x.size(), std::vector<double>(c.vocab_size));
  for (std::size_t i = 0; i < x.size(); ++i)
    for (int v = 0; v < c.vocab_size; ++v)
      for (int j = 0; j < c.d_model; ++j)
        logits[i][v] += (w.output_projection16 ? double(half_to_float(w.output_projection16[std::size_t(v) * c.d_model + j]))
                                               : double(w.output_projection[std::size_t(v) * c.d_model + j])) *
                        x[i][j];
  return logits;
}

// "test/large" in `folder`: an embedding beyond the half range, so the output projection
// stays in F32 and its steps take the product-by-product road.
void write_f32_projection_checkpoint(const std::filesystem::path& folder) {
  testing::CheckpointPlan plan;
  plan.vocab = testing::make_vocabulary({" hello", " world", " la"}, {});
  plan.generation = testing::generation_config(plan.vocab);
  plan.fill = [](const std::string& name, const std::vector<std::size_t>& shape, std::span<float> values) {
    testing::fill_random(name, shape, values, 7);
    if (name == "model.decoder.embed_tokens.weight") values[100 * shape[1]] = -7e4f;  // kept in F32
  };
  testing::write_checkpoint(model_revision_folder(folder, "test/large").value(), plan);
}

class WhisperNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_random(folder.path, "test/random");
    auto m = build_model("test/random", folder.path);
    ASSERT_TRUE(m) << m.error();
    model = *m;
    std::vector<float> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.3 * std::sin(0.05 * i) * std::cos(0.0007 * i));
    mel = model->features(samples);
  }
  testing::TempFolder folder;
  ModelHandle model;
  std::vector<float> mel;
  static constexpr int kFrames = 100;
};

// Loaded with the CPU's widest kernels (the encoder's and the cross-attention's keys' and
// values' weights in panels where it has AVX-512), or held to 256-bit ones as a CPU without
// AVX-512 loads it (every weight in rows, for OpenBLAS).
ModelHandle load(const std::string& repo, const std::filesystem::path& folder, bool held) {
  use_256_bit_kernels(held);
  auto m = build_model(repo, folder);
  use_256_bit_kernels(false);
  if (!m) {
    ADD_FAILURE() << m.error();
    return nullptr;
  }
  if (held) {
    const Weights& w = (*m)->weights();
    EXPECT_FALSE(w.encoder[0].fc1.panels);
    EXPECT_FALSE(w.decoder[0].cross.k.panels);
  }
  return *m;
}

bool mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}
bool openblas_mapped() { return mapped("libopenblas"); }

// Read before main: what the program's start-up loaded.
const bool openblas_mapped_at_start = openblas_mapped();
const bool soxr_mapped_at_start = mapped("libsoxr");

// The BLAS library is opened by the model's first use of it, not at start-up (here the
// attention of the test model's narrow heads, which the engine's own kernels leave to it); that
// first use is already right. The resampler's library waits for its first use too.
TEST(WhisperBlas, OpenedByTheFirstProductNotBefore) {
  EXPECT_FALSE(openblas_mapped_at_start);
  EXPECT_FALSE(soxr_mapped_at_start);
  if (openblas_mapped()) GTEST_SKIP() << "an earlier test of this process opened it";
  testing::TempFolder folder;
  testing::write_random(folder.path, "test/random");
  auto model = build_model("test/random", folder.path);
  ASSERT_TRUE(model) << model.error();
  std::vector<float> samples(8000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.3 * std::sin(0.05 * i));
  auto mel = (*model)->features(samples);
  EXPECT_FALSE(openblas_mapped());
  auto fast = (*model)->encode_window(mel, 100);
  EXPECT_TRUE(openblas_mapped());
  auto slow = encoder((*model)->weights(), mel, 100);
  const int d = (*model)->config().d_model;
  ASSERT_EQ(fast.size(), std::size_t(50) * d);
  double worst = 0;
  for (int t = 0; t < 50; ++t)
    for (int j = 0; j < d; ++j) worst = wider(worst, std::abs(fast[std::size_t(t) * d + j] - slow[t][j]));
  EXPECT_LT(worst, 1e-4);
}

// Heads of several widths: 64 as every Whisper model's (the kernels' own attention road),
// one head, an odd count of them, and others; widths that fill no whole panel of weights;
// query rows and keys that fill no whole tile, down to a single row; scores far past the
// exponential's range, where a softmax that did not subtract its row's largest score first
// would overflow; on every set of kernels, the 512-bit attention giving the 256-bit one's
// numbers bit for bit.
TEST_F(WhisperNetwork, EncoderMatchesPlainLoops) {
  struct Case {
    const char* name;
    testing::Dims dims;
    std::vector<int> frames;
    float sharpness = 1;  // the factor on the first layer's query and key weights
  };
  const std::vector<Case> cases = {
      {"d 16, 2 heads of 8", {}, {2, kFrames}},
      {"d 128, 2 heads of 64", {128, 1, 2, 256, 1, 2, 256, 80, 1500, 64}, {2, 10, 12, 14, 74, 126, 130, 258, 1000}},
      {"d 64, 1 head of 64", {64, 1, 1, 128, 1, 1, 128, 80, 1500, 64}, {10, 34, 66}},
      {"d 192, 3 heads of 64", {192, 1, 3, 384, 1, 3, 384, 80, 1500, 64}, {12, 98}},
      {"d 96, 1 head of 96", {96, 1, 1, 192, 1, 1, 192, 80, 1500, 64}, {10, 66}},
      {"d 128, 4 heads of 32", {128, 1, 4, 256, 1, 4, 256, 80, 1500, 64}, {14, 66}},
      // Outputs that end in part of a panel of weights; rows past a block of them.
      {"d 40, 2 heads of 20", {40, 1, 2, 72, 1, 2, 72, 80, 1500, 64}, {10, 200, 202, 600}},
      // The same past a stretch of the depth (fc2's 2100), where a part panel is summed over
      // two stretches, in one block of rows and in two.
      {"d 100, 2 heads of 50", {100, 1, 2, 2100, 1, 2, 300, 80, 1500, 64}, {2, 14, 194, 430}},
      // Depths at the edge of one stretch (2048, then 2049 in two uneven ones) and distil's
      // 4096 in two, with rows past the shorter blocks of x a deep stretch takes.
      {"d 64, 1 head of 64, fc2 2048 deep", {64, 1, 1, 2048, 1, 1, 128, 80, 1500, 64}, {2, 98, 194}},
      {"d 64, 1 head of 64, fc2 2049 deep", {64, 1, 1, 2049, 1, 1, 128, 80, 1500, 64}, {14, 194, 430}},
      {"d 64, 1 head of 64, fc2 4096 deep", {64, 1, 1, 4096, 1, 1, 128, 80, 1500, 64}, {2, 194}},
      {"d 128, 2 heads of 64, sharp", {128, 1, 2, 256, 1, 2, 256, 80, 1500, 64}, {66, 130}, 100},
  };
  for (const Case& c : cases) {
    testing::TempFolder other;
    testing::CheckpointPlan plan;
    plan.dims = c.dims;
    plan.vocab = testing::make_vocabulary({" hello", " world", " la"}, {});
    plan.generation = testing::generation_config(plan.vocab);
    plan.fill = [&](const std::string& name, const std::vector<std::size_t>& shape, std::span<float> values) {
      testing::fill_random(name, shape, values, 7);
      if (name.starts_with("model.encoder.layers.0.self_attn.q_proj.") ||
          name.starts_with("model.encoder.layers.0.self_attn.k_proj."))
        for (float& v : values) v *= c.sharpness;
    };
    testing::write_checkpoint(model_revision_folder(other.path, "test/shape").value(), plan);
    // The plain loops read the checkpoint's numbers, the same however it is loaded: the
    // second load is held to the first one's reference.
    std::map<int, Rows> slow_of;
    for (bool held : {false, true}) {
      const auto m = load("test/shape", other.path, held);
      ASSERT_TRUE(m);
      const int d = m->config().d_model;
      for (int frames : c.frames) {
        auto [at, fresh] = slow_of.try_emplace(frames);
        if (fresh) at->second = encoder(m->weights(), mel, frames);
        const Rows& slow = at->second;
        std::vector<float> widest;
        // Where the CPU has them, the 512-bit attention and the 256-bit one; then the portable road.
        for (const char* kernels : {"fastest", "256-bit", "portable"}) {
          SCOPED_TRACE(fmt::format("{}, {} frames, {} kernels, loaded {}", c.name, frames, kernels,
                                   held ? "held to 256-bit kernels" : "with the widest"));
          use_256_bit_kernels(kernels != std::string_view("fastest"));
          use_portable_kernels(kernels == std::string_view("portable"));
          auto fast = m->encode_window(mel, frames);
          ASSERT_EQ(fast.size(), std::size_t(frames / 2) * d);
          double worst = 0;
          for (int t = 0; t < frames / 2; ++t)
            for (int j = 0; j < d; ++j) worst = wider(worst, std::abs(fast[std::size_t(t) * d + j] - slow[t][j]));
          EXPECT_LT(worst, 1e-4);
          if (kernels == std::string_view("fastest")) widest = fast;
          if (kernels == std::string_view("256-bit")) {
            EXPECT_EQ(fast, widest);
          }
        }
        use_portable_kernels(false);
        use_256_bit_kernels(false);
      }
    }
  }
}

// A short input's silence up to the window's end, its convolutions' repeated columns computed
// once, gives the numbers of every column computed alike, bit for bit: silence from an even
// and from an odd frame (conv2's stride), runs too short to save a column and just long
// enough, silence throughout, no silence, a 30 s window with and without it, and real frames
// that equal the silence (zeros, a quiet tail clamped 8 below a loud start, and a tone that
// does in its frames' other bins); on every road, with F32 and with F16 checkpoints (the
// weights in panels of halves), outputs that end in part of a panel among them.
TEST_F(WhisperNetwork, RepeatedConvolutionColumnsComputedOnceGiveEveryColumnsNumbers) {
  // Silence from frame f on: frame f - 1 reads the last sample.
  const auto silent_from = [](int f) { return std::size_t(f) * kHopLength - kFftSize / 2; };
  const auto speech = [](std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = float(0.3 * std::sin(0.05 * double(i)) * std::cos(0.0007 * double(i)));
    return s;
  };
  struct Case {
    const char* name;
    std::vector<float> samples;
    int frames;
    bool saves1, saves2;  // whether conv1, conv2 save a column
  };
  auto zeros_after = speech(41600);
  std::fill(zeros_after.begin() + 30000, zeros_after.end(), 0.0f);
  auto quiet_tail = speech(41600);
  for (std::size_t i = 24000; i < quiet_tail.size(); ++i) quiet_tail[i] *= 1e-7f;
  // A quiet 3 kHz tone after the speech: its frames hold the silence's bits in the low and the
  // high bins (clamped 8 below the speech's peak), but not in the tone's.
  auto tone_tail = speech(41600);
  for (std::size_t i = 24000; i < tone_tail.size(); ++i)
    tone_tail[i] = float(0.01 * std::sin(2 * std::numbers::pi * 3000.0 * double(i) / kSampleRate));
  const std::vector<Case> cases = {
      {"2.6 s, silence from an even frame", speech(41600), 1000, true, true},
      {"silence from an odd frame", speech(silent_from(263)), 1000, true, true},
      {"the last 3 frames silent", speech(silent_from(997)), 1000, false, false},
      {"the last 4 frames silent", speech(silent_from(996)), 1000, true, false},
      {"the last 7 frames silent", speech(silent_from(993)), 1000, true, false},
      {"the last 10 frames silent", speech(silent_from(990)), 1000, true, true},
      {"silence throughout", {}, 1000, true, true},
      {"silence throughout, 2 frames", {}, 2, false, false},
      {"no silence in the encoder's frames", speech(160000), 1000, false, false},
      {"silence past the encoder's frames", speech(41600), 100, false, false},
      {"a 30 s window", speech(std::size_t(kWindowSamples)), kWindowFrames, false, false},
      {"a 30 s window, 20 s of speech", speech(20 * kSampleRate + 77), kWindowFrames, true, true},
      {"real frames of zeros before the silence", zeros_after, 1000, true, true},
      {"a quiet tail clamped as the silence is", quiet_tail, 1000, true, true},
      {"a tone the silence's bits in some bins only", tone_tail, 1000, true, true},
  };
  for (bool held : {false, true})
    for (const char* dims : {"d 16", "d 40"})
      for (DType dtype : {DType::F32, DType::F16}) {
        testing::TempFolder other;
        testing::CheckpointPlan plan;
        if (dims == std::string_view("d 40")) plan.dims = {40, 1, 2, 72, 1, 2, 72, 80, 1500, 64};
        plan.dtype = dtype;  // F16: the convolutions' weights in F16 panels, as a downloaded model's
        plan.vocab = testing::make_vocabulary({" hello", " world", " la"}, {});
        plan.generation = testing::generation_config(plan.vocab);
        plan.fill = [](const std::string& name, const std::vector<std::size_t>& shape, std::span<float> values) {
          testing::fill_random(name, shape, values, 7);
        };
        testing::write_checkpoint(model_revision_folder(other.path, "test/shape").value(), plan);
        const auto m = load("test/shape", other.path, held);
        ASSERT_TRUE(m);
        const Linear& conv1 = m->weights().conv1;
        for (const Case& c : cases) {
          const auto mel = m->features(c.samples);
          for (const char* kernels : held ? std::vector{"fastest"} : std::vector{"fastest", "256-bit", "portable"}) {
            SCOPED_TRACE(fmt::format("{}, {}, {} checkpoint, {} kernels, loaded {}", c.name, dims,
                                     dtype == DType::F16 ? "F16" : "F32", kernels,
                                     held ? "held to 256-bit kernels" : "with the widest"));
            use_256_bit_kernels(kernels != std::string_view("fastest"));
            use_portable_kernels(kernels == std::string_view("portable"));
            compute_repeated_columns_once(false);
            EncoderProfile every;
            const auto plain = encode(m->weights(), mel, kWindowFrames, c.frames, &every);
            compute_repeated_columns_once(true);
            EncoderProfile once;
            const auto fast = encode(m->weights(), mel, kWindowFrames, c.frames, &once);
            ASSERT_EQ(fast.size(), plain.size());
            EXPECT_EQ(std::memcmp(fast.data(), plain.data(), plain.size() * sizeof(float)), 0);
            // Where the weights are in panels the columns were saved, and only there.
            EXPECT_EQ(once.flops[EncoderProfile::conv1] < every.flops[EncoderProfile::conv1], conv1.panels && c.saves1);
            EXPECT_EQ(once.flops[EncoderProfile::conv2] < every.flops[EncoderProfile::conv2], conv1.panels && c.saves2);
          }
          use_portable_kernels(false);
          use_256_bit_kernels(false);
        }
      }
}

// The decoder fed all tokens at once and one at a time against the plain loops (an odd count:
// a step's products take its rows in pairs, the last alone).
void expect_decoder_matches_plain_loops(const ModelHandle& model, const std::vector<float>& mel, int frames) {
  auto enc = model->encode_window(mel, frames);
  const int d = model->config().d_model, vocab = model->config().vocab_size;
  Rows enc_rows(frames / 2, std::vector<double>(d));
  for (int t = 0; t < frames / 2; ++t)
    for (int j = 0; j < d; ++j) enc_rows[t][j] = enc[std::size_t(t) * d + j];
  const std::vector<TokenId> tokens{*model->tokenizer().id_of("<|startoftranscript|>"),
                                    *model->tokenizer().id_of("<|notimestamps|>"), 260, 3, 257, 258, 259};
  auto slow = decoder_logits(model->weights(), enc_rows, tokens);

  Decoder whole(model->weights(), enc, frames / 2);
  auto all = whole.feed(tokens);
  Decoder step(model->weights(), enc, frames / 2);
  std::vector<float> cached;
  for (TokenId t : tokens) {
    auto row = step.feed(std::span<const TokenId>(&t, 1));
    cached.insert(cached.end(), row.begin(), row.end());
  }
  EXPECT_EQ(step.length(), int(tokens.size()));
  double worst_ref = 0, worst_cache = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    for (int v = 0; v < vocab; ++v) {
      // Relative to logits above 1, which a checkpoint of large weights gives.
      worst_ref = wider(worst_ref, std::abs(all[i * vocab + v] - slow[i][v]) / std::max(1.0, std::abs(slow[i][v])));
      worst_cache = wider(worst_cache, std::abs(all[i * vocab + v] - cached[i * vocab + v]) /
                                               std::max(1.0, std::abs(slow[i][v])));
    }
  EXPECT_LT(worst_ref, 1e-4);
  EXPECT_LT(worst_cache, 1e-5);
}

TEST_F(WhisperNetwork, DecoderMatchesPlainLoopsAndItsCache) { expect_decoder_matches_plain_loops(model, mel, kFrames); }

// F16 checkpoints: the decoder steps read the stored halves, on the 512-bit, the 256-bit and
// the portable kernels alike (the reference widens the same values exactly). An F32 checkpoint's
// decoder is held in F16 as well.
TEST_F(WhisperNetwork, HalfPrecisionDecoderStepsMatchPlainLoopsOnEveryRoad) {
  testing::TempFolder other;
  testing::write_random(other.path, "test/random", 7, DType::F16);
  // Heads 64 wide, as every Whisper model's: the kernel's own road for them.
  testing::write_random(other.path, "test/wide", 7, DType::F32, {},
                        testing::Dims{128, 1, 2, 256, 1, 2, 256, 80, 1500, 64});
  // Loaded both ways: the cross-attention's keys and values of a window in panels or in rows
  // (OpenBLAS's road into the halves of the cache).
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "loaded held to 256-bit kernels" : "loaded with the widest");
    const auto narrow = load("test/random", other.path, held), wide = load("test/wide", other.path, held),
               f32 = held ? load("test/random", folder.path, held) : model;
    ASSERT_TRUE(narrow && wide && f32);
    const Weights& w = narrow->weights();
    ASSERT_NE(w.output_projection16, nullptr);
    ASSERT_NE(w.decoder[0].fc1.w16, nullptr);
    ASSERT_NE(f32->weights().output_projection16, nullptr);
    ASSERT_NE(f32->weights().decoder[0].cross.q.w16, nullptr);
    for (const char* kernels : {"fastest", "256-bit", "portable"}) {
      SCOPED_TRACE(fmt::format("{} kernels", kernels));
      use_256_bit_kernels(kernels != std::string_view("fastest"));
      use_portable_kernels(kernels == std::string_view("portable"));
      expect_decoder_matches_plain_loops(narrow, mel, kFrames);
      expect_decoder_matches_plain_loops(f32, mel, kFrames);
      expect_decoder_matches_plain_loops(wide, mel, kFrames);
    }
    use_portable_kernels(false);
    use_256_bit_kernels(false);
  }
}

// What the products read as weight (o, i) of each matrix laid out in panels (the encoder's,
// its convolutions', the cross-attention's keys' and values') is the checkpoint's own value
// there, bit for bit: in F16 panels for an F16 checkpoint where the CPU has AVX-512, in F32
// ones for an F32 checkpoint.
TEST_F(WhisperNetwork, PanelsHoldTheCheckpointsWeights) {
  testing::TempFolder other;
  testing::write_random(other.path, "test/random", 7, DType::F16);
  const std::pair<DType, ModelHandle> models[] = {{DType::F32, model}, {DType::F16, load("test/random", other.path, false)}};
  for (const auto& [dtype, m] : models) {
    ASSERT_TRUE(m);
    const Weights& w = m->weights();
    std::vector<std::pair<std::string, const Linear*>> linears = {
        {"encoder.conv1", &w.conv1},
        {"encoder.conv2", &w.conv2},
        {"decoder.layers.0.encoder_attn.k_proj", &w.decoder[0].cross.k},
        {"decoder.layers.0.encoder_attn.v_proj", &w.decoder[0].cross.v}};
    for (std::size_t i = 0; i < w.encoder.size(); ++i) {
      const auto& l = w.encoder[i];
      const std::string p = fmt::format("encoder.layers.{}.", i);
      for (const auto& [name, linear] :
           {std::pair{"self_attn.q_proj", &l.attn.q}, {"self_attn.k_proj", &l.attn.k}, {"self_attn.v_proj", &l.attn.v},
            {"self_attn.out_proj", &l.attn.o}, {"fc1", &l.fc1}, {"fc2", &l.fc2}})
        linears.emplace_back(p + name, linear);
    }
    for (const auto& [name, l] : linears) {
      SCOPED_TRACE(fmt::format("{} of the {} checkpoint", name, dtype == DType::F16 ? "F16" : "F32"));
      EXPECT_EQ(l->panels, has_avx512());
      EXPECT_EQ(l->panels16 != nullptr, has_avx512() && dtype == DType::F16);
      const TensorView* t = w.file->find("model." + name + ".weight");
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->dtype, dtype);
      std::size_t differ = 0;
      for (int o = 0; o < l->out; ++o)
        for (int i = 0; i < l->in; ++i) {
          const std::size_t at = std::size_t(o) * l->in + i;
          float stored;
          if (dtype == DType::F16) {
            std::uint16_t h;
            std::memcpy(&h, t->bytes.data() + 2 * at, 2);
            stored = half_to_float(h);
          } else {
            std::memcpy(&stored, t->bytes.data() + 4 * at, 4);
          }
          differ += std::bit_cast<std::uint32_t>(weight_at(*l, o, i)) != std::bit_cast<std::uint32_t>(stored);
        }
      EXPECT_EQ(differ, 0u);
    }
  }
}

// A step over several tokens gives each token's logits to the last bit as steps of one token
// each do: its products take the rows in pairs (the last of an odd count alone), and a pair's
// rows keep the order of their sums alone. Widths that are not a whole number of vectors (the
// tails of both roads), counts of rows odd and even, and a step after a prompt.
TEST_F(WhisperNetwork, AStepOverSeveralTokensGivesEachTheLogitsOfItsOwnStep) {
  testing::TempFolder other;
  testing::write_random(other.path, "test/random", 7, DType::F16);
  testing::write_random(other.path, "test/uneven", 7, DType::F16, {},
                        testing::Dims{100, 1, 2, 200, 1, 2, 200, 80, 1500, 64});
  const auto f16 = load("test/random", other.path, false), uneven = load("test/uneven", other.path, false);
  ASSERT_TRUE(f16 && uneven);
  ASSERT_NE(uneven->weights().decoder[0].fc2.w16, nullptr);
  const std::pair<const char*, ModelHandle> models[] = {{"F32 checkpoint", model}, {"F16", f16}, {"uneven widths", uneven}};
  // How many tokens the first step takes, then the next.
  const std::pair<int, int> steps[] = {{1, 0}, {2, 0}, {3, 0}, {7, 0}, {31, 0}, {3, 5}, {4, 3}};
  for (const auto& [name, m] : models) {
    auto enc = m->encode_window(mel, kFrames);
    const int vocab = m->config().vocab_size;
    for (const char* kernels : {"fastest", "256-bit", "portable"}) {
      use_256_bit_kernels(kernels != std::string_view("fastest"));
      use_portable_kernels(kernels == std::string_view("portable"));
      for (const auto& [first, next] : steps) {
        SCOPED_TRACE(fmt::format("{}, {} kernels, steps of {} and {} tokens", name, kernels, first, next));
        std::vector<TokenId> tokens;
        for (int i = 0; i < first + next; ++i) tokens.push_back(TokenId((i * 37 + 11) % vocab));
        Decoder together(m->weights(), enc, kFrames / 2), alone(m->weights(), enc, kFrames / 2);
        auto logits = together.feed(std::span<const TokenId>(tokens.data(), std::size_t(first)));
        if (next) {
          const auto& more = together.feed(std::span<const TokenId>(tokens.data() + first, std::size_t(next)));
          logits.insert(logits.end(), more.begin(), more.end());
        }
        std::vector<float> one_by_one;
        for (TokenId t : tokens) {
          const auto& row = alone.feed(std::span<const TokenId>(&t, 1));
          one_by_one.insert(one_by_one.end(), row.begin(), row.end());
        }
        ASSERT_EQ(logits.size(), std::size_t(first + next) * vocab);
        // Bit for bit: the first row that differs, if any.
        std::size_t differ = 0;
        while (differ < logits.size() && std::memcmp(&logits[differ], &one_by_one[differ], sizeof(float)) == 0) ++differ;
        EXPECT_EQ(differ, logits.size()) << "token " << differ / vocab << ", logit " << differ % vocab;
      }
    }
    use_portable_kernels(false);
    use_256_bit_kernels(false);
  }
}

// A step's pick, made as the output projection gives the logits, against a plain pass over
// the logits it returns: the largest allowed one and its log-probability among the allowed,
// with tokens banned by the mask and by the extra list (the unbanned winner among them), and
// none when all are banned; with it, the whole softmax of an earlier position (none banned
// there: the no-speech read); on every road, in stages (the output projection in F16) and
// product by product (in F32), over the test vocabulary and the real one.
TEST_F(WhisperNetwork, AStepsPickIsTheLargestAllowedLogitAndItsLogProbability) {
  testing::TempFolder other;
  write_f32_projection_checkpoint(other.path);
  testing::Program wide;
  wide.words = {" hello"};
  wide.real_vocabulary_size = true;
  testing::write_programmed(other.path, "test/vocabulary", wide);
  const auto large = load("test/large", other.path, false), real = load("test/vocabulary", other.path, false);
  ASSERT_TRUE(large && real);
  ASSERT_EQ(large->weights().output_projection16, nullptr);
  for (const ModelHandle& m : {model, large, real}) {
    const int vocab = m->config().vocab_size;
    const auto enc = m->encode_window(mel, kFrames);
    const std::vector<TokenId> prompt{*m->tokenizer().id_of("<|startoftranscript|>"),
                                      *m->tokenizer().id_of("<|notimestamps|>")};
    for (const char* kernels : {"fastest", "256-bit", "portable"}) {
      SCOPED_TRACE(fmt::format("vocabulary {}, {} kernels", vocab, kernels));
      use_256_bit_kernels(kernels != std::string_view("fastest"));
      use_portable_kernels(kernels == std::string_view("portable"));
      Decoder dec(m->weights(), enc, kFrames / 2);
      const auto first = dec.feed(prompt);
      const float* row = first.data() + std::size_t(vocab) * (prompt.size() - 1);
      const TokenId winner = TokenId(std::max_element(row, row + vocab) - row);
      std::vector<bool> banned(vocab, false);
      for (int t = 0; t < vocab; t += 3) banned[t] = true;
      banned[winner] = false;
      const std::vector<TokenId> also{winner, 5};
      dec.reset();
      Decoder::Pick pick{&banned, also};
      pick.total_at = 0;
      const auto& logits = dec.feed(prompt, &pick);
      ASSERT_EQ(logits, first);
      TokenId best = -1;
      for (TokenId t = 0; t < vocab; ++t)
        if (!banned[t] && t != winner && t != 5 && (best < 0 || row[t] > row[best])) best = t;
      double sum = 0;
      for (TokenId t = 0; t < vocab; ++t)
        if (!banned[t] && t != winner && t != 5) sum += std::exp(double(row[t]) - row[best]);
      EXPECT_EQ(pick.token, best);
      EXPECT_NEAR(pick.logprob, -std::log(sum), 1e-5 * std::max(1.0, std::log(sum)));
      EXPECT_NE(pick.token, winner);
      const float* start = first.data();
      const float start_top = *std::max_element(start, start + vocab);
      double start_sum = 0;
      for (TokenId t = 0; t < vocab; ++t) start_sum += std::exp(double(start[t]) - start_top);
      const double start_total = start_top + std::log(start_sum);
      EXPECT_NEAR(pick.log_total, start_total, 1e-5 * std::max(1.0, std::abs(start_total)));

      std::vector<bool> all(vocab, true);
      Decoder::Pick none{&all, {}};
      const TokenId next[] = {best};
      dec.feed(next, &none);
      EXPECT_EQ(none.token, -1);
    }
    use_portable_kernels(false);
    use_256_bit_kernels(false);
  }
}

// A step's pick among odd logits: a NaN is never the largest logit nor -inf a token to pick,
// so a step whose allowed logits are all NaN or -inf picks none (the window ends there), as
// one of a broken checkpoint would; of equal largest logits the first is picked, within a
// chunk of the output projection and across chunks. The final norm gives every position ones,
// so a token's logit is the sum of its embedding (its sixteen values); over the real
// vocabulary's size, in stages, and product by product where an infinite weight keeps the
// output projection in F32.
TEST_F(WhisperNetwork, AStepPicksNoNanOrInfiniteLogitAndTheFirstOfEqualOnes) {
  struct Case {
    const char* name;
    std::map<int, float> rows;  // tokens whose embedding is this value throughout
    std::vector<TokenId> only;  // the tokens allowed; none: all, the pick given no mask
    TokenId expected;
    float norm_bias = 1;        // the final norm's first output
  };
  const std::vector<Case> cases = {
      {"a NaN logit first in the vocabulary", {{0, NAN}, {5000, 1}}, {}, 5000},
      {"every logit NaN", {}, {}, -1, NAN},
      {"every allowed logit -inf", {{0, -INFINITY}, {1, -INFINITY}}, {0, 1}, -1},
      {"equal largest logits in two chunks", {{100, 1}, {3000, 1}}, {}, 100},
      {"equal largest logits in one chunk", {{3000, 1}, {3001, 1}}, {}, 3000},
      {"equal largest logits in F32", {{0, -INFINITY}, {100, 1}, {3000, 1}}, {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder other;
    testing::CheckpointPlan plan;
    plan.vocab = testing::english_vocabulary_of_real_size({" hello"});
    plan.generation = testing::generation_config(plan.vocab);
    plan.fill = [&](const std::string& name, const std::vector<std::size_t>& shape, std::span<float> values) {
      testing::fill_random(name, shape, values, 7);
      if (name == "model.decoder.embed_tokens.weight")
        for (auto [token, value] : c.rows) std::fill_n(values.begin() + std::size_t(token) * shape[1], shape[1], value);
      if (name == "model.decoder.layer_norm.weight") std::fill(values.begin(), values.end(), 0.0f);
      if (name == "model.decoder.layer_norm.bias") std::fill(values.begin(), values.end(), 1.0f), values[0] = c.norm_bias;
    };
    testing::write_checkpoint(model_revision_folder(other.path, "test/odd").value(), plan);
    const auto m = load("test/odd", other.path, false);
    ASSERT_TRUE(m);
    const bool in_f32 = std::ranges::any_of(c.rows, [](auto row) { return std::isinf(row.second); });
    EXPECT_EQ(m->weights().output_projection16 == nullptr, in_f32);
    const int vocab = m->config().vocab_size;
    std::vector<bool> banned(std::size_t(vocab), true);
    for (TokenId t : c.only) banned[std::size_t(t)] = false;
    Decoder dec(m->weights(), m->encode_window(mel, kFrames), kFrames / 2);
    const TokenId prompt[] = {*m->tokenizer().id_of("<|startoftranscript|>"),
                              *m->tokenizer().id_of("<|notimestamps|>")};
    // Without a mask, nothing is banned.
    Decoder::Pick pick;
    if (!c.only.empty()) pick.banned = &banned;
    dec.feed(prompt, &pick);
    EXPECT_EQ(pick.token, c.expected);
  }
}

// A weight of an F32 checkpoint beyond the largest half would become infinity in F16 and
// the logits infinite or NaN: such a matrix keeps its F32 values. So do the cross-attention's
// keys and values, whose weights are laid out in panels, also for an encoder output too short
// for the F16 road (their large weight meets a column the encoder's norm holds at zero, so the
// keys stay within the halves of the cache).
TEST_F(WhisperNetwork, DecoderWeightsBeyondTheHalfRangeStayInFullPrecision) {
  testing::TempFolder other;
  testing::CheckpointPlan plan;
  plan.vocab = testing::make_vocabulary({" hello", " world", " la"}, {});
  plan.generation = testing::generation_config(plan.vocab);
  plan.fill = [](const std::string& name, const std::vector<std::size_t>& shape, std::span<float> values) {
    testing::fill_random(name, shape, values, 7);
    if (name == "model.decoder.layers.0.fc2.weight") values[0] = 7e4f;
    if (name == "model.decoder.embed_tokens.weight") values[100 * shape[1]] = -7e4f;  // a token never fed
    if (name.starts_with("model.encoder.layer_norm.")) values[0] = 0;
    if (name.starts_with("model.decoder.layers.0.encoder_attn.") &&
        (name.ends_with("k_proj.weight") || name.ends_with("v_proj.weight")))
      values[0] = 7e4f;
  };
  testing::write_checkpoint(model_revision_folder(other.path, "test/large").value(), plan);
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "loaded held to 256-bit kernels" : "loaded with the widest");
    const auto large = load("test/large", other.path, held);
    ASSERT_TRUE(large);
    const Weights& w = large->weights();
    EXPECT_EQ(w.decoder[0].fc2.w16, nullptr);
    EXPECT_EQ(w.output_projection16, nullptr);
    EXPECT_NE(w.decoder[0].fc1.w16, nullptr);
    EXPECT_EQ(w.decoder[0].cross.k.w16, nullptr);
    EXPECT_EQ(w.decoder[0].cross.v.w16, nullptr);
    Decoder dec(w, large->encode_window(mel, kFrames), kFrames / 2);
    const TokenId start[] = {*large->tokenizer().id_of("<|startoftranscript|>")};
    for (float v : dec.feed(start)) ASSERT_TRUE(std::isfinite(v));
    expect_decoder_matches_plain_loops(large, mel, kFrames);
    expect_decoder_matches_plain_loops(large, mel, 20);
  }
}

// Runs of two models at once, the second loaded held to 256-bit kernels (its weights in rows,
// its products OpenBLAS's beside the first's own kernels), and of one model at once (each run
// with buffers of its own from the model's, a short run's grown by the next long one).
TEST_F(WhisperNetwork, ConcurrentRunsGiveTheSameNumbersAsOne) {
  testing::TempFolder other;
  testing::write_random(other.path, "test/other", 9);
  const auto second = load("test/other", other.path, true);
  ASSERT_TRUE(second);
  // A whole window: enough work for the kernels to spread over the work pool.
  const auto alone_a = model->encode_window(mel, kWindowFrames), alone_b = second->encode_window(mel, kWindowFrames);
  const auto alone_short = model->encode_window(mel, kFrames);
  std::vector<float> together_a, together_b, together_short, together_long;
  std::thread t([&] {
    for (int i = 0; i < 5; ++i) together_b = second->encode_window(mel, kWindowFrames);
  });
  std::thread u([&] {
    for (int i = 0; i < 5; ++i) {
      together_short = model->encode_window(mel, kFrames);
      together_long = model->encode_window(mel, kWindowFrames);
    }
  });
  for (int i = 0; i < 5; ++i) together_a = model->encode_window(mel, kWindowFrames);
  t.join();
  u.join();
  EXPECT_EQ(together_a, alone_a);
  EXPECT_EQ(together_b, alone_b);
  EXPECT_EQ(together_short, alone_short);
  EXPECT_EQ(together_long, alone_a);
  EXPECT_NE(alone_a, alone_b);
}

// A decoder's key and value caches and the steps' scratch hold whatever their memory held
// before: with every fresh allocation filled with NaN, a step's logits and picks are those of a
// decoder on clean memory, and so are a short window's on a decoder reset after a longer one
// (its stale rows beyond what the short one sees); on every road, in stages (F16) and product
// by product (F32 weights). The cross-attention's keys and values are products of each road
// too: in panels, from the F16 rows for a context too short for panels, and OpenBLAS's split by
// its weights' rows or by the context's (a model loaded held to 256-bit kernels), an odd
// context's last rows alone. (d 64 keeps a short context's keys out of malloc's per-thread
// cache, whose chunks it hands out again unfilled.)
TEST_F(WhisperNetwork, ADecoderReadsNoPositionItHasNotWritten) {
  testing::TempFolder other;
  write_f32_projection_checkpoint(other.path);
  testing::Dims wider_dims;
  wider_dims.d_model = 64;
  wider_dims.encoder_ffn = wider_dims.decoder_ffn = 128;
  testing::write_random(other.path, "test/wider", 5, DType::F32, {}, wider_dims);
  const auto large = load("test/large", other.path, false);
  const auto wider = load("test/wider", other.path, false), wider_held = load("test/wider", other.path, true);
  ASSERT_TRUE(large && wider && wider_held);
  ASSERT_EQ(large->weights().output_projection16, nullptr);
  struct Case {
    const char* name;
    ModelHandle m;
    int context;
  };
  const Case cases[] = {
      {"d 16", model, kFrames / 2},
      {"d 16, F32 output projection", large, kFrames / 2},
      {"d 64", wider, kFrames / 2},
      {"d 64, a context too short for panels", wider, 15},
      {"d 64, an odd context", wider, 101},
      {"d 64 held, split by the weights' rows", wider_held, kFrames / 2},
      {"d 64 held, split by the context's rows", wider_held, 101},
  };
  for (const auto& [name, m, context] : cases) {
    const auto enc = m->encode_window(mel, 2 * context);
    const std::vector<bool> banned(std::size_t(m->config().vocab_size), false);
    const std::vector<TokenId> prompt{*m->tokenizer().id_of("<|startoftranscript|>"),
                                      *m->tokenizer().id_of("<|notimestamps|>")};
    // `steps` single-token steps after the prompt: every step's logits and pick.
    const auto decode = [&](Decoder& dec, int steps) {
      std::vector<float> all;
      Decoder::Pick pick{&banned, {}};
      pick.total_at = 0;
      std::vector<TokenId> next = prompt;
      for (int i = 0; i <= steps; ++i) {
        const auto& logits = dec.feed(next, &pick);
        all.insert(all.end(), logits.begin(), logits.end());
        all.push_back(float(pick.token));
        if (i == 0) all.push_back(float(pick.log_total));
        pick.total_at = -1;
        next = {TokenId((37 * i + 3) % 256)};
      }
      return all;
    };
    for (const char* kernels : {"fastest", "256-bit", "portable"}) {
      SCOPED_TRACE(fmt::format("{}, a context of {}, {} kernels", name, context, kernels));
      use_256_bit_kernels(kernels != std::string_view("fastest"));
      use_portable_kernels(kernels == std::string_view("portable"));
      std::vector<float> clean_short, clean_long;
      {
        Decoder dec(m->weights(), enc, context);
        clean_short = decode(dec, 3);
      }
      {
        Decoder dec(m->weights(), enc, context);
        clean_long = decode(dec, 12);
      }
      // Every byte malloc hands out from here is 0xfe: a half of 0xfefe is a NaN.
      mallopt(M_PERTURB, 0x01);
      std::vector<float> fresh_short, fresh_long, again_short;
      {
        Decoder dec(m->weights(), enc, context);
        fresh_long = decode(dec, 12);
        dec.reset();
        again_short = decode(dec, 3);
      }
      {
        Decoder dec(m->weights(), enc, context);
        fresh_short = decode(dec, 3);
      }
      mallopt(M_PERTURB, 0);
      EXPECT_EQ(fresh_short, clean_short);
      EXPECT_EQ(fresh_long, clean_long);
      EXPECT_EQ(again_short, clean_short);
    }
    use_256_bit_kernels(false);
    use_portable_kernels(false);
  }
}

// Steps of two models' decoders at once, two of them on one model, beside another
// model's encoder run: each step's logits and pick the same as alone, whichever of the pool's
// threads computed which of its chunks. The steps' products are of several chunks each (d 256,
// a vocabulary of 5,000), so the threads share every stage; the second model's are of one.
TEST_F(WhisperNetwork, ConcurrentDecoderStepsGiveTheSameNumbersAsAlone) {
  testing::TempFolder other;
  testing::CheckpointPlan plan;
  plan.dims = {256, 1, 4, 1024, 2, 4, 1024, 80, 1500, 64};
  plan.vocab = testing::make_vocabulary({" hello", " world"}, {}, 5000);
  plan.generation = testing::generation_config(plan.vocab);
  plan.seed = 3;
  testing::write_checkpoint(model_revision_folder(other.path, "test/steps").value(), plan);
  testing::write_random(other.path, "test/other", 9);
  const auto wide = load("test/steps", other.path, false), encoding = load("test/other", other.path, true);
  ASSERT_TRUE(wide && encoding);
  struct Run {
    std::vector<float> logits;
    std::vector<TokenId> picks;
    bool operator==(const Run&) const = default;
  };
  auto decode = [&](const ModelHandle& m, const std::vector<float>& enc) {
    Decoder dec(m->weights(), enc, kFrames / 2);
    const std::vector<bool> banned(std::size_t(m->config().vocab_size), false);
    Decoder::Pick pick{&banned, {}};
    std::vector<TokenId> next{*m->tokenizer().id_of("<|startoftranscript|>"),
                              *m->tokenizer().id_of("<|notimestamps|>")};
    Run run;
    for (int i = 0; i < 24; ++i) {
      const auto& logits = dec.feed(next, &pick);
      run.logits.insert(run.logits.end(), logits.begin(), logits.end());
      run.picks.push_back(pick.token);
      next = {TokenId((37 * i + 3) % 256)};
    }
    return run;
  };
  const auto wide_enc = wide->encode_window(mel, kFrames), narrow_enc = model->encode_window(mel, kFrames);
  const Run wide_alone = decode(wide, wide_enc), narrow_alone = decode(model, narrow_enc);
  const auto encoded_alone = encoding->encode_window(mel, kWindowFrames);
  Run wide_a, wide_b, narrow;
  std::vector<float> encoded;
  std::thread a([&] {
    for (int i = 0; i < 8; ++i) wide_a = decode(wide, wide_enc);
  });
  std::thread b([&] {
    for (int i = 0; i < 8; ++i) wide_b = decode(wide, wide_enc);
  });
  std::thread e([&] {
    for (int i = 0; i < 2; ++i) encoded = encoding->encode_window(mel, kWindowFrames);
  });
  for (int i = 0; i < 16; ++i) narrow = decode(model, narrow_enc);
  a.join();
  b.join();
  e.join();
  EXPECT_TRUE(wide_a == wide_alone);
  EXPECT_TRUE(wide_b == wide_alone);
  EXPECT_TRUE(narrow == narrow_alone);
  EXPECT_EQ(encoded, encoded_alone);
}

// The attention's scratch the model keeps is as much as its tasks held at once: runs one after
// another, each from a thread of its own that is still alive (as a dictation's or the subtitles'
// are), take the scratch the run before let go instead of each thread keeping its own.
// The process's malloc figure also moves with what the model's own pool keeps (more scratch
// when a later run's tasks happen to overlap more, and whether blocks that size are mapped
// depends on what earlier tests freed), so only the growth beyond the pool's is the threads'.
TEST_F(WhisperNetwork, RunsFromManyThreadsKeepNoMoreScratchThanOne) {
  const auto in_use = [] {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  RunBufferPool& pool = model->weights().run_buffers;
  model->encode_window(mel, kWindowFrames);
  const std::size_t before = in_use();
  const auto pool_before = pool.kept();
  ASSERT_EQ(pool_before.sets, 1u);
  constexpr int kThreads = 8;
  std::latch release(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    std::promise<void> ran;
    auto done = ran.get_future();
    threads.emplace_back([&, ran = std::move(ran)]() mutable {
      model->encode_window(mel, kWindowFrames);
      ran.set_value();
      release.wait();
    });
    done.wait();
  }
  const std::size_t after = in_use();
  const auto pool_after = pool.kept();
  release.count_down();
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool_after.sets, 1u);
  ASSERT_GE(pool_after.bytes, pool_before.bytes);
  // One thread's scores for a window of this model are over 300 KB.
  EXPECT_LT(after, before + (pool_after.bytes - pool_before.bytes) + (std::size_t(256) << 10));
}

TEST_F(WhisperNetwork, HalfPrecisionCheckpointsMatchFullPrecision) {
  for (DType dtype : {DType::F16, DType::BF16}) {
    testing::TempFolder other;
    testing::write_random(other.path, "test/random", 7, dtype);
    auto narrow = build_model("test/random", other.path);
    ASSERT_TRUE(narrow) << narrow.error();
    auto a = model->encode_window(mel, kFrames), b = (*narrow)->encode_window(mel, kFrames);
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = wider(worst, double(std::abs(a[i] - b[i])));
    // Only the rounding of the stored weights separates the two.
    EXPECT_LT(worst, dtype == DType::F16 ? 0.02 : 0.1);
    EXPECT_GT(worst, 0.0);
  }
}

// The warm-up before a transcription, and warm-ups beside running ones, leave every number
// the network computes as it was; the pool it keeps awake still runs the products.
TEST_F(WhisperNetwork, AWarmUpChangesNothingATranscriptionComputes) {
  const auto cold_enc = model->encode_window(mel, kWindowFrames), cold_short = model->encode_window(mel, kFrames);
  const auto decode = [&](const std::vector<float>& enc, int frames) {
    Decoder dec(model->weights(), enc, frames / 2);
    const TokenId prompt[] = {*model->tokenizer().id_of("<|startoftranscript|>")};
    return dec.feed(prompt);
  };
  const auto cold_logits = decode(cold_short, kFrames);
  const auto awake = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  EXPECT_GT(model->warm_up(awake), 0u);
  EXPECT_EQ(model->encode_window(mel, kWindowFrames), cold_enc);
  std::atomic<bool> done = false;
  std::thread warming([&] {
    while (!done) model->warm_up(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
  });
  std::vector<float> short_enc, logits;
  for (int i = 0; i < 3; ++i) {
    short_enc = model->encode_window(mel, kFrames);
    logits = decode(short_enc, kFrames);
  }
  done = true;
  warming.join();
  EXPECT_EQ(short_enc, cold_short);
  EXPECT_EQ(logits, cold_logits);
}

// A warm-up keeps the pool's threads spinning until its deadline only while what it warmed
// for may still come: a transcription's start or a call that it will not come lets them sleep.
TEST_F(WhisperNetwork, AWarmUpsThreadsSleepAgainOnceItsTranscriptionStartsOrIsCalledOff) {
  if (Model::pool_threads().helpers == 0) GTEST_SKIP() << "a pool of one thread has nothing to keep awake";
  const std::vector<float> speech(8000, 0.1f);
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"called off", [] { Model::end_warm_up(); }},
      {"transcription", [&] { ASSERT_TRUE(model->transcribe(speech, kSampleRate)); }},
  };
  const auto all_asleep = [] { return Model::pool_threads().asleep == Model::pool_threads().helpers; };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    model->warm_up(std::chrono::steady_clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(corvane::testing::eventually([] { return Model::pool_threads().asleep == 0; }));
    end();
    EXPECT_TRUE(corvane::testing::eventually(all_asleep));
    Model::end_warm_up();  // whatever the outcome, the later tests' pool is not kept spinning
  }
}

// Warm-ups and their ends from several threads at once, beside transcriptions that end them
// too: each transcript is as alone, and once the last is called off no thread is left spinning.
TEST_F(WhisperNetwork, WarmUpsAndEndsFromManyThreadsLeaveTranscriptsAsTheyAreAndThePoolAsleep) {
  if (Model::pool_threads().helpers == 0) GTEST_SKIP() << "a pool of one thread has nothing to keep awake";
  std::vector<float> speech(8000);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = float(0.3 * std::sin(0.05 * i) * std::cos(0.0007 * i));
  const auto text = [&] {
    auto t = model->transcribe(speech, kSampleRate);
    std::string joined;
    for (const auto& s : t ? t->segments : std::vector<Segment>{}) joined += s.text + "|";
    return t ? joined : "error: " + t.error();
  };
  const std::string alone = text();
  ASSERT_EQ(alone.find("error: "), std::string::npos) << alone;
  std::atomic<bool> done = false;
  std::vector<std::thread> warming;
  for (int w = 0; w < 3; ++w)
    warming.emplace_back([&, w] {
      for (int i = 0; !done; ++i)
        if ((i + w) % 2) Model::end_warm_up();
        else model->warm_up(std::chrono::steady_clock::now() + std::chrono::hours(1));
    });
  std::string results[2];
  {
    std::thread a([&] {
      for (int i = 0; i < 3; ++i) results[0] += text();
    });
    for (int i = 0; i < 3; ++i) results[1] += text();
    a.join();
  }
  done = true;
  for (auto& t : warming) t.join();
  EXPECT_EQ(results[0], alone + alone + alone);
  EXPECT_EQ(results[1], alone + alone + alone);
  Model::end_warm_up();
  EXPECT_TRUE(corvane::testing::eventually([] { return Model::pool_threads().asleep == Model::pool_threads().helpers; }));
}

}  // namespace
}  // namespace corvane::whisper
