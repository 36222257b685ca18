#pragma once
// The speech engine: builds a Whisper model from its folder in the model-hub layout
// and turns mono samples at any rate into text segments. A model is immutable once
// built: any number of threads may transcribe with it, and two models run side by side.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "whisper/audio.hpp"
#include "whisper/network.hpp"
#include "whisper/tokenizer.hpp"

namespace corvane::whisper {

struct Segment {
  std::string text;
  double start_seconds = 0;
  double end_seconds = 0;
};

// Where a transcription's time went, in wall seconds: the log-mel, the encoder, the
// cross-attention keys and values, the language detection and the decoder's steps.
struct TranscriptionStages {
  double log_mel = 0, encoder = 0, cross_kv = 0, language = 0, decoder = 0;
  int decoder_steps = 0;
};

struct Transcript {
  std::string language;  // the language code the model was prompted with, "en" for English-only models
  std::vector<Segment> segments;
  TranscriptionStages stages;
};

struct TranscribeOptions {
  // A language code such as "de"; none: English for English-only and distilled models,
  // detected from the first 30 s through the full encoder for the other multilingual ones
  // (a trimmed short input's window included).
  std::optional<std::string> language;
  // Cap on the tokens generated per window; 0: half the decoder's context.
  int max_tokens = 0;
  // For input shorter than a window, run the encoder on the real frames only instead of
  // 30 s of mostly padding: much faster on short chunks, at some cost in accuracy.
  // Input of a window or more always gets full windows.
  bool trim_encoder_to_input = false;
  // With trimming: the encoder sees at least `encoder_floor_seconds` and the input plus
  // `encoder_margin_seconds` (of the zero padding), never more than a window.
  double encoder_floor_seconds = 0;
  double encoder_margin_seconds = 0;
  // A window is taken as silence when the no-speech probability is above the first
  // threshold and the mean log-probability of its tokens is below the second.
  float no_speech_threshold = 0.6f;
  float logprob_threshold = -1.0f;
  bool operator==(const TranscribeOptions&) const = default;
};

// What decoding one window gave, before the no-speech rule.
struct WindowResult {
  std::vector<TokenId> tokens;
  std::string text;
  float no_speech_probability = 0;
  float average_logprob = 0;
  bool silent = false;  // the no-speech rule dropped it
};

// The encoder frames (mel frames, even) for a window of `window_samples` at 16 kHz out of an
// input of `input_samples`: a whole window unless trimming applies.
int encoder_frames(std::size_t input_samples, std::size_t window_samples, const TranscribeOptions& options);

// With a trimmed encoder the decoder has less context to stop on: no more tokens than
// speech of this length can hold (a fast talker says about four tokens a second).
int short_input_token_cap(std::size_t window_samples);

class Model;

// The engine's own kernels in force now: "512-bit", "256-bit" or "portable".
std::string kernels_name();

// How a transcription cuts 16 kHz audio into windows. Input that the options let run a
// trimmed encoder (shorter than a window) is one window of its own log-mel, padded with the
// silence floor. All other input gets one log-mel over the whole recording, cut at each
// window's content frames, the rest of the window 0.0. A remainder shorter than one hop
// opens no window. Keeps views of the audio and the model.
class TranscriptionWindows {
 public:
  TranscriptionWindows(const Model& model, std::span<const float> audio, const TranscribeOptions& options);
  std::size_t size() const { return count_; }
  // The samples whose text window k gives: where they start, and how many.
  std::size_t first_sample(std::size_t k) const { return k * kWindowSamples; }
  std::size_t samples(std::size_t k) const;
  // The mel frames the encoder runs over, and the log-mel: [n_mels][kWindowFrames].
  int encoder_frames(std::size_t k) const;
  std::vector<float> mel(std::size_t k) const;
  // The log-mel the language is detected on when it is not window 0's: the first 30 s of the
  // recording's log-mel with the silence after its end, not cut.
  std::optional<std::vector<float>> detection_mel() const;

