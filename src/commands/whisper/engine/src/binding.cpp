#include "whisper/network.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <utility>
#include <nlohmann/json.hpp>

#include "kernels.hpp"

namespace corvane::whisper {
namespace {

class Binder {
 public:
  Binder(const SafetensorsFile& f, Weights& w) : f_(f), w_(w) {}

  std::string error;

  const TensorView* find(const std::string& name) const {
    const TensorView* t = f_.find("model." + name);
    return t ? t : f_.find(name);
  }

  const float* get(const std::string& name, std::vector<std::size_t> shape) {
    if (!error.empty()) return nullptr;
    const TensorView* t = find(name);
    if (!t) {
      error = fmt::format("the weights file lacks tensor {}", name);
      return nullptr;
    }
    if (t->shape != shape) {
      error = fmt::format("tensor {} has shape [{}] where the configuration needs [{}]", name,
                          fmt::join(t->shape, ", "), fmt::join(shape, ", "));
      return nullptr;
    }
    return data(*t);
  }

  const float* data(const TensorView& t) {
    const std::size_t n = t.element_count();
    if (t.dtype == DType::F32 && reinterpret_cast<std::uintptr_t>(t.bytes.data()) % alignof(float) == 0)
      return reinterpret_cast<const float*>(t.bytes.data());
    auto buf = std::make_unique<float[]>(n);
    const std::byte* p = t.bytes.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (t.dtype == DType::F32) {
        std::memcpy(&buf[i], p + 4 * i, 4);
      } else {
        std::uint16_t h;
        std::memcpy(&h, p + 2 * i, 2);
        buf[i] = t.dtype == DType::F16 ? half_to_float(h) : bfloat16_to_float(h);
      }
    }
    w_.converted.push_back(std::move(buf));
    return w_.converted.back().get();
  }

  // The linear's weights laid out again in panels; a widened copy of the rows is let go.
  // Only where the CPU has AVX-512: there the engine's own kernels beat OpenBLAS's. With
  // AVX2 alone they match them on quiet cores but fall a fifth behind on cores shared with
  // other work, so the weights stay in rows for OpenBLAS. Weights the checkpoint (tensor
  // `weight`) stores in F16 stay in F16, the panels' widening giving their numbers exactly;
  // F32 ones stay F32 (halves would change them).
  void to_panels(Linear& l, const std::string& weight) {
    if (!error.empty() || !l.w || !has_avx512()) return;
    const std::size_t size = (std::size_t(l.out) + kPanelWidth - 1) / kPanelWidth * kPanelWidth * l.in;
    const TensorView* t = find(weight);
    const float* rows = l.w;
    if (t && t->dtype == DType::F16) {
      auto buf = std::make_unique<std::uint16_t[]>(size);  // zeros: the last panel's padding
      const std::byte* bytes = t->bytes.data();
      for (int o = 0; o < l.out; ++o)
        for (int i = 0; i < l.in; ++i)
          std::memcpy(&buf[panel_index(o, i, l.in)], bytes + 2 * (std::size_t(o) * l.in + i), 2);
      w_.converted16.push_back(std::move(buf));
      l.panels16 = w_.converted16.back().get();
      l.w = nullptr;
    } else {
      auto buf = std::make_unique<float[]>(size);  // zeros: the last panel's padding
      for (int o = 0; o < l.out; ++o)
        for (int i = 0; i < l.in; ++i) buf[panel_index(o, i, l.in)] = rows[std::size_t(o) * l.in + i];
      w_.converted.push_back(std::move(buf));
      l.w = w_.converted.back().get();
    }
    std::erase_if(w_.converted, [&](const auto& c) { return c.get() == rows; });
    l.panels = true;
  }

  // The tensor's F16 values (after get() has checked it and bound `widened`): the file's own
  // where it stores them so, else rounded once from the floats.
  const std::uint16_t* halves(const std::string& name, const float* widened) {
    const TensorView* t = find(name);
    if (!error.empty() || !t || !widened) return nullptr;
    if (t->dtype == DType::F16 && reinterpret_cast<std::uintptr_t>(t->bytes.data()) % alignof(std::uint16_t) == 0)
      return reinterpret_cast<const std::uint16_t*>(t->bytes.data());
    const std::size_t n = t->element_count();
    // A value past the largest half would become infinity: such a matrix stays in F32.
    if (std::any_of(widened, widened + n, [](float v) { return std::abs(v) > 65504.0f; })) return nullptr;
    auto buf = std::make_unique<std::uint16_t[]>(n);
    to_halves(widened, n, buf.get());
    w_.converted16.push_back(std::move(buf));
    return w_.converted16.back().get();
  }

  // Linears bound while this is set keep F16 values too.
  bool keep_halves = false;

