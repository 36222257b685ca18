#pragma once
// The Whisper network on the CPU: configuration, weights bound to a safetensors
// file, the encoder and the decoder with its key/value caches.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "whisper/safetensors.hpp"
#include "whisper/tokenizer.hpp"

namespace corvane::whisper {

struct Config {
  int d_model = 0;
  int encoder_layers = 0, encoder_heads = 0, encoder_ffn = 0;
  int decoder_layers = 0, decoder_heads = 0, decoder_ffn = 0;
  int n_mels = 0;
  int vocab_size = 0;
  int max_source_positions = 0, max_target_positions = 0;
};

// The dimensions of config.json, each checked for a sane range.
std::expected<Config, std::string> parse_config(const nlohmann::json& j);

// Weights held in panels of kPanelWidth outputs, [out / kPanelWidth][in][kPanelWidth], the last
// panel padded with zeros: the layout the products' inner loop reads, laid out once at load
// so no product copies its weights again.
constexpr int kPanelWidth = 16;
inline std::size_t panel_index(int o, int i, int in) {
  return (std::size_t(o / kPanelWidth) * in + i) * kPanelWidth + o % kPanelWidth;
}

struct Linear {
  const float* w = nullptr;  // [out][in], or in panels (see `panels`), or none (`panels16`)
  const float* b = nullptr;  // [out] or none
  int out = 0, in = 0;
  // The same weights in F16 (the decoder's only): the checkpoint's own where it stores them
  // so, else rounded once at load. A one-token step is bound by reading the weights, and
  // these are half the bytes of F32 ones.
  const std::uint16_t* w16 = nullptr;
  // Whether the weights are held in panels (w or panels16): the encoder's and the cross-attention's keys and values, on
  // a CPU with AVX-512 (the kernels at load; not one held to 256-bit ones then).
  bool panels = false;
  // The panels in F16 (w then none), where the checkpoint stores the weights so: the same
  // numbers, widened exactly as a tile reads them, in half the bytes, so a tile's pair of
  // panels over a 512 depth stays in L1.
  const std::uint16_t* panels16 = nullptr;
};

// Weight (o, i) of a linear in whichever layout it is held.
inline float weight_at(const Linear& l, int o, int i) {
  if (l.panels16) return half_to_float(l.panels16[panel_index(o, i, l.in)]);
  return l.w[l.panels ? panel_index(o, i, l.in) : std::size_t(o) * l.in + i];
}
struct Norm {
  const float* g = nullptr;
  const float* b = nullptr;
  int d = 0;
};
struct Attention {
  Linear q, k, v, o;
};
struct EncoderLayer {
  Norm attn_norm;
  Attention attn;
  Norm mlp_norm;
  Linear fc1, fc2;
};
struct DecoderLayer {
  Norm self_norm;
  Attention self;
  Norm cross_norm;
  Attention cross;
  Norm mlp_norm;
  Linear fc1, fc2;
};

// Buffers of one run, each kept from layer to layer and, through the model's pool, from run
// to run: a fresh one of megabytes would be mapped and its pages faulted in each time (a
// twentieth of a window's encoder).
class RunBuffers {
 public:
  enum Slot { q, k, v, o, h, mid, out, conv_columns, conv1, conv2, normed, block_out, slots };
  // At least n floats, holding whatever they held.
  float* get(Slot slot, std::size_t n);

 private:
  struct Buffer {
    std::unique_ptr<float[]> data;
    std::size_t size = 0;
  };

 public:
  // A parallel task's scratch of at least n floats, its own until it ends; then kept for the
  // next task or run on whatever thread, so the buffers kept are as many as were held at once,
  // not one for every thread that ever ran a task.
  class TaskScratch {
   public:
    TaskScratch(const TaskScratch&) = delete;
    TaskScratch& operator=(const TaskScratch&) = delete;
    ~TaskScratch();
    float* data() const { return buffer_.data.get(); }

   private:
    friend class RunBuffers;
    TaskScratch(RunBuffers& owner, Buffer buffer) : owner_(owner), buffer_(std::move(buffer)) {}
    RunBuffers& owner_;
    Buffer buffer_;
  };
  TaskScratch task_scratch(std::size_t n);
  // The bytes of its buffers and of the idle tasks' scratch.
  std::size_t kept_bytes();

 private:
  Buffer buffers_[slots];
  std::mutex idle_mutex_;
  std::vector<Buffer> idle_scratch_;  // the last let go at the back
};

// The idle buffers of a model's runs: one set for each run at the same time, at most.
class RunBufferPool {
 public:
  std::unique_ptr<RunBuffers> take();
  void give(std::unique_ptr<RunBuffers> buffers) noexcept;
  // What the idle sets hold: how many, and their bytes.
  struct Kept {
    std::size_t sets = 0, bytes = 0;
  };
  Kept kept();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<RunBuffers>> idle_;
};

struct Weights {
  Config config;
  Linear conv1, conv2;        // weights [d][in][3] seen as [d][in * 3]
  const float* encoder_positions = nullptr;  // [max_source_positions][d]
  std::vector<EncoderLayer> encoder;
  Norm encoder_norm;
  const float* token_embedding = nullptr;    // [vocab][d]
  const float* decoder_positions = nullptr;  // [max_target_positions][d]
  std::vector<DecoderLayer> decoder;
  Norm decoder_norm;
  const float* output_projection = nullptr;  // [vocab][d]; the token embedding when tied
  const std::uint16_t* output_projection16 = nullptr;  // its F16 values, as Linear::w16

