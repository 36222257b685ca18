/*
 * Writes small Whisper checkpoints whose decoder gives a planned token at each planned position,
 * whatever the audio. Each planned token gets its own Hadamard row as embedding, each position
 * gets ten times the row of its target, and the decoder layers add nothing to it. The target's row
 * therefore reaches the final layer norm and scores highest against the token embeddings.
 */
#include "programmed_checkpoint.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>
#include <random>
#include <unistd.h>

#include "whisper/engine.hpp"

namespace corvane::whisper::testing {
namespace {

// Serves both as the model width and as the Hadamard size, so at most 15 different tokens can be
// planned.
constexpr int kD = 16;

// Row r of the 16 x 16 Sylvester Hadamard matrix, scaled to unit length.
std::vector<float> hadamard_row(int r) {
  // The sign is the parity of the bits r and c share: in row 3, column 1 shares one bit and gives
  // -1/4, column 3 shares two and gives +1/4.
  std::vector<float> v(kD);
  for (int c = 0; c < kD; ++c) v[c] = (__builtin_popcount(r & c) % 2 ? -1.0f : 1.0f) / 4.0f;
  return v;
}

}  // namespace

TempFolder::TempFolder() {
  // The process id keeps parallel test processes apart, the atomic counter keeps folders within
  // one process apart.
  static std::atomic<int> counter{0};
  path = std::filesystem::temp_directory_path() / fmt::format("whisper-test-{}-{}", ::getpid(), counter++);
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}
TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path, ec);
}

void write_programmed(const std::filesystem::path& folder, const std::string& repo_id, const Program& p) {
  CheckpointPlan plan;
  plan.dims = Dims{};
  plan.dims.d_model = kD;
  plan.dims.max_target_positions = p.max_target_positions;
  plan.vocab = make_vocabulary(p.words, p.languages);
  plan.generation = generation_config(plan.vocab);
  plan.dtype = p.dtype;

  // Slots 1..15 of the Hadamard matrix for the tokens that some position outputs.
  std::map<int, int> slot;
  // Special tokens are looked up as written, other text in its byte-level form. A token planned
  // twice keeps its first slot.
  auto slot_of = [&](const std::string& text) {
    int id = plan.vocab.id(text.starts_with("<|") ? text : byte_level(text));
    if (!slot.contains(id)) {
      // Row 0 stays unused: it is constant, and layer norm would subtract it to nothing.
      if (slot.size() == kD - 1) throw std::invalid_argument("too many output tokens for d = 16");
      // The right side is evaluated before slot[id] inserts, so the first token gets slot 1.
      slot[id] = int(slot.size()) + 1;
    }
    return id;
  };
  std::vector<std::optional<int>> target(p.max_target_positions);
  for (auto& [pos, text] : p.at)
    if (!text.empty()) target.at(pos) = slot_of(text);
  if (p.rest_from >= 0)
    for (int pos = p.rest_from; pos < p.max_target_positions; ++pos)
      target[pos] = slot_of(p.rest[(pos - p.rest_from) % p.rest.size()]);

  plan.fill = [&](const std::string& name, const std::vector<std::size_t>& shape, std::span<float> v) {
    fill_random(name, shape, v, 3);
    if (name == "model.decoder.embed_tokens.weight") {
      std::mt19937 rng(11);
      // Rows without a slot come out about 1e-4 long (16 values of deviation 1e-4 / 4), so they
      // score near 0.
      std::normal_distribution<float> nd(0.0f, 1e-4f / 4);
      for (auto& x : v) x = nd(rng);
      for (auto& [id, s] : slot) std::ranges::copy(hadamard_row(s), v.begin() + std::size_t(id) * kD);
    } else if (name == "model.decoder.embed_positions.weight") {
      std::ranges::fill(v, 0.0f);
      for (int pos = 0; pos < p.max_target_positions; ++pos)
        if (target[pos]) {
          auto row = hadamard_row(slot.at(*target[pos]));
          // The factor 10 lets the target outweigh the input token's own embedding, which has
          // length 1 at most for planned tokens.
          for (int j = 0; j < kD; ++j) v[std::size_t(pos) * kD + j] = 10.0f * row[j];
        }
    } else if (name == "model.decoder.layer_norm.weight") {
      // A lone row leaves the norm as +-5 per value and scores 16 * 5 / 4 = 20 against its own
      // token, 0 against the other planned ones.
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

void write_random(const std::filesystem::path& folder, const std::string& repo_id, std::uint64_t seed, DType dtype) {
  CheckpointPlan plan;
  plan.dims = Dims{};
  plan.vocab = make_vocabulary({" hello", " world", " la"}, {});
  plan.generation = generation_config(plan.vocab);
  plan.seed = seed;
  plan.dtype = dtype;
  write_checkpoint(model_revision_folder(folder, repo_id).value(), plan);
}

}  // namespace corvane::whisper::testing