 private:
  const Model& model_;
  std::span<const float> audio_;
  TranscribeOptions options_;
  std::size_t count_ = 0;
  std::optional<LogMelRecording> recording_;  // none: a short input's own window
};

class Model {
 public:
  // `config` and `generation` are config.json and generation_config.json (null when absent);
  // `english_name`: the repository name marks an English-only model; `english_fixed`: a
  // distilled model, prompted in English whatever its vocabulary offers.
  static std::expected<std::shared_ptr<const Model>, std::string> create(std::shared_ptr<const Weights> weights,
                                                                         Tokenizer tokenizer,
                                                                         const nlohmann::json& config,
                                                                         const nlohmann::json& generation,
                                                                         bool english_name, bool english_fixed);

  const Config& config() const { return weights_->config; }
  const Weights& weights() const { return *weights_; }
  const Tokenizer& tokenizer() const { return tokenizer_; }
  bool multilingual() const { return multilingual_; }

  std::expected<Transcript, std::string> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                    const TranscribeOptions& options = {}) const;

  // Readies the engine for a transcription about to start: wakes the work pool and keeps its
  // threads on their cores until `awake_until`, and reads the weights the encoder starts with
  // into the caches. Returns the bytes read, once they are. Changes nothing a transcription
  // computes; any number of threads may call it, during transcriptions too.
  std::size_t warm_up(std::chrono::steady_clock::time_point awake_until) const;
  // Lets the pool's threads sleep again before `awake_until`: what was warmed up for will not
  // come (or has started, and its own work keeps them going). A transcription ends it so.
  static void end_warm_up();
  // The work pool's helper threads, and how many of them sleep (neither working nor lingering).
  struct PoolThreads {
    int helpers = 0, asleep = 0;
  };
  static PoolThreads pool_threads();

  // The steps of transcribe, open to tests and benchmarks. Samples are at 16 kHz.
  std::vector<float> features(std::span<const float> window_samples) const;
  TranscriptionWindows windows(std::span<const float> audio, const TranscribeOptions& options) const;
  std::vector<float> encode_window(std::span<const float> mel, int frames) const;
  // Language code with the highest probability after the start token.
  std::string detect_language(Decoder& decoder) const;
  // Greedy decoding of one window (the decoder holds the window's encoder output).
  std::expected<WindowResult, std::string> decode_window(Decoder& decoder, const std::string& language,
                                                         const TranscribeOptions& options) const;

 private:
  Model() = default;
  std::expected<Transcript, std::string> run_transcription(std::span<const float> samples, std::uint32_t sample_rate,
                                                           const TranscribeOptions& options) const;
  std::vector<TokenId> prompt(const std::string& language) const;
  // The encoder's frames for a whole window: 30 s, or what the checkpoint's positions allow.
  int whole_frames() const { return std::min(kWindowFrames, 2 * config().max_source_positions); }
  friend class TranscriptionWindows;

  std::shared_ptr<const Weights> weights_;
  Tokenizer tokenizer_;
  std::vector<double> mel_filters_;
  bool multilingual_ = false;
  bool english_fixed_ = false;
  TokenId eot_ = 0, sot_ = 0, no_timestamps_ = 0, transcribe_ = -1, timestamp_begin_ = 0;
  std::optional<TokenId> no_speech_;
  std::vector<std::pair<std::string, TokenId>> languages_;  // code, token
  std::vector<bool> suppressed_;                            // at every step
  std::vector<TokenId> begin_suppressed_;                   // at the first generated token
};

using ModelHandle = std::shared_ptr<const Model>;

// The folder of one model inside the model folder: <folder>/<owner>/<name>/main.
std::expected<std::filesystem::path, std::string> model_revision_folder(const std::filesystem::path& folder,
                                                                        std::string_view repo_id);

// Builds the model `repo_id` (a model-hub repository id such as "openai/whisper-base.en")
// from its files under `folder`.
std::expected<ModelHandle, std::string> build_model(std::string_view repo_id, const std::filesystem::path& folder);

}  // namespace corvane::whisper
