#pragma once
// Writes Whisper checkpoints in the model-hub layout (config.json, generation_config.json,
// tokenizer.json, model.safetensors) for tests and benchmarks, where no real weights exist.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "whisper/safetensors.hpp"

namespace corvane::whisper::testing {

struct Dims {
  int d_model = 16;
  int encoder_layers = 1, encoder_heads = 2, encoder_ffn = 32;
  int decoder_layers = 1, decoder_heads = 2, decoder_ffn = 32;
  int n_mels = 80;
  int max_source_positions = 1500, max_target_positions = 64;
};
Dims base_en_dims();
Dims distil_medium_en_dims();

// A byte-level vocabulary: the 256 byte tokens, then the words (stored with "Ġ" for a
// leading space), then filler tokens up to `pad_to` ids, then the special tokens.
struct Vocabulary {
  std::vector<std::string> texts;  // index = id
  std::vector<bool> special;
  int id(std::string_view text) const;
  int size() const { return int(texts.size()); }
};
// Specials: end-of-text, start, the languages given, translate, transcribe, start-of-lm,
// start-of-prev, no-speech, no-timestamps; multilingual layout when languages are given.
Vocabulary make_vocabulary(const std::vector<std::string>& words, const std::vector<std::string>& languages,
                           int pad_to = 0);
// An English-only vocabulary of the real models' size (51864): text tokens up to id
// 50255, end-of-text at 50256, the other specials, then timestamp tokens.
Vocabulary english_vocabulary_of_real_size(const std::vector<std::string>& words);
// The byte-level spelling of a text (a space becomes "Ġ").
std::string byte_level(std::string_view text);

using Fill = std::function<void(const std::string& name, const std::vector<std::size_t>& shape, std::span<float> values)>;

struct CheckpointPlan {
  Dims dims;
  Vocabulary vocab;
  nlohmann::json generation;  // null: no generation_config.json
  DType dtype = DType::F32;
  Fill fill;                  // none: random weights from `seed`
  std::uint64_t seed = 1;
};

// Names and shapes of every tensor, in file order.
std::vector<std::pair<std::string, std::vector<std::size_t>>> tensor_layout(const Dims& dims, int vocab);

// Small random values: linear weights scaled by 1/sqrt(fan-in), norms near 1.
void fill_random(const std::string& name, const std::vector<std::size_t>& shape, std::span<float> values,
                 std::uint64_t seed);

// generation_config.json content for the vocabulary (multilingual when it has languages).
nlohmann::json generation_config(const Vocabulary& vocab);

void write_checkpoint(const std::filesystem::path& revision_folder, const CheckpointPlan& plan);

// A safetensors file from a ready-made header and data block (for damaged-file cases).
void write_raw_safetensors(const std::filesystem::path& path, const std::string& header, std::span<const std::byte> data);

}  // namespace corvane::whisper::testing
