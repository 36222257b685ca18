/*
 * Builds synthetic Whisper checkpoints on disk from a CheckpointPlan. write_checkpoint writes the
 * JSON files first, then the safetensors header, then the tensor data one tensor at a time.
 * tensor_layout fixes both the header's offsets and the order of the data, so the two passes must
 * walk the same list. In a Vocabulary the index into `texts` is the token id, and `special` runs
 * parallel to it. Bad input to the vocabulary helpers and failed writes are reported by
 * exceptions.
 */
#include "whisper/checkpoint_writer.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <algorithm>

namespace corvane::whisper::testing {
namespace {

// Keeps the upper 16 bits, rounding to nearest with ties to even. The lowest kept bit decides a
// tie: 0x3F808000 stays at 0x3F80, while 0x3F818000 goes up to 0x3F82.
std::uint16_t float_to_bfloat16(float f) {
  std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  return std::uint16_t((x + 0x7fffu + ((x >> 16) & 1)) >> 16);
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

// The values follow the field order of Dims, so moving a field there changes their meaning here
// without a compile error.
Dims base_en_dims() { return {512, 6, 8, 2048, 6, 8, 2048, 80, 1500, 448}; }
Dims distil_medium_en_dims() { return {1024, 24, 16, 4096, 2, 16, 4096, 80, 1500, 448}; }

// The lowest id wins when a text occurs twice: a word "a" resolves to the byte token of "a", since
// the byte tokens come first.
int Vocabulary::id(std::string_view text) const {
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return int(i);
  throw std::invalid_argument(fmt::format("no token {}", text));
}

std::string byte_level(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // These bytes are U+0120 in UTF-8, the same spelling make_vocabulary gives byte 32, so words
    // and byte tokens agree.
    if (c == ' ') out += "\xC4\xA0";
    else if (c >= '!' && c <= '~') out += char(c);
    else throw std::invalid_argument("byte_level covers printable ASCII only");
  }
  return out;
}

Vocabulary make_vocabulary(const std::vector<std::string>& words, const std::vector<std::string>& languages,
                           int pad_to) {
  Vocabulary v;
  // The byte alphabet of byte-level BPE: printable bytes as themselves, the rest shifted above 255.
  int extra = 0;
  for (int b = 0; b < 256; ++b) {
    bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    // Bytes 0 to 32 are the first ones shifted, so a space becomes 256 + 32 = U+0120. With 68
    // shifted bytes the highest code point is U+0143, which two UTF-8 bytes can hold.
    char32_t cp = printable ? char32_t(b) : char32_t(256 + extra++);
    std::string s;
    if (cp < 0x80) s += char(cp);
    else s += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    v.texts.push_back(s);
  }
  for (auto& w : words) v.texts.push_back(byte_level(w));
  // The number in a filler's name is its id. A `pad_to` at or below the present size adds nothing.
  for (int i = v.size(); i < pad_to; ++i) v.texts.push_back(fmt::format("filler{}", i));
  // Marks everything so far as ordinary text; from here on both vectors must grow together.
  v.special.assign(v.texts.size(), false);
  std::vector<std::string> specials{"<|endoftext|>", "<|startoftranscript|>"};
  for (auto& l : languages) specials.push_back("<|" + l + "|>");
  for (auto s : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                 languages.empty() ? "<|nocaptions|>" : "<|nospeech|>", "<|notimestamps|>"})
    specials.push_back(s);
  for (auto& s : specials) {
    v.texts.push_back(s);
    v.special.push_back(true);
  }
  return v;
}

Vocabulary english_vocabulary_of_real_size(const std::vector<std::string>& words) {
  // Padding to 50256 puts end-of-text at that id, provided the bytes and words take up no more
  // than that.
  Vocabulary v = make_vocabulary(words, {}, 50256);
  while (v.size() < 51864) {
    // Times step by 0.02 s from id 50363 ("<|0.00|>") to the last id, 51863: 1500 * 0.02 =
    // "<|30.00|>".
    v.texts.push_back(fmt::format("<|{:.2f}|>", (v.size() - 50363) * 0.02));
    // Not special, so write_checkpoint lists timestamps in the model's vocabulary and not among
    // the added tokens.
    v.special.push_back(false);
  }
  return v;
}

std::vector<std::pair<std::string, std::vector<std::size_t>>> tensor_layout(const Dims& m, int vocab) {
  using S = std::vector<std::size_t>;
  const std::size_t d = m.d_model;
  std::vector<std::pair<std::string, S>> t;
  // Weights are stored as {out, in}; fill_random counts on the output size coming first when it
  // works out the fan-in.
  auto lin = [&](const std::string& n, std::size_t out, std::size_t in, bool bias = true) {
    t.emplace_back(n + ".weight", S{out, in});
    if (bias) t.emplace_back(n + ".bias", S{out});
  };
  auto norm = [&](const std::string& n) {
    t.emplace_back(n + ".weight", S{d});
    t.emplace_back(n + ".bias", S{d});
  };
  auto attn = [&](const std::string& n) {
    // The key projection is the only linear layer here without a bias.
    lin(n + ".k_proj", d, d, false);
    lin(n + ".v_proj", d, d);
    lin(n + ".q_proj", d, d);
    lin(n + ".out_proj", d, d);
  };
  // `p` already ends in a dot, unlike the names given to the other helpers.
  auto mlp = [&](const std::string& p, int ffn) {
    lin(p + "fc1", ffn, d);
    lin(p + "fc2", d, ffn);
    norm(p + "final_layer_norm");
  };
  // Convolution weights are {out, in, kernel width}. The first one takes the mel bins as its input
  // channels.
  t.emplace_back("model.encoder.conv1.weight", S{d, std::size_t(m.n_mels), 3});
  t.emplace_back("model.encoder.conv1.bias", S{d});
  t.emplace_back("model.encoder.conv2.weight", S{d, d, 3});
  t.emplace_back("model.encoder.conv2.bias", S{d});
  t.emplace_back("model.encoder.embed_positions.weight", S{std::size_t(m.max_source_positions), d});
  for (int i = 0; i < m.encoder_layers; ++i) {
    auto p = fmt::format("model.encoder.layers.{}.", i);
    attn(p + "self_attn");
    norm(p + "self_attn_layer_norm");
    mlp(p, m.encoder_ffn);
  }
  norm("model.encoder.layer_norm");
  // The token embedding is the only tensor sized by the vocabulary; no separate output projection
  // is listed.
  t.emplace_back("model.decoder.embed_tokens.weight", S{std::size_t(vocab), d});
  t.emplace_back("model.decoder.embed_positions.weight", S{std::size_t(m.max_target_positions), d});
  for (int i = 0; i < m.decoder_layers; ++i) {
    auto p = fmt::format("model.decoder.layers.{}.", i);
    attn(p + "self_attn");
    norm(p + "self_attn_layer_norm");
    attn(p + "encoder_attn");
    norm(p + "encoder_attn_layer_norm");
    mlp(p, m.decoder_ffn);
  }
  norm("model.decoder.layer_norm");
  return t;
}

// The name is hashed into the seed, so each tensor gets its own sequence whatever the order of the
// calls. The state is forced odd because xorshift would stay at zero forever.
void fill_random(const std::string& name, const std::vector<std::size_t>& shape, std::span<float> v,
                 std::uint64_t seed) {
  // Has to be tested before "embed" and the fan-in case, and covers both the weights and the
  // biases of the norms.
  const bool is_norm = name.find("norm") != std::string::npos;
  float scale;
  if (is_norm || name.ends_with(".bias")) scale = 0.05f;
  else if (name.find("embed") != std::string::npos) scale = 0.5f;
  else {
    std::size_t fan_in = 1;
    // Everything after the first dimension feeds one output: {16, 80, 3} has a fan-in of 240 and a
    // scale of about 0.065.
    for (std::size_t i = 1; i < shape.size(); ++i) fan_in *= shape[i];
    scale = 1.0f / std::sqrt(float(fan_in));
  }
  // xorshift: fast enough for the hundreds of millions of values of the benchmark's checkpoints.
  std::uint64_t s = std::mt19937_64(seed ^ std::hash<std::string>{}(name))() | 1;
  for (auto& x : v) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    float u = float(s >> 40) / float(1 << 24) * 2.0f - 1.0f;  // uniform in [-1, 1): variance 1/3
    // The factor is the square root of 3, which turns the variance of 1/3 into 1, so `scale` is
    // the standard deviation.
    x = u * scale * 1.7320508f;
  }
  if (is_norm && name.ends_with(".weight"))
    for (auto& x : v) x += 1.0f;
}

