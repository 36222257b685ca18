/*
 * Builds Whisper checkpoints whose decoder output is known in advance, and the temporary folders
 * and audio that go with them. write_programmed turns a Program into a CheckpointPlan: it picks
 * target tokens for decoder positions, gives each distinct token its own orthogonal direction and
 * installs a fill callback that writes those directions into the weights. write_random takes the
 * same road to write_checkpoint without programming any output. wav_bytes and tone share no state
 * with the checkpoint writers.
 */
#include "whisper/programmed_checkpoint.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <random>

#include "fw/platform/this_process.hpp"
#include "whisper/engine.hpp"

namespace corvane::whisper::testing {
namespace {

// Row r of the d x d Sylvester Hadamard matrix (d a power of two), scaled to unit length.
std::vector<float> hadamard_row(int r, int d) {
  std::vector<float> v(d);
  const float scale = 1.0f / std::sqrt(float(d));
  // The sign is the parity of the bits r and c share. For d = 4 and r = 1 the row is +, -, +, -
  // times 0.5.
  for (int c = 0; c < d; ++c) v[c] = (__builtin_popcount(r & c) % 2 ? -1.0f : 1.0f) * scale;
  return v;
}

}  // namespace

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // The process id separates concurrent test processes and the counter separates folders within
  // one process. A folder left behind by an earlier process with the same id is removed before
  // use.
  path = std::filesystem::temp_directory_path() / fmt::format("whisper-test-{}-{}", fw::platform::this_process_id(), counter++);
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}
TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

void write_programmed(const std::filesystem::path& folder, const std::string& repo_id, const Program& p) {
  CheckpointPlan plan;
  if (p.dims) {
    plan.dims = *p.dims;
  } else {
    plan.dims = Dims{};
    plan.dims.max_target_positions = p.max_target_positions;
  }
  const int d = plan.dims.d_model;
  // The rows of hadamard_row are orthogonal only for a power of two: 64 passes, while 384 & 383
  // leaves 256 and is refused.
  if (d < 2 || (d & (d - 1)) != 0) throw std::invalid_argument("d_model must be a power of two");
  const int positions = plan.dims.max_target_positions;
  if (p.real_vocabulary_size) {
    if (!p.languages.empty()) throw std::invalid_argument("the real vocabulary size is English only here");
    plan.vocab = english_vocabulary_of_real_size(p.words);
  } else {
    plan.vocab = make_vocabulary(p.words, p.languages);
  }
  plan.generation = generation_config(plan.vocab);
  plan.dtype = p.dtype;

  // Slots 1..d-1 of the Hadamard matrix for the tokens that some position outputs.
  std::map<int, int> slot;
  // Special tokens are looked up as written, other text in its byte-level form. A token used at
  // several positions keeps its first slot.
  auto slot_of = [&](const std::string& text) {
    int id = plan.vocab.id(text.starts_with("<|") ? text : byte_level(text));
    if (!slot.contains(id)) {
      // Row 0 is constant, so layer normalisation would subtract it away entirely. That leaves d -
      // 1 usable rows, or three tokens for d = 4.
      if (int(slot.size()) == d - 1) throw std::invalid_argument(fmt::format("too many output tokens for d = {}", d));
      // The right side of an assignment is evaluated first, so size() does not yet count the new
      // entry and the first token gets slot 1.
      slot[id] = int(slot.size()) + 1;
    }
    return id;
  };
  // A position without a value is unprogrammed and gets an all-zero position row below. An entry
  // of p.at beyond the last position throws through target.at.
  std::vector<std::optional<int>> target(positions);
  for (auto& [pos, text] : p.at)
    if (!text.empty()) target.at(pos) = slot_of(text);
  // The rest texts repeat to the last position and replace what p.at set there. With rest_from 4
  // and two texts, positions 4, 5 and 6 get the first, second and first.
  if (p.rest_from >= 0)
    for (int pos = p.rest_from; pos < positions; ++pos)
      target[pos] = slot_of(p.rest[(pos - p.rest_from) % p.rest.size()]);

  // The callback borrows slot, target and other locals, so write_checkpoint has to run before this
  // function returns. Tensors not named below keep their random fill.
  plan.fill = [&](const std::string& name, const std::vector<std::size_t>& shape, std::span<float> v) {
    fill_random(name, shape, v, 3);
    if (name == "model.decoder.embed_tokens.weight") {
      std::mt19937 rng(11);
      // Tokens without a slot get near-zero rows, so their scores stay far below those of the
      // slotted tokens.
      std::normal_distribution<float> nd(0.0f, 1e-4f / 4);
      for (auto& x : v) x = nd(rng);
      for (auto& [id, s] : slot) std::ranges::copy(hadamard_row(s, d), v.begin() + std::size_t(id) * d);
    } else if (name == "model.decoder.embed_positions.weight") {
      std::ranges::fill(v, 0.0f);
      for (int pos = 0; pos < positions; ++pos)
        if (target[pos]) {
          auto row = hadamard_row(slot.at(*target[pos]), d);
          // The factor 10 lets the position outweigh the unit-length embedding of the input token.
          // With d = 64 and the norm weight of 5, the target scores about 40 and a different
          // slotted input token about 4.
          for (int j = 0; j < d; ++j) v[std::size_t(pos) * d + j] = 10.0f * row[j];
        }
    } else if (name == "model.decoder.layer_norm.weight") {
      std::ranges::fill(v, 5.0f);
    } else if (name == "model.decoder.layer_norm.bias") {
      std::ranges::fill(v, 0.0f);
    } else if (name.starts_with("model.decoder.layers.") &&
               (name.find("out_proj") != std::string::npos || name.find("fc2") != std::string::npos)) {
      std::ranges::fill(v, 0.0f);  // nothing is added to the residual stream
    }
  };
  auto dir = model_revision_folder(folder, repo_id);
  write_checkpoint(dir.value(), plan);
}

