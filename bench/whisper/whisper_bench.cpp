// Speed of the speech engine on this machine's cores, with checkpoints of the real
// dimensions filled with random weights and written to a temporary folder once.
//
// Reported counters: rtf = compute seconds per second of audio (below 1 keeps up);
// the Encoder / Decoder cases split one window's cost between the two halves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <thread>
#include <unistd.h>

#include "whisper/audio.hpp"
#include "whisper/checkpoint_writer.hpp"
#include "whisper/engine.hpp"

namespace {

using namespace corvane::whisper;

const std::filesystem::path& bench_folder() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / fmt::format("whisper-bench-{}", ::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(bench_folder(), ec);
  }
} cleanup;

// The model under a name, written on first use. Vocabulary of the English-only models.
ModelHandle model(const std::string& repo) {
  static std::map<std::string, ModelHandle> cache;
  if (auto it = cache.find(repo); it != cache.end()) return it->second;
  testing::CheckpointPlan plan;
  plan.dims = repo.find("distil-medium") != std::string::npos ? testing::distil_medium_en_dims()
                                                               : testing::base_en_dims();
  plan.vocab = testing::english_vocabulary_of_real_size({" hello"});
  plan.generation = testing::generation_config(plan.vocab);
  plan.dtype = DType::F16;  // as the model hub ships them
  testing::write_checkpoint(*model_revision_folder(bench_folder(), repo), plan);
  auto m = build_model(repo, bench_folder());
  if (!m) throw std::runtime_error(m.error());
  return cache[repo] = *m;
}

std::vector<float> speech_like(double seconds) {
  std::vector<float> s(std::size_t(seconds * kSampleRate));
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < s.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = float(0.3 * std::sin(0.07 * i) * std::sin(0.0005 * i) + (double(x >> 8) / (1 << 24) - 0.5) * 0.05);
  }
  return s;
}

// Times whole transcriptions into the rtf counter; the random weights decide how many tokens
// come out, so they are capped at a typical count for the audio length (about 3 a second).
void time_transcription(benchmark::State& state, const Model& m, const std::vector<float>& audio, std::uint32_t rate,
                        double seconds, bool trim) {
  TranscribeOptions options{.max_tokens = int(std::ceil(seconds * 3)), .trim_encoder_to_input = trim};
  double busy = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto t = m.transcribe(audio, rate, options);
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(t);
  }
  state.counters["rtf"] = busy / (double(state.iterations()) * seconds);
}

// Full transcription at the model's own rate.
void Transcribe(benchmark::State& state, const std::string& repo, double seconds, bool trim) {
  auto m = model(repo);
  auto audio = speech_like(seconds);
  time_transcription(state, *m, audio, kSampleRate, seconds, trim);
}

// One live-subtitle cycle: a 4 s chunk from a 48 kHz microphone, resampled, through the
// encoder (on the chunk's frames only, or a full window) and decoded with a cap of what
// 4 s of speech gives. Meant to run on two cores: taskset -c 0,1 whisper_bench --benchmark_filter=SubtitleCycle
void SubtitleCycle(benchmark::State& state, const std::string& repo, bool trim) {
  constexpr double kSeconds = 4.0;
  constexpr std::uint32_t kMicRate = 48000;
  auto m = model(repo);
  std::vector<float> audio(std::size_t(kSeconds * kMicRate));
  auto base = speech_like(kSeconds);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = base[std::min(base.size() - 1, i / 3)];
  time_transcription(state, *m, audio, kMicRate, kSeconds, trim);
}

void Encoder(benchmark::State& state, const std::string& repo, double seconds, bool trim) {
  auto m = model(repo);
  auto audio = speech_like(seconds);
  auto mel = m->features(audio);
  int frames = trim ? (frames_of_samples(audio.size()) + 1) / 2 * 2 : kWindowFrames;
  for (auto _ : state) benchmark::DoNotOptimize(m->encode_window(mel, frames));
}

// One decoder step per iteration, after a prompt, over a full window's encoder output.
void DecoderStep(benchmark::State& state, const std::string& repo) {
  auto m = model(repo);
  std::vector<float> enc(std::size_t(kWindowFrames / 2) * m->config().d_model, 0.1f);
  Decoder dec(m->weights(), enc, kWindowFrames / 2);
  const TokenId prompt[] = {*m->tokenizer().id_of("<|startoftranscript|>"),
                            *m->tokenizer().id_of("<|notimestamps|>")};
  dec.feed(prompt);
  TokenId t = 300;
  for (auto _ : state) {
    if (dec.length() >= m->config().max_target_positions) {
      dec.reset();
      dec.feed(prompt);
    }
    benchmark::DoNotOptimize(dec.feed(std::span<const TokenId>(&t, 1)));
  }
}

void Features(benchmark::State& state, double seconds) {
  auto filters = mel_filter_bank(80);
  auto audio = speech_like(seconds);
  for (auto _ : state) benchmark::DoNotOptimize(log_mel_window(audio, filters, 80));
}

const std::string kBase = "openai/whisper-base.en";
const std::string kDistil = "distil-whisper/distil-medium.en";

BENCHMARK_CAPTURE(Features, window_30s, 30.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Features, chunk_4s, 4.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encoder, base_en_full_window, kBase, 4.0, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Encoder, base_en_4s_trimmed, kBase, 4.0, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DecoderStep, base_en, kBase)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Transcribe, base_en_30s, kBase, 30.0, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Transcribe, base_en_4s, kBase, 4.0, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Transcribe, base_en_4s_trimmed, kBase, 4.0, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Encoder, distil_medium_en_full_window, kDistil, 4.0, false)
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Encoder, distil_medium_en_4s_trimmed, kDistil, 4.0, true)
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(DecoderStep, distil_medium_en, kDistil)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Transcribe, distil_medium_en_30s, kDistil, 30.0, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Transcribe, distil_medium_en_4s, kDistil, 4.0, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Transcribe, distil_medium_en_4s_trimmed, kDistil, 4.0, true)
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(SubtitleCycle, distil_medium_en_4s_48k_short_input, kDistil, true)
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SubtitleCycle, distil_medium_en_4s_48k_full_window, kDistil, false)
    ->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