nlohmann::json generation_config(const Vocabulary& v) {
  nlohmann::json g;
  bool multi = false;
  nlohmann::json langs = nlohmann::json::object();
  for (int i = 0; i < v.size(); ++i) {
    const auto& t = v.texts[i];
    // Seven characters leave room for at most three lower-case letters, so "<|en|>" passes and
    // "<|translate|>" does not. A language with a longer name would not be recognised.
    bool lang = v.special[i] && t.starts_with("<|") && t.ends_with("|>") && t.size() <= 7 &&
                std::all_of(t.begin() + 2, t.end() - 2, [](char c) { return c >= 'a' && c <= 'z'; });
    if (lang) {
      langs[t] = i;
      multi = true;
    }
  }
  g["is_multilingual"] = multi;
  if (multi) {
    g["lang_to_id"] = langs;
    g["task_to_id"] = {{"transcribe", v.id("<|transcribe|>")}, {"translate", v.id("<|translate|>")}};
  }
  g["no_timestamps_token_id"] = v.id("<|notimestamps|>");
  // Names the lone space (the byte token with id 32) and end-of-text as tokens to suppress at the
  // start of the output.
  g["begin_suppress_tokens"] = {v.id("\xC4\xA0"), v.id("<|endoftext|>")};
  g["suppress_tokens"] = nlohmann::json::array();
  return g;
}