Program hello_world_program() {
  return Program{.words = {" hello", " world"},
                 .at = {{0, " world"}, {1, " hello"}, {2, " world"}, {3, "<|endoftext|>"}}};
}

std::string wav_bytes(const std::vector<float>& interleaved, std::uint32_t rate, std::uint16_t channels,
                      std::uint16_t bits, std::uint16_t format_tag, bool extensible) {
  std::string data;
  for (float v : interleaved) {
    if (format_tag == 3) {
      char b[4];
      std::memcpy(b, &v, 4);
      data.append(b, 4);
    } else if (bits == 8) {
      // Eight-bit samples are unsigned around 128: -1.0, 0.0 and 1.0 become 1, 128 and 255.
      data += char(std::clamp(int(std::lround(v * 127.0f)) + 128, 0, 255));
    } else {
      // For 16 bits the scale is 32767, so -1.0 becomes -32767 and the lowest value, -32768, is
      // not produced.
      const double scale = double((1LL << (bits - 1)) - 1);
      long long x = std::llround(std::clamp(double(v), -1.0, 1.0) * scale);
      for (int i = 0; i < bits / 8; ++i) data += char((x >> (8 * i)) & 0xFF);
    }
  }
  auto le = [](std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  std::string fmt;
  le(fmt, extensible ? 0xFFFE : format_tag, 2);
  le(fmt, channels, 2);
  le(fmt, rate, 4);
  le(fmt, std::uint64_t(rate) * channels * (bits / 8), 4);
  le(fmt, channels * (bits / 8), 2);
  le(fmt, bits, 2);
  if (extensible) {
    le(fmt, 22, 2);
    le(fmt, bits, 2);
    le(fmt, 0, 4);
    // The sub-format GUID: the format tag, then the standard tail.
    le(fmt, format_tag, 2);
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(tail), 14);
  }
  std::string out = "RIFF";
  // The RIFF size leaves out its own eight-byte header. A 16-byte format chunk and 4 data bytes
  // give 4 + 24 + 12 = 40 in a 48-byte file.
  le(out, 4 + 8 + fmt.size() + 8 + data.size(), 4);
  out += "WAVEfmt ";
  le(out, fmt.size(), 4);
  out += fmt;
  out += "data";
  le(out, data.size(), 4);
  out += data;
  return out;
}

std::vector<float> tone(double seconds, std::uint32_t rate) {
  std::vector<float> v(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(i) / rate));
  return v;
}

void write_random(const std::filesystem::path& folder, const std::string& repo_id, std::uint64_t seed, DType dtype,
                  const std::vector<std::string>& languages, std::optional<Dims> dims) {
  CheckpointPlan plan;
  plan.dims = dims.value_or(Dims{});
  plan.vocab = make_vocabulary({" hello", " world", " la"}, languages);
  plan.generation = generation_config(plan.vocab);
  plan.seed = seed;
  plan.dtype = dtype;
  write_checkpoint(model_revision_folder(folder, repo_id).value(), plan);
}

}  // namespace corvane::whisper::testing