  // What the pointers point into: the mapped file and converted copies.
  std::shared_ptr<const SafetensorsFile> file;
  std::vector<std::unique_ptr<float[]>> converted;
  std::vector<std::unique_ptr<std::uint16_t[]>> converted16;
  // Released with the model, as the weights are.
  mutable RunBufferPool run_buffers;
};

// Binds every tensor of the checkpoint, checking names, shapes and dtypes.
// F32 tensors are used in place; F16 and BF16 ones are widened once, but for the panels of an F16
// checkpoint's encoder and cross-attention keys and values, which stay F16 (see `Linear::panels16`).
std::expected<std::shared_ptr<const Weights>, std::string> bind_weights(std::shared_ptr<const SafetensorsFile> file,
                                                                        const Config& config);

// Where one encoder run spent its time (benchmarks): wall seconds, CPU seconds of the whole
// process (all the pool's threads; other load on the cores does not count) and floating-point
// operations (a multiply-add counts two) per kind of layer.
struct EncoderProfile {
  enum Kind {
    conv1, conv2, projections, mlp, attention_scores, softmax, attention_values, attention, layer_norm, gelu, other,
    kinds
  };
  // attention: the three steps before it in one block, where the kernels do them so.
  static constexpr const char* names[kinds] = {"conv1", "conv2", "projections", "mlp", "attention_scores", "softmax",
                                               "attention_values", "attention", "layer_norm", "gelu", "other"};
  double seconds[kinds] = {};
  double cpu_seconds[kinds] = {};
  double flops[kinds] = {};
};

// The name of the kernels OpenBLAS runs ("Haswell", "SkylakeX", ...): its own choice for
// this CPU unless OPENBLAS_CORETYPE named another.
std::string blas_core_name();

// Takes the portable kernels even where the CPU has AVX2, FMA and F16C (tests of both roads).
void use_portable_kernels(bool portable);
// Holds the engine's own kernels to 256-bit registers where the CPU also has 512-bit ones
// (tests of both, and timing a machine without them). A model loaded while they are held
// keeps its weights in rows for OpenBLAS, as on a CPU without AVX-512.
void use_256_bit_kernels(bool narrow);

// Computes each run of a convolution's columns whose inputs are the same bits (a short
// input's silence up to the window's end) once and copies it, where the encoder's weights are
// in panels (the default); off, every column alike (tests and benches of both: the same numbers).
void compute_repeated_columns_once(bool once);

// Encoder over the first `frames` columns of a [n_mels][row_stride] mel window.
// `frames` must be even and at most 2 * max_source_positions. Result: [frames / 2][d].
// With `profile`, each kind of layer's time and work is added to it.
std::vector<float> encode(const Weights& w, std::span<const float> mel, int row_stride, int frames,
                          EncoderProfile* profile = nullptr);

// Decoder for one window: cross-attention keys and values are computed once from the
// encoder output; self-attention keys and values are cached across calls. Both are held in
// F16 (products accumulate in F32), as are the decoder's weights.
class Decoder {
 public:
  Decoder(const Weights& w, std::span<const float> encoder_out, int encoder_frames);
  ~Decoder();

  // What a step picks among its last position's logits as the output projection gives them:
  // the largest logit of a token neither `banned` ([vocab], or none) nor in `also_banned` (the first
  // on a tie; never a NaN), and its log-probability among those; token -1 when every token is
  // banned or has a logit of NaN or -inf.
  struct Pick {
    const std::vector<bool>* banned = nullptr;
    std::span<const TokenId> also_banned;
    TokenId token = -1;
    float logprob = 0;
    // With `total_at` one of the fed positions, also the log of the sum of exp over that
    // position's logits, none banned: a token's probability there is exp(logit - log_total).
    int total_at = -1;
    double log_total = 0;
  };
  // Feeds tokens after those already fed; logits [tokens.size()][vocab] of every new position,
  // kept by the decoder until the next feed. With `pick`, its token and log-probability too.
  const std::vector<float>& feed(std::span<const TokenId> tokens, Pick* pick = nullptr);
  int length() const { return length_; }
  void reset() { length_ = 0; }
  // The calls of feed so far (steps of the decoder).
  int steps() const { return steps_; }

 private:
  const Weights& w_;
  int context_;
  int length_ = 0;
  int steps_ = 0;
  // A layer's keys and values in F16: the cross-attention's a head at a time
  // ([heads][context][head width]), the self-attention's a position at a time.
  // Neither is zeroed (megabytes a decoder, on the caller's thread alone): the products write
  // every cross-attention value, and a step each self-attention position before it reads it.
  std::vector<std::unique_ptr<std::uint16_t[]>> cross_k_, cross_v_;
  std::vector<std::unique_ptr<std::uint16_t[]>> self_k_, self_v_;
  // A step from the embeddings x [tokens][d]: in stages that the pool's threads share, or
  // product by product (OpenBLAS's for many tokens, F32 weights where halves cannot hold them).
  void feed_in_stages(std::vector<float>& x, Pick* pick);
  void feed_by_products(std::span<const TokenId> tokens, std::vector<float>& x);
  // A step's buffers and scratch, kept from step to step, and the last step's logits.
  struct Step;
  std::unique_ptr<Step> step_;
  std::vector<float> logits_;
  bool fused_ = false;  // every matrix in F16: a step is one job of the pool
};

}  // namespace corvane::whisper
