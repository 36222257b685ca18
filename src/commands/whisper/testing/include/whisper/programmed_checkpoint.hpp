#pragma once
// Checkpoints whose weights force a known output: every layer adds nothing to the
// residual stream, so the token at each position is chosen by that position's
// embedding alone. Output tokens get orthonormal embeddings (rows of a Hadamard
// matrix, which are zero-mean and so survive the final layer norm); the rest get
// tiny ones, which makes a position with a zero embedding give flat logits.
// Every layer still runs in full, so a checkpoint of a real model's dimensions
// costs what that model costs.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "whisper/checkpoint_writer.hpp"

namespace corvane::whisper::testing {

struct Program {
  std::vector<std::string> words;      // ordinary output words, e.g. " hello"
  std::vector<std::string> languages;  // none: an English-only vocabulary
  // Token text per decoder position; positions not listed (or holding "") give flat logits.
  std::map<int, std::string> at;
  // Token text for every position from `rest_from` on, cycling through `rest`.
  int rest_from = -1;
  std::vector<std::string> rest;
  int max_target_positions = 64;
  DType dtype = DType::F32;
  // None: d = 16, one layer each side. Given: d_model a power of two; its
  // max_target_positions replaces the one above.
  std::optional<Dims> dims;
  // The real models' vocabulary size instead of just the words (English only).
  bool real_vocabulary_size = false;
};

// " hello world" on any input that is not silence.
Program hello_world_program();

// Writes the checkpoint into <folder>/<repo_id>/main.
void write_programmed(const std::filesystem::path& folder, const std::string& repo_id, const Program& p);

// A small random checkpoint (d = 16, one layer each side, or `dims`) for the numerical
// tests; with `languages`, a multilingual vocabulary.
void write_random(const std::filesystem::path& folder, const std::string& repo_id, std::uint64_t seed = 7,
                  DType dtype = DType::F32, const std::vector<std::string>& languages = {},
                  std::optional<Dims> dims = std::nullopt);

// A RIFF/WAVE file of interleaved samples: 8/16/24/32-bit PCM (values -1..1
// scaled) or 32-bit IEEE float (format_tag 3); `extensible` wraps either.
std::string wav_bytes(const std::vector<float>& interleaved, std::uint32_t rate, std::uint16_t channels,
                      std::uint16_t bits = 16, std::uint16_t format_tag = 1, bool extensible = false);
// One second per `seconds` of a 440 Hz tone at half scale.
std::vector<float> tone(double seconds, std::uint32_t rate);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::filesystem::path path;
};

}  // namespace corvane::whisper::testing