  Linear linear(const std::string& name, int out, int in, bool bias = true) {
    Linear l{get(name + ".weight", {std::size_t(out), std::size_t(in)}), nullptr, out, in};
    if (bias) l.b = get(name + ".bias", {std::size_t(out)});
    if (keep_halves) l.w16 = halves(name + ".weight", l.w);
    return l;
  }
  Linear conv(const std::string& name, int out, int in) {
    Linear l{get(name + ".weight", {std::size_t(out), std::size_t(in), 3}), nullptr, out, in * 3};
    l.b = get(name + ".bias", {std::size_t(out)});
    to_panels(l, name + ".weight");
    return l;
  }
  Norm norm(const std::string& name, int d) {
    return {get(name + ".weight", {std::size_t(d)}), get(name + ".bias", {std::size_t(d)}), d};
  }
  Attention attention(const std::string& name, int d) {
    return {linear(name + ".q_proj", d, d), linear(name + ".k_proj", d, d, false), linear(name + ".v_proj", d, d),
            linear(name + ".out_proj", d, d)};
  }
  // Every product of the encoder's is of hundreds of rows, and so are the cross-attention's
  // keys and values of a window: their weights are held in panels. The decoder's other
  // products, of a few tokens a step, read their rows (in F16) as they go.
  EncoderLayer encoder_layer(const std::string& p, int d, int ffn) {
    EncoderLayer l{norm(p + "self_attn_layer_norm", d), attention(p + "self_attn", d), norm(p + "final_layer_norm", d),
                   linear(p + "fc1", ffn, d), linear(p + "fc2", d, ffn)};
    const std::pair<Linear*, const char*> each[] = {{&l.attn.q, "self_attn.q_proj"}, {&l.attn.k, "self_attn.k_proj"},
                                                    {&l.attn.v, "self_attn.v_proj"}, {&l.attn.o, "self_attn.out_proj"},
                                                    {&l.fc1, "fc1"},                 {&l.fc2, "fc2"}};
    for (const auto& [linear, name] : each) to_panels(*linear, p + name + ".weight");
    return l;
  }
  DecoderLayer decoder_layer(const std::string& p, int d, int ffn) {
    DecoderLayer l{norm(p + "self_attn_layer_norm", d), attention(p + "self_attn", d),
                   norm(p + "encoder_attn_layer_norm", d), attention(p + "encoder_attn", d),
                   norm(p + "final_layer_norm", d), linear(p + "fc1", ffn, d), linear(p + "fc2", d, ffn)};
    to_panels(l.cross.k, p + "encoder_attn.k_proj.weight");
    to_panels(l.cross.v, p + "encoder_attn.v_proj.weight");
    return l;
  }

 private:
  const SafetensorsFile& f_;
  Weights& w_;
};

}  // namespace

std::expected<Config, std::string> parse_config(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected("config.json is not a JSON object");
  Config c;
  struct Field {
    const char* key;
    int* slot;
    int lo, hi;
  };
  const Field fields[] = {
      {"d_model", &c.d_model, 1, 8192},
      {"encoder_layers", &c.encoder_layers, 1, 128},
      {"encoder_attention_heads", &c.encoder_heads, 1, 256},
      {"encoder_ffn_dim", &c.encoder_ffn, 1, 65536},
      {"decoder_layers", &c.decoder_layers, 1, 128},
      {"decoder_attention_heads", &c.decoder_heads, 1, 256},
      {"decoder_ffn_dim", &c.decoder_ffn, 1, 65536},
      {"num_mel_bins", &c.n_mels, 1, 512},
      {"vocab_size", &c.vocab_size, 1, 1 << 20},
      {"max_source_positions", &c.max_source_positions, 1, 1 << 16},
      {"max_target_positions", &c.max_target_positions, 1, 1 << 16},
  };
  for (const auto& f : fields) {
    auto it = j.find(f.key);
    if (it == j.end() || !it->is_number_integer())
      return std::unexpected(fmt::format("config.json lacks the whole number {}", f.key));
    auto v = it->get<std::int64_t>();
    if (v < f.lo || v > f.hi) return std::unexpected(fmt::format("config.json {} = {} is out of range", f.key, v));
    *f.slot = int(v);
  }
  if (c.d_model % c.encoder_heads || c.d_model % c.decoder_heads)
    return std::unexpected("config.json: d_model is not a multiple of the attention heads");
  return c;
}

std::expected<std::shared_ptr<const Weights>, std::string> bind_weights(std::shared_ptr<const SafetensorsFile> file,
                                                                        const Config& c) {
  auto w = std::make_shared<Weights>();
  w->config = c;
  w->file = file;
  Binder b(*file, *w);
  const int d = c.d_model;
  w->conv1 = b.conv("encoder.conv1", d, c.n_mels);
  w->conv2 = b.conv("encoder.conv2", d, d);
  w->encoder_positions = b.get("encoder.embed_positions.weight", {std::size_t(c.max_source_positions), std::size_t(d)});
  for (int i = 0; i < c.encoder_layers; ++i) {
    w->encoder.push_back(b.encoder_layer(fmt::format("encoder.layers.{}.", i), d, c.encoder_ffn));
  }
  w->encoder_norm = b.norm("encoder.layer_norm", d);
  w->token_embedding = b.get("decoder.embed_tokens.weight", {std::size_t(c.vocab_size), std::size_t(d)});
  w->decoder_positions = b.get("decoder.embed_positions.weight", {std::size_t(c.max_target_positions), std::size_t(d)});
  b.keep_halves = true;
  for (int i = 0; i < c.decoder_layers; ++i) {
    w->decoder.push_back(b.decoder_layer(fmt::format("decoder.layers.{}.", i), d, c.decoder_ffn));
  }
  b.keep_halves = false;
  w->decoder_norm = b.norm("decoder.layer_norm", d);
  // The output projection is tied to the token embedding; a checkpoint may still store it.
  w->output_projection = w->token_embedding;
  const char* projection = "decoder.embed_tokens.weight";
  if (file->find("proj_out.weight")) {
    projection = "proj_out.weight";
    w->output_projection = b.get(projection, {std::size_t(c.vocab_size), std::size_t(d)});
  }
  w->output_projection16 = b.halves(projection, w->output_projection);
  if (!b.error.empty()) return std::unexpected(b.error);
  return std::shared_ptr<const Weights>(std::move(w));
}

}  // namespace corvane::whisper