// Writes the header's length as 8 little-endian bytes, then the header and the data as given.
// Nothing checks that they agree, which is what lets a test make a damaged file.
void write_raw_safetensors(const std::filesystem::path& path, const std::string& header,
                           std::span<const std::byte> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::uint64_t n = header.size();
  unsigned char len[8];
  for (int i = 0; i < 8; ++i) len[i] = (n >> (8 * i)) & 0xff;
  out.write(reinterpret_cast<const char*>(len), 8);
  out << header;
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_checkpoint(const std::filesystem::path& dir, const CheckpointPlan& plan) {
  std::filesystem::create_directories(dir);
  const Dims& m = plan.dims;
  const int vocab = plan.vocab.size();
  nlohmann::json config = {
      {"model_type", "whisper"},
      {"d_model", m.d_model},
      {"encoder_layers", m.encoder_layers},
      {"encoder_attention_heads", m.encoder_heads},
      {"encoder_ffn_dim", m.encoder_ffn},
      {"decoder_layers", m.decoder_layers},
      {"decoder_attention_heads", m.decoder_heads},
      {"decoder_ffn_dim", m.decoder_ffn},
      {"num_mel_bins", m.n_mels},
      {"vocab_size", vocab},
      {"max_source_positions", m.max_source_positions},
      {"max_target_positions", m.max_target_positions},
  };
  write_text(dir / "config.json", config.dump(2));
  // A null plan writes no file, but one already in the folder stays there.
  if (!plan.generation.is_null()) write_text(dir / "generation_config.json", plan.generation.dump(2));

  nlohmann::json tok = {{"version", "1.0"}, {"model", {{"type", "BPE"}, {"vocab", nlohmann::json::object()}}}};
  tok["added_tokens"] = nlohmann::json::array();
  for (int i = 0; i < vocab; ++i) {
    // Each id goes to exactly one of the two places: special tokens to the added list, the rest to
    // the BPE vocabulary.
    if (plan.vocab.special[i])
      tok["added_tokens"].push_back({{"id", i}, {"content", plan.vocab.texts[i]}, {"special", true}});
    else
      tok["model"]["vocab"][plan.vocab.texts[i]] = i;
  }
  tok["decoder"] = {{"type", "ByteLevel"}};
  write_text(dir / "tokenizer.json", tok.dump());

  const auto layout = tensor_layout(m, vocab);
  const std::size_t elem = plan.dtype == DType::F32 ? 4 : 2;
  const char* dname = plan.dtype == DType::F32 ? "F32" : plan.dtype == DType::F16 ? "F16" : "BF16";
  // Ordered, so the header lists the tensors in file order; a plain json object would sort them by
  // name.
  nlohmann::ordered_json header;
  header["__metadata__"] = {{"format", "pt"}};
  std::size_t offset = 0;
  for (auto& [name, shape] : layout) {
    std::size_t n = 1;
    for (auto s : shape) n *= s;
    // Offsets count from the start of the data block and the end is exclusive. With d_model 16, 80
    // mel bins and F32, the first weight has 3840 values and takes [0, 15360]; its bias follows at
    // [15360, 15424].
    header[name] = {{"dtype", dname}, {"shape", shape}, {"data_offsets", {offset, offset + n * elem}}};
    offset += n * elem;
  }
  std::string text = header.dump();
  while ((text.size() + 8) % 8) text += ' ';  // keeps the data aligned, as the reference writer does
  const auto path = dir / "model.safetensors";
  // Creates the file with the header alone. The tensors are appended below, so only one of them is
  // in memory at a time.
  write_raw_safetensors(path, text, {});
  std::ofstream app(path, std::ios::binary | std::ios::app);
  std::vector<float> values;
  std::vector<std::uint16_t> halves;
  for (auto& [name, shape] : layout) {
    std::size_t n = 1;
    for (auto s : shape) n *= s;
    // Cleared for every tensor, so a fill that leaves one untouched gives zeros and not the
    // previous tensor's values.
    values.assign(n, 0.0f);
    if (plan.fill) plan.fill(name, shape, values);
    else fill_random(name, shape, values, plan.seed);
    if (plan.dtype == DType::F32) {
      app.write(reinterpret_cast<const char*>(values.data()), std::streamsize(n * 4));
    } else {
      halves.resize(n);
      for (std::size_t i = 0; i < n; ++i)
        halves[i] = plan.dtype == DType::F16 ? float_to_half(values[i]) : float_to_bfloat16(values[i]);
      app.write(reinterpret_cast<const char*>(halves.data()), std::streamsize(n * 2));
    }
  }
  // A failed write leaves the stream in a failed state, so this one check also covers the earlier
  // tensors.
  if (!app) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace corvane::whisper::testing
