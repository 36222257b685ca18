// Speed of the speech engine on this machine's cores, with checkpoints of the real
// dimensions filled with random weights and written to a temporary folder once.
//
// Reported counters: rtf = compute seconds per second of audio (below 1 keeps up), cpu_rtf
// the same in CPU seconds of all the threads;
// the Encoder / Decoder cases split one window's cost between the two halves; EncoderLayers
// splits the encoder's by kind of layer, against the FP32 FMA peak of the cores it runs on;
// DecoderStep sets a step's reads against the read bandwidth of the same cores; DecoderWindow
// times a window's decoding as a transcription runs it, the prompt's step apart. The peak and
// the bandwidth are measured just before and just after each figure, the higher kept; the
// step's share again in turn with the bandwidth (paired_*); a share above 100 % is reported
// as a failed measurement (a counter ending in _failed).
// Every row's label names the engine's kernels and OpenBLAS's core it ran with.
// Meant to run on two cores: taskset -c 0,1 whisper_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "cores.hpp"
#include "decoder_kernels.hpp"
#include "kernels.hpp"
#include "work_pool.hpp"
#include "whisper/audio.hpp"
#include "whisper/checkpoint_writer.hpp"
#include "whisper/engine.hpp"

namespace {

using namespace corvane::whisper;

// The checkpoints' folder, removed at exit. One object: a cleanup of its own beside a static
// path would run after the path was gone and leave the folder (hundreds of MB) behind.
struct BenchFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / fmt::format("whisper-bench-{}", ::getpid());
  BenchFolder() { std::filesystem::create_directories(path); }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& bench_folder() {
  static const BenchFolder folder;
  return folder.path;
}

// A run held to AVX2 (CORVANE_BENCH_VECTORS=avx2) holds the engine's own kernels to it too.
bool held_to_avx2() {
  const char* widest = std::getenv("CORVANE_BENCH_VECTORS");
  return widest && *widest && std::string_view(widest) != "avx512f";
}

// The model under a name, written on first use (F16 as the model hub ships them, or F32 in a
// folder of its own). Vocabulary of the English-only models.
ModelHandle model(const std::string& repo, DType dtype = DType::F16) {
  [[maybe_unused]] static const bool narrow = [] {
    use_256_bit_kernels(held_to_avx2());
    return true;
  }();
  static std::map<std::pair<std::string, DType>, ModelHandle> cache;
  if (auto it = cache.find({repo, dtype}); it != cache.end()) return it->second;
  const auto folder = dtype == DType::F16 ? bench_folder() : bench_folder() / "f32";
  testing::CheckpointPlan plan;
  plan.dims = repo.find("distil-medium") != std::string::npos ? testing::distil_medium_en_dims()
                                                               : testing::base_en_dims();
  // base.en's layers, but two in the encoder: its weights (13 MB in F16) stay in L3 from run to run.
  if (repo.find("two-layer") != std::string::npos) plan.dims.encoder_layers = 2;
  plan.vocab = testing::english_vocabulary_of_real_size({" hello"});
  plan.generation = testing::generation_config(plan.vocab);
  plan.dtype = dtype;
  testing::write_checkpoint(*model_revision_folder(folder, repo), plan);
  auto m = build_model(repo, folder);
  if (!m) throw std::runtime_error(m.error());
  return cache[{repo, dtype}] = *m;
}

// What a row ran with: the engine's own kernels and OpenBLAS's core (its own choice for the
// CPU, or what OPENBLAS_CORETYPE named).
void name_kernels(benchmark::State& state) {
  state.SetLabel(fmt::format("kernels {}; OpenBLAS core {}", kernels_name(), blas_core_name()));
}

// A share of a limit measured beside the figure, as `name`; above 100 % it is no figure but a
// failed measurement of the limit, kept as `name`_failed to show how far off it was.
void share_counter(benchmark::State& state, const std::string& name, double achieved, double limit) {
  if (auto share = corvane::bench::share_percent(achieved, limit)) state.counters[name] = *share;
  else state.counters[name + "_failed"] = limit > 0 ? 100 * achieved / limit : 0;
}

// How long the peak and the bandwidth are measured before and after each figure.
constexpr double kLimitSeconds = 0.5;

std::vector<float> speech_like(double seconds) {
  std::vector<float> s(std::size_t(seconds * kSampleRate));
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < s.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = float(0.3 * std::sin(0.07 * i) * std::sin(0.0005 * i) + (double(x >> 8) / (1 << 24) - 0.5) * 0.05);
  }
  return s;
}

using corvane::bench::median;

// A paired share's counters: `name`_percent (or _failed), `name`_limit, `name`_pairs.
void paired_counters(benchmark::State& state, const std::string& name, const corvane::bench::PairedShare& p) {
  if (p.percent) state.counters[name + "_percent"] = *p.percent;
  else state.counters[name + "_percent_failed"] = p.median_percent;
  state.counters[name + "_limit"] = p.limit;
  state.counters[name + "_pairs"] = p.pairs;
}

// Times whole transcriptions into the rtf counter; the random weights decide how many tokens
// come out, so they are capped at a typical count for the audio length (about 3 a second).
void time_transcription(benchmark::State& state, const Model& m, const std::vector<float>& audio, std::uint32_t rate,
                        double seconds, bool trim) {
  TranscribeOptions options{.max_tokens = int(std::ceil(seconds * 3)), .trim_encoder_to_input = trim};
  double busy = 0;
  const double cpu_start = corvane::bench::process_cpu_seconds();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto t = m.transcribe(audio, rate, options);
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(t);
  }
  state.counters["rtf"] = busy / (double(state.iterations()) * seconds);
  // CPU seconds of all the engine's threads per audio second: what other load cannot inflate.
  state.counters["cpu_rtf"] = (corvane::bench::process_cpu_seconds() - cpu_start) / (double(state.iterations()) * seconds);
  name_kernels(state);
}

// Full transcription at the model's own rate.
void Transcribe(benchmark::State& state, const std::string& repo, double seconds, bool trim) {
  auto m = model(repo);
  auto audio = speech_like(seconds);
  time_transcription(state, *m, audio, kSampleRate, seconds, trim);
}

// The bytes one decoder step reads at the least: every decoder weight matrix (in F16 where
// the engine keeps them so), the output projection, and the keys and values of both
// attentions at `length` tokens over `context` encoder frames.
double decoder_step_bytes(const Weights& w, int context, int length) {
  const auto bytes = [](const Linear& l) { return double(l.out) * l.in * (l.w16 ? 2 : 4) + (l.b ? 4.0 * l.out : 0); };
  const double d = w.config.d_model;
  double sum = double(w.config.vocab_size) * d * (w.output_projection16 ? 2 : 4);
  for (const auto& l : w.decoder) {
    for (const Linear* x : {&l.self.q, &l.self.k, &l.self.v, &l.self.o, &l.cross.q, &l.cross.o, &l.fc1, &l.fc2})
      sum += bytes(*x);
    sum += 2 * 2 * d * (double(context) + length);  // F16 keys and values
  }
  return sum;
}

// How a dictation's transcription comes: right after another one, or after the idle of a
// hold (the pool asleep, other work in the caches) and the 200 ms wait after the release,
// without and with the engine's warm-up in the wait's last 50 ms. The three in turn, so
// other load on the cores falls on them alike. Counters per arrival: the median
// transcription, its worst, its stages and the share of it the floor is (floor_ms: the work
// at the peak and the bandwidth measured before and after, the higher kept); the warm-up's
// own time.
void Dictation(benchmark::State& state, const std::string& repo) {
  using namespace std::chrono;
  using std::this_thread::sleep_until;
  auto m = model(repo);
  const auto audio = speech_like(2.6);
  // The driver's recording road: the short-input encoder on a 10 s floor with 2 s of margin.
  const TranscribeOptions options{.max_tokens = 10, .trim_encoder_to_input = true, .encoder_floor_seconds = 10,
                                  .encoder_margin_seconds = 2};
  (void)m->transcribe(audio, kSampleRate, options);
  const char* names[] = {"back_to_back", "after_idle", "after_idle_warmed"};
  std::map<std::string, std::vector<double>> x;
  int i = 0, passes = 0;
  const auto peak_before = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const auto bw_before = corvane::bench::measure_read_bandwidth(kLimitSeconds);
  for (auto _ : state) {
    const int arrival = i++ % 3;
    state.PauseTiming();
    if (arrival > 0) {
      std::this_thread::sleep_for(2s);
      const auto released = steady_clock::now();
      if (arrival == 2) {
        sleep_until(released + 150ms);
        const auto w = steady_clock::now();
        m->warm_up(released + 300ms);
        x["warm_up"].push_back(duration<double>(steady_clock::now() - w).count());
      }
      sleep_until(released + 200ms);
    }
    state.ResumeTiming();
    const auto start = steady_clock::now();
    auto t = m->transcribe(audio, kSampleRate, options);
    const double took = duration<double>(steady_clock::now() - start).count();
    if (!t) throw std::runtime_error(t.error());
    const std::string n = names[arrival];
    x[n].push_back(took);
    x[n + "_log_mel"].push_back(t->stages.log_mel);
    x[n + "_encoder"].push_back(t->stages.encoder);
    x[n + "_cross_kv"].push_back(t->stages.cross_kv);
    x[n + "_decoder"].push_back(t->stages.decoder);
    passes = t->stages.decoder_steps;
  }
  const auto peak_after = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const auto bw_after = corvane::bench::measure_read_bandwidth(kLimitSeconds);
  const auto& peak = corvane::bench::higher(peak_before, peak_after);
  const auto& bw = corvane::bench::higher(bw_before, bw_after);
  for (auto& [name, xs] : x) state.counters[name + "_ms"] = median(xs) * 1e3;
  for (const char* n : names)
    if (auto& xs = x[n]; !xs.empty()) state.counters[std::string(n) + "_worst_ms"] = *std::max_element(xs.begin(), xs.end()) * 1e3;
  // The least the transcription could take at the limits measured beside it: the encoder and
  // the cross-attention's keys and values at the peak, each of the decoder's passes reading
  // its bytes at the bandwidth (the log-mel left out).
  const auto windows = m->windows(audio, options);
  const int frames = windows.encoder_frames(0), context = frames / 2;
  EncoderProfile work;
  (void)encode(m->weights(), windows.mel(0), kWindowFrames, frames, &work);
  double encoder_flops = 0;
  for (double f : work.flops) encoder_flops += f;
  const double d = m->config().d_model;
  const double cross_kv_flops = double(m->weights().decoder.size()) * 2 * 2 * context * d * d;
  double decoder_bytes = 0;
  for (int p = 0; p < passes; ++p) decoder_bytes += decoder_step_bytes(m->weights(), context, p + 1);
  const double compute = (encoder_flops + cross_kv_flops) / (peak.gflops * 1e9), reading = decoder_bytes / (bw.gbps * 1e9);
  const double floor = compute + reading;
  state.counters["floor_ms"] = floor * 1e3;
  // Apart, so the floor of a transcription with other passes can be put together.
  state.counters["floor_compute_ms"] = compute * 1e3;
  if (passes > 0) state.counters["floor_pass_ms"] = reading / passes * 1e3;
  state.counters["floor_peak_gflops"] = peak.gflops;
  state.counters["floor_bandwidth_gbps"] = bw.gbps;
  state.counters["floor_decoder_passes"] = passes;
  std::vector<std::string> arrivals;
  std::vector<double> medians;
  for (const char* n : names)
    if (auto& xs = x[n]; !xs.empty()) arrivals.push_back(n), medians.push_back(median(xs));
  const auto shares = corvane::bench::floor_shares(floor, medians);
  for (std::size_t a = 0; a < arrivals.size(); ++a) {
    const std::string name = arrivals[a] + "_floor_share_percent";
    if (shares[a]) state.counters[name] = *shares[a];
    else state.counters[name + "_failed"] = 100 * floor / medians[a], state.counters["floor_failed"] = 1;
  }
  name_kernels(state);
}

// The voice road's encoder, cross-attention keys and values and decoding inside a dictation
// against the same work run alone on the same input, in turn in one process: "alone" right
// after the same work, "after" right after a whole transcription (its decoder last), and the
// transcription's own stages. Counters: the median of each.
void DictationStages(benchmark::State& state, const std::string& repo) {
  using namespace std::chrono;
  auto m = model(repo);
  const auto audio = speech_like(2.6);
  const TranscribeOptions options{.max_tokens = 10, .trim_encoder_to_input = true, .encoder_floor_seconds = 10,
                                  .encoder_margin_seconds = 2};
  const auto windows = m->windows(audio, options);
  const auto mel = windows.mel(0);
  const int frames = windows.encoder_frames(0);
  std::map<std::string, std::vector<double>> x;
  TranscribeOptions window_options = options;
  window_options.max_tokens = std::min(options.max_tokens, short_input_token_cap(windows.samples(0)));
  const auto bare = [&](const std::string& when) {
    auto t0 = steady_clock::now();
    auto enc = m->encode_window(mel, frames);
    auto t1 = steady_clock::now();
    Decoder dec(m->weights(), enc, frames / 2);
    auto t2 = steady_clock::now();
    auto r = m->decode_window(dec, "en", window_options);
    auto t3 = steady_clock::now();
    if (!r) throw std::runtime_error(r.error());
    x[when + "_encoder"].push_back(duration<double>(t1 - t0).count());
    x[when + "_cross_kv"].push_back(duration<double>(t2 - t1).count());
    x[when + "_decoder"].push_back(duration<double>(t3 - t2).count());
  };
  (void)m->transcribe(audio, kSampleRate, options);
  for (auto _ : state) {
    bare("alone");
    auto t = m->transcribe(audio, kSampleRate, options);
    if (!t) throw std::runtime_error(t.error());
    bare("after");
    x["inside_encoder"].push_back(t->stages.encoder);
    x["inside_cross_kv"].push_back(t->stages.cross_kv);
    x["inside_decoder"].push_back(t->stages.decoder);
    bare("alone");
  }
  for (auto& [name, xs] : x) state.counters[name + "_ms"] = median(xs) * 1e3;
  name_kernels(state);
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
  name_kernels(state);
}

// One encoder run per iteration over `seconds` of input (30: the full window), its time
// split by kind of layer. Counters, each the median over the runs: per kind the wall and CPU
// milliseconds (CPU: all the pool's threads, time lost to other load not counted) and GFLOP/s
// by each (by CPU time: per core); the same for the whole run; the cores' FMA peak and the
// run's share of it, by wall time (the figure an idle machine shows) and by CPU time per core
// (the encoder's own efficiency, steady on a shared machine); and the load: the share of the
// cores other processes took meanwhile and the machine's load average.
// With `speech` seconds, the input is that much audio and the rest of the window silence, as
// on the voice road (a short command on the 10 s floor).
void EncoderLayers(benchmark::State& state, const std::string& repo, double seconds, double speech = 0,
                   DType dtype = DType::F16) {
  auto m = model(repo, dtype);
  const auto before = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  auto audio = speech_like(std::min(speech > 0 ? speech : seconds, 30.0));
  auto mel = m->features(audio);
  const int frames = std::min(kWindowFrames, int(seconds * 100) / 2 * 2);
  std::vector<double> wall, cpu;
  std::vector<std::vector<double>> kind_wall(EncoderProfile::kinds), kind_cpu(EncoderProfile::kinds);
  EncoderProfile work;  // the same every run
  corvane::bench::OtherLoad others;
  for (auto _ : state) {
    EncoderProfile p;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = corvane::bench::process_cpu_seconds();
    benchmark::DoNotOptimize(encode(m->weights(), mel, kWindowFrames, frames, &p));
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(corvane::bench::process_cpu_seconds() - cpu_start);
    for (int k = 0; k < EncoderProfile::kinds; ++k) {
      kind_wall[k].push_back(p.seconds[k]);
      kind_cpu[k].push_back(p.cpu_seconds[k]);
    }
    work = p;
  }
  const auto after = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const auto& peak = corvane::bench::higher(before, after);
  double flops = 0;
  for (double f : work.flops) flops += f;
  // What other load took while the runs were timed, before the pairs below run.
  const double others_busy = others.busy_share(), load = corvane::bench::load_average();
  // The runs in turn with the peak: each run against 20 ms of the FMA loop on either side, the
  // loop's whole throughput (a run takes every spell of the host's in full, so the loop does
  // too), so a spell that slows both falls on both.
  paired_counters(state, "paired_peak_share", corvane::bench::paired_share(15, [&] {
    return corvane::bench::measure_fma_peak(0.02, corvane::bench::peak_vectors()).got_gflops;
  }, [&] {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(encode(m->weights(), mel, kWindowFrames, frames));
    return flops / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 1e9;
  }));
  for (int k = 0; k < EncoderProfile::kinds; ++k) {
    const std::string name = EncoderProfile::names[k];
    const double w = median(kind_wall[k]), c = median(kind_cpu[k]);
    state.counters[name + "_ms"] = w * 1e3;
    state.counters[name + "_cpu_ms"] = c * 1e3;
    if (work.flops[k] > 0 && w > 0 && c > 0) {
      state.counters[name + "_gflops"] = work.flops[k] / w / 1e9;
      state.counters[name + "_gflops_per_core"] = work.flops[k] / c / 1e9;
    }
  }
  const double w = median(wall), c = median(cpu);
  state.counters["ms"] = w * 1e3;
  state.counters["cpu_ms"] = c * 1e3;
  state.counters["gflop"] = flops / 1e9;
  state.counters["gflops"] = flops / w / 1e9;
  state.counters["gflops_per_core"] = flops / c / 1e9;
  state.counters["peak_gflops"] = peak.gflops;
  state.counters["peak_before_gflops"] = before.gflops;
  state.counters["peak_after_gflops"] = after.gflops;
  state.counters["peak_got_gflops"] = peak.got_gflops;
  state.counters["peak_cores"] = peak.cores;
  share_counter(state, "peak_share_percent", flops / w / 1e9, peak.gflops);
  share_counter(state, "peak_share_by_cpu_percent", flops / c / 1e9, peak.gflops / peak.cores);
  state.counters["others_busy_percent"] = 100 * others_busy;
  state.counters["load_average"] = load;
  // The encoder's products: the engine's own kernels where the CPU has AVX-512 (and the run is
  // not held to AVX2), OpenBLAS's otherwise.
  state.SetLabel(fmt::format("kernels {}; OpenBLAS core {}; peak with {}", kernels_name(), blas_core_name(), peak.isa));
}

// The encoder on the 10 s floor of an F16 checkpoint (F16 panels) and of an F32 one (F32
// panels) in turn, run after run and each pair in the other order, so drift of the host falls
// on both alike; then the cross-attention's keys and values of its output the same way. Each
// one's median milliseconds (the encoder's whole and in its products: convolutions,
// projections, mlp) and the median of the pairs' ratios (below 1: the halves win).
void EncoderPanelTypes(benchmark::State& state, const std::string& repo, double seconds) {
  const ModelHandle models[] = {model(repo, DType::F16), model(repo, DType::F32)};
  const auto mel = models[0]->features(speech_like(seconds));
  const int frames = std::min(kWindowFrames, int(seconds * 100) / 2 * 2);
  enum { whole, products, cross, figures };
  std::vector<double> ms[figures][2], ratios[figures];
  int run = 0;
  for (auto _ : state) {
    double t[figures][2];
    for (int i : {run % 2, 1 - run % 2}) {
      EncoderProfile profile;
      auto start = std::chrono::steady_clock::now();
      const auto out = encode(models[i]->weights(), mel, kWindowFrames, frames, &profile);
      t[whole][i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      t[products][i] = 0;
      for (auto kind : {EncoderProfile::conv1, EncoderProfile::conv2, EncoderProfile::projections, EncoderProfile::mlp})
        t[products][i] += profile.seconds[kind];
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(Decoder(models[i]->weights(), out, frames / 2).length());
      t[cross][i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ++run;
    for (int f = 0; f < figures; ++f) {
      for (int i : {0, 1}) ms[f][i].push_back(t[f][i]);
      ratios[f].push_back(t[f][0] / t[f][1]);
    }
  }
  const char* names[figures] = {"encoder", "products", "cross_kv"};
  for (int f = 0; f < figures; ++f) {
    state.counters[std::string(names[f]) + "_f16_ms"] = median(ms[f][0]) * 1e3;
    state.counters[std::string(names[f]) + "_f32_ms"] = median(ms[f][1]) * 1e3;
    state.counters[std::string(names[f]) + "_f16_over_f32"] = median(ratios[f]);
  }
  name_kernels(state);
}

// The voice road's front on a 2.6 s command padded to the 10 s floor, every column and frame
// computed ("every") and the silence's repeated ones once ("once"), in turn run after run
// and each pair in the other order: the log-mel window (every: the same samples padded with
// zeros as samples) and the encoder with its convolutions. Each one's median milliseconds and
// the median of the pairs' ratios (below 1: once wins).
void ShortInputRepeats(benchmark::State& state, const std::string& repo) {
  auto m = model(repo);
  const auto audio = speech_like(2.6);
  std::vector<float> padded(kWindowSamples, 0.0f);
  std::copy(audio.begin(), audio.end(), padded.begin());
  const auto filters = mel_filter_bank(m->config().n_mels);
  const auto mel = m->features(audio);
  constexpr int kFrames = 1000;
  enum { log_mel, conv1, conv2, encoder, figures };
  std::vector<double> ms[figures][2], ratios[figures];
  int run = 0;
  for (auto _ : state) {
    double t[figures][2];
    for (int i : {run % 2, 1 - run % 2}) {
      const bool once = i == 1;
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(log_mel_window(once ? std::span<const float>(audio) : padded, filters,
                                              m->config().n_mels));
      t[log_mel][i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      compute_repeated_columns_once(once);
      EncoderProfile profile;
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(encode(m->weights(), mel, kWindowFrames, kFrames, &profile));
      t[encoder][i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      t[conv1][i] = profile.seconds[EncoderProfile::conv1];
      t[conv2][i] = profile.seconds[EncoderProfile::conv2];
    }
    compute_repeated_columns_once(true);
    ++run;
    for (int f = 0; f < figures; ++f) {
      for (int i : {0, 1}) ms[f][i].push_back(t[f][i]);
      ratios[f].push_back(t[f][1] / t[f][0]);
    }
  }
  const char* names[figures] = {"log_mel", "conv1", "conv2", "encoder"};
  for (int f = 0; f < figures; ++f) {
    state.counters[std::string(names[f]) + "_every_ms"] = median(ms[f][0]) * 1e3;
    state.counters[std::string(names[f]) + "_once_ms"] = median(ms[f][1]) * 1e3;
    state.counters[std::string(names[f]) + "_once_over_every"] = median(ratios[f]);
  }
  name_kernels(state);
}

// Where the encoder's wall time goes between the pool's threads, from the pool's stamps of
// every job and task (this machine has no hardware counters), on base.en and on the same
// with two encoder layers (its weights, 13 MB in F16, stay in L3 from run to run, where the
// whole encoder's 40 MB come from DRAM), run by run in turn. Per model and kind of job,
// summed over an encoder run, each the median over the runs, in ms: `_ms` from the job's
// hand-out to its return; `_work_ms` the tasks' time over the threads (the job's time were
// it split evenly with nothing lost); `_lag_ms` from the hand-out to the first task of a
// worker (its wake); `_join_ms` the time the thread that ended first waits for the other's
// last task; `_back_ms` from the last task's end to the owner's return; `_owner_ms` the
// owner's own tasks' time; `_first_excess_ms` how much longer each thread's first task of a
// job took than the mean of its others (the input still in the other core's cache, the
// weights' first panels from memory). `_core_share_percent` is a product's flops over its tasks' time
// against one core's FMA peak: the tiles' own rate with the weights as they come.
// `between_ms`: the calling thread alone between jobs.
void EncoderPool(benchmark::State& state, const std::string& repo, double seconds) {
  const ModelHandle models[] = {model(repo), model(repo + "-two-layer")};
  const char* model_names[] = {"full_", "two_"};
  const auto before = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const auto mel = models[0]->features(speech_like(seconds));
  const int frames = std::min(kWindowFrames, int(seconds * 100) / 2 * 2), n = frames / 2;
  // The jobs of a run in their order: the convolutions and the first norm, then a layer's.
  enum Cat { conv1, conv2, qkv, attention, out, norm, fc1, fc2, cats };
  const char* names[cats] = {"conv1", "conv2", "qkv", "attention", "out", "norm", "fc1", "fc2"};
  enum Figure { wall, work, lag, join, back, owner, first_excess, busy, figures };
  const char* figure_names[figures] = {"_ms",      "_work_ms",  "_lag_ms",          "_join_ms",
                                       "_back_ms", "_owner_ms", "_first_excess_ms", "_busy"};
  std::vector<double> runs[2][cats][figures], between[2], total[2];
  // The products' task time by core, and the share of their tasks each core ran.
  std::map<int, double> core_busy[2], core_tasks[2];
  const int threads = WorkPool::shared().size();
  bool matched = true;
  int run = 0;
  corvane::bench::OtherLoad others;
  for (auto _ : state) {
    for (int mi : {run % 2, 1 - run % 2}) {
      const Config& c = models[mi]->weights().config;
      std::vector<Cat> order = {conv1, conv2, norm};
      for (int l = 0; l < c.encoder_layers; ++l) order.insert(order.end(), {qkv, attention, out, norm, fc1, fc2, norm});
      PoolTrace trace(order.size() + 16, 64 * order.size());
      WorkPool::shared().trace(&trace);
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(encode(models[mi]->weights(), mel, kWindowFrames, frames));
      const auto end = std::chrono::steady_clock::now();
      WorkPool::shared().trace(nullptr);
      const std::size_t jobs = std::size_t(trace.job_count.load()), tasks = std::size_t(trace.task_count.load());
      if (jobs != order.size() || tasks > trace.tasks.size()) {
        matched = false;
        continue;
      }
      double sum[cats][figures] = {}, alone = 0;
      for (std::size_t j = 0; j < jobs; ++j) {
        const auto& job = trace.jobs[j];
        std::vector<std::int64_t> first(std::size_t(threads), INT64_MAX), last(std::size_t(threads), 0);
        // Per thread: its first task's time, and the time and count of its others.
        std::vector<double> first_time(first.size()), other_time(first.size());
        std::vector<int> others_ran(first.size());
        double ran = 0, own = 0;
        for (std::size_t t = 0; t < tasks; ++t) {
          const auto& task = trace.tasks[t];
          if (std::size_t(task.job) != j) continue;
          ran += double(task.end - task.start);
          if (task.thread == 0) own += double(task.end - task.start);
          if (order[j] == qkv || order[j] == out || order[j] == fc1 || order[j] == fc2) {
            core_busy[mi][task.core] += double(task.end - task.start) / 1e6;
            core_tasks[mi][task.core] += 1;
          }
          const auto th = std::size_t(task.thread);
          if (task.start < first[th]) {
            if (first[th] != INT64_MAX) other_time[th] += first_time[th], ++others_ran[th];
            first_time[th] = double(task.end - task.start);
          } else {
            other_time[th] += double(task.end - task.start), ++others_ran[th];
          }
          first[std::size_t(task.thread)] = std::min(first[std::size_t(task.thread)], task.start);
          last[std::size_t(task.thread)] = std::max(last[std::size_t(task.thread)], task.end);
        }
        const auto ends = std::minmax_element(last.begin(), last.end());
        const std::int64_t worker_first = *std::min_element(first.begin() + 1, first.end());
        auto& s = sum[order[j]];
        s[wall] += double(job.returned - job.posted);
        s[work] += ran / threads;
        s[busy] += ran;
        s[owner] += own;
        for (std::size_t th = 0; th < std::size_t(threads); ++th)
          if (others_ran[th]) s[first_excess] += first_time[th] - other_time[th] / others_ran[th];
        s[lag] += worker_first == INT64_MAX ? double(job.returned - job.posted) : double(worker_first - job.posted);
        s[join] += *ends.first ? double(*ends.second - *ends.first) : double(job.returned - job.posted);
        s[back] += double(job.returned - *ends.second);
        if (j + 1 < jobs) alone += double(trace.jobs[j + 1].posted - job.returned);
      }
      for (int k = 0; k < cats; ++k)
        for (int f = 0; f < figures; ++f) runs[mi][k][f].push_back(sum[k][f] / 1e6);
      between[mi].push_back(alone / 1e6);
      total[mi].push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    ++run;
  }
  const auto after = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const auto& peak = corvane::bench::higher(before, after);
  if (!matched) state.SkipWithError("the pool's jobs were not the encoder's expected ones");
  for (int mi : {0, 1}) {
    const Config& c = models[mi]->weights().config;
    const double d = c.d_model, layers = c.encoder_layers;
    double flops[cats] = {};
    flops[qkv] = 3 * 2.0 * n * d * d * layers, flops[out] = 2.0 * n * d * d * layers;
    flops[fc1] = flops[fc2] = 2.0 * n * d * c.encoder_ffn * layers;
    const std::string prefix = model_names[mi];
    for (int k = 0; k < cats; ++k) {
      for (int f = 0; f < busy; ++f) state.counters[prefix + names[k] + figure_names[f]] = median(runs[mi][k][f]);
      if (flops[k] > 0)
        share_counter(state, prefix + names[k] + "_core_share_percent",
                      flops[k] / (median(runs[mi][k][busy]) / 1e3) / 1e9, peak.gflops / peak.cores);
    }
    state.counters[prefix + "between_ms"] = median(between[mi]);
    // Per core: the ms a run of its product tasks took, and the tasks it ran, a run.
    for (const auto& [core, ms] : core_busy[mi]) {
      state.counters[fmt::format("{}core{}_product_ms", prefix, core)] = ms / double(run);
      state.counters[fmt::format("{}core{}_product_tasks", prefix, core)] = core_tasks[mi][core] / double(run);
    }
    state.counters[prefix + "ms"] = median(total[mi]);
  }
  state.counters["peak_gflops"] = peak.gflops;
  state.counters["others_busy_percent"] = 100 * others.busy_share();
  state.counters["load_average"] = corvane::bench::load_average();
  name_kernels(state);
}

// One decoder step per iteration, after a prompt, over `seconds` of encoder output (30: a
// full window). Counters: the median step, the bytes a step reads, the rate that is and its
// share of what the same cores read from memory side by side (measured here), before and
// after the steps, then in turn with groups of them (paired_bandwidth_share_*).
void DecoderStep(benchmark::State& state, const std::string& repo, DType dtype, double seconds) {
  auto m = model(repo, dtype);
  const int context = std::min(kWindowFrames, int(seconds * 100)) / 2;
  const auto bw_before = corvane::bench::measure_read_bandwidth(kLimitSeconds);
  std::vector<float> enc(std::size_t(context) * m->config().d_model, 0.1f);
  Decoder dec(m->weights(), enc, context);
  const TokenId prompt[] = {*m->tokenizer().id_of("<|startoftranscript|>"),
                            *m->tokenizer().id_of("<|notimestamps|>")};
  dec.feed(prompt);
  TokenId t = 300;
  std::vector<double> steps, cpu;
  double bytes = 0;
  corvane::bench::OtherLoad others;
  for (auto _ : state) {
    // A transcription's steps: a short run of tokens after the prompt.
    if (dec.length() >= std::min(m->config().max_target_positions, 24)) {
      dec.reset();
      dec.feed(prompt);
    }
    const double step_bytes = decoder_step_bytes(m->weights(), context, dec.length() + 1);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = corvane::bench::process_cpu_seconds();
    benchmark::DoNotOptimize(dec.feed(std::span<const TokenId>(&t, 1)));
    steps.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(corvane::bench::process_cpu_seconds() - cpu_start);
    bytes += step_bytes;
  }
  const auto bw_after = corvane::bench::measure_read_bandwidth(kLimitSeconds);
  const auto& bw = corvane::bench::higher(bw_before, bw_after);
  // The steps in turn with the cores' reading: groups of five steps, each at its median,
  // against 15 ms of reading on either side (five steps of base.en take 12-20 ms on two cores).
  corvane::bench::ReadPasses passes;
  paired_counters(state, "paired_bandwidth_share", corvane::bench::paired_share(40, [&] { return passes.gbps(0.015); }, [&] {
    std::vector<double> group;
    double group_bytes = 0;
    constexpr int kGroup = 5;
    for (int i = 0; i < kGroup; ++i) {
      if (dec.length() >= std::min(m->config().max_target_positions, 24)) {
        dec.reset();
        dec.feed(prompt);
      }
      group_bytes += decoder_step_bytes(m->weights(), context, dec.length() + 1) / kGroup;
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(dec.feed(std::span<const TokenId>(&t, 1)));
      group.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return group_bytes / median(group) / 1e9;
  }));
  const double step = median(steps), mb = bytes / double(steps.size()) / 1e6;
  state.counters["step_ms"] = step * 1e3;
  state.counters["mb_per_step"] = mb;
  state.counters["gbps"] = mb / 1e3 / step;
  state.counters["bandwidth_gbps"] = bw.gbps;
  state.counters["bandwidth_before_gbps"] = bw_before.gbps;
  state.counters["bandwidth_after_gbps"] = bw_after.gbps;
  state.counters["bandwidth_got_gbps"] = bw.got_gbps;
  state.counters["bandwidth_cores"] = bw.cores;
  share_counter(state, "bandwidth_share_percent", mb / 1e3 / step, bw.gbps);
  // By CPU time against one core's share: what the step makes of the time it gets, steady
  // when other load takes the cores for part of it.
  const double step_cpu = median(cpu);
  state.counters["step_cpu_ms"] = step_cpu * 1e3;
  share_counter(state, "bandwidth_share_by_cpu_percent", mb / 1e3 / step_cpu, bw.gbps / bw.cores);
  state.counters["others_busy_percent"] = 100 * others.busy_share();
  state.counters["load_average"] = corvane::bench::load_average();
  name_kernels(state);
}

// The token pick in its plain form, one pass that gathers the allowed logits and keeps the
// largest at once, branching on each: TokenPick's anchor.
LogitBlock plain_pick(const float* logits, int j0, int j1, const std::vector<bool>* banned, const int* also,
                      int also_count) {
  float kept[kPickBlock];
  LogitBlock block;
  int count = 0;
  for (int j = j0; j < std::min(j1, j0 + kPickBlock); ++j) {
    if ((banned && (*banned)[j]) || std::find(also, also + also_count, j) != also + also_count) continue;
    kept[count++] = logits[j];
    if (logits[j] > block.top) block.top = logits[j], block.best = j;
  }
  if (block.best >= 0) block.sum = 1.0 / double(softmax_row_unscaled(kept, count, count));
  return block;
}

// A step's token pick over base.en's vocabulary in the output projection's chunks (811 logits
// each on two cores), over the logits of the checkpoint's prompt step, the special tokens but
// the end of text banned, against the plain pass, in turn in one process; with the widest
// kernels or held to AVX2 as a CPU without AVX-512 runs them. How much the plain pass's branch
// on the largest costs depends on the logits, so on the real ones. Counters: the median of each
// over a vocabulary, and of the ratio round by round.
void TokenPick(benchmark::State& state, const std::string& repo, bool held) {
  using Clock = std::chrono::steady_clock;
  auto m = model(repo);
  const int vocab = m->config().vocab_size, block = 811;
  const TokenId eot = *m->tokenizer().id_of("<|endoftext|>");
  // The logits of the checkpoint's prompt step on the 10 s floor, as DecoderWindow feeds it.
  const int context = 500;
  std::vector<float> enc(std::size_t(context) * m->config().d_model);
  for (std::size_t i = 0; i < enc.size(); ++i) enc[i] = float(std::sin(0.37 * double(i)));
  Decoder dec(m->weights(), enc, context);
  const TokenId prompt[] = {*m->tokenizer().id_of("<|startoftranscript|>"), *m->tokenizer().id_of("<|notimestamps|>")};
  const auto& fed = dec.feed(prompt);
  const std::vector<float> logits(fed.end() - vocab, fed.end());
  std::vector<bool> banned(std::size_t(vocab), false);
  for (int j = eot + 1; j < vocab; ++j) banned[std::size_t(j)] = true;
  use_256_bit_kernels(held || held_to_avx2());
  for (int j = 0; j < vocab; j += block) {
    const int end = std::min(vocab, j + block);
    const auto a = pick_block(logits.data(), j, end, &banned, nullptr, 0), b = plain_pick(logits.data(), j, end, &banned, nullptr, 0);
    if (a.best != b.best || a.sum != b.sum) throw std::runtime_error("the pick and the plain pass differ");
  }
  double sink = 0;
  const auto pass = [&](auto pick) {
    const auto t0 = Clock::now();
    for (int j = 0; j < vocab; j += block) sink += pick(logits.data(), j, std::min(vocab, j + block), &banned, nullptr, 0).sum;
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  std::vector<double> pick, plain, ratio;
  for (auto _ : state) {
    // Each first in every other round.
    if (plain.size() % 2) pick.push_back(pass(pick_block));
    plain.push_back(pass(plain_pick));
    if (pick.size() < plain.size()) pick.push_back(pass(pick_block));
    ratio.push_back(pick.back() / plain.back());
  }
  benchmark::DoNotOptimize(sink);
  state.counters["pick_us"] = median(pick) * 1e6;
  state.counters["plain_pass_us"] = median(plain) * 1e6;
  state.counters["pick_to_plain"] = median(ratio);
  name_kernels(state);
  use_256_bit_kernels(held_to_avx2());
}

// A window's decoding as a transcription runs it, a new decoder on `seconds` of encoder output
// each iteration: the prompt's step (its tokens at once, the softmax of its first position for
// the no-speech probability taken in its pass), the probability read from it, then `steps`
// single-token steps, every step with its token pick.
// Counters: the median of each.
void DecoderWindow(benchmark::State& state, const std::string& repo, double seconds, int steps) {
  using Clock = std::chrono::steady_clock;
  auto m = model(repo, DType::F16);
  const int context = std::min(kWindowFrames, int(seconds * 100)) / 2;
  const int vocab = m->config().vocab_size;
  std::vector<float> enc(std::size_t(context) * m->config().d_model);
  for (std::size_t i = 0; i < enc.size(); ++i) enc[i] = float(std::sin(0.37 * double(i)));
  const TokenId prompt[] = {*m->tokenizer().id_of("<|startoftranscript|>"),
                            *m->tokenizer().id_of("<|notimestamps|>")};
  const TokenId no_speech = m->tokenizer().id_of("<|nocaptions|>").value_or(vocab - 1);
  std::vector<double> first, no_speech_ms, rest;
  const long faults = corvane::bench::minor_faults();
  for (auto _ : state) {
    Decoder dec(m->weights(), enc, context);
    Decoder::Pick pick;
    pick.total_at = 0;
    auto t0 = Clock::now();
    const auto& logits = dec.feed(prompt, &pick);
    auto t1 = Clock::now();
    // As the window's decoding reads it.
    benchmark::DoNotOptimize(std::exp(double(logits[std::size_t(no_speech)]) - pick.log_total));
    pick.total_at = -1;
    auto t2 = Clock::now();
    first.push_back(std::chrono::duration<double>(t1 - t0).count());
    no_speech_ms.push_back(std::chrono::duration<double>(t2 - t1).count());
    for (int i = 0; i < steps; ++i) {
      const TokenId one[] = {pick.token >= 0 ? pick.token : TokenId(300)};
      const auto s0 = Clock::now();
      dec.feed(one, &pick);
      rest.push_back(std::chrono::duration<double>(Clock::now() - s0).count());
    }
  }
  state.counters["prompt_step_ms"] = median(first) * 1e3;
  state.counters["no_speech_ms"] = median(no_speech_ms) * 1e3;
  state.counters["step_ms"] = median(rest) * 1e3;
  // Fresh pages mapped in a window, the cross-attention keys and values' among them.
  state.counters["page_faults"] = double(corvane::bench::minor_faults() - faults) / double(state.iterations());
  state.counters["load_average"] = corvane::bench::load_average();
  name_kernels(state);
}

// One head of the encoder's self-attention on the calling thread alone, as each of the pool's
// tasks runs it: a 64-wide head of `positions` queries over as many keys (rows of eight heads,
// as the projections leave them), its keys and values packed, then the queries six at a time.
// The median ms of the whole and of the packing, the whole's GFLOP/s (both products) and its
// share of one core's FMA peak measured beside it.
void AttentionHead(benchmark::State& state, int positions) {
  constexpr int hd = 64, heads = 8, d = hd * heads;
  const auto before = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  std::uint32_t x = 11;
  const auto next = [&x] { return float(double((x = x * 1664525u + 1013904223u) >> 8) / (1 << 24) - 0.5); };
  std::vector<float> q(std::size_t(positions) * d), k(q.size()), v(q.size()), o(q.size());
  for (float& f : q) f = 0.6f * next();
  for (float& f : k) f = 2 * next();
  for (float& f : v) f = 2 * next();
  const int panels = corvane::whisper::attention_key_panels(positions);
  std::vector<float> kt(std::size_t(panels) * 16 * hd), vp(kt.size()), s(std::size_t(6) * panels * 16);
  std::vector<double> whole, packing;
  int h = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    corvane::whisper::pack_head64(k.data() + h * hd, v.data() + h * hd, positions, d, kt.data(), vp.data());
    const auto packed = std::chrono::steady_clock::now();
    corvane::whisper::attend_rows64(q.data() + h * hd, d, positions, positions, kt.data(), vp.data(), s.data(),
                                    o.data() + h * hd);
    const auto end = std::chrono::steady_clock::now();
    whole.push_back(std::chrono::duration<double>(end - start).count());
    packing.push_back(std::chrono::duration<double>(packed - start).count());
    h = (h + 1) % heads;
  }
  benchmark::DoNotOptimize(o.data());
  const auto after = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const auto& peak = corvane::bench::higher(before, after);
  const double gflops = 4.0 * positions * positions * hd / median(whole) / 1e9;
  state.counters["head_ms"] = median(whole) * 1e3;
  state.counters["pack_ms"] = median(packing) * 1e3;
  state.counters["gflops"] = gflops;
  state.counters["core_peak_gflops"] = peak.gflops / peak.cores;
  share_counter(state, "core_peak_share_percent", gflops, peak.gflops / peak.cores);
  name_kernels(state);
}

// The cross-attention keys and values of a window's encoder output (`seconds` of it), as
// every transcription computes them once before its first decoder step: two products a layer
// of [frames][d] by [d][d], against the peak measured beside them as the encoder's are.
void CrossKeysValues(benchmark::State& state, const std::string& repo, double seconds, DType dtype = DType::F16) {
  auto m = model(repo, dtype);
  const auto before = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const int frames = int(seconds * kSampleRate) / kHopLength / 2;
  const double d = m->config().d_model;
  std::vector<float> enc(std::size_t(frames) * m->config().d_model, 0.1f);
  std::vector<double> wall;
  const long faults = corvane::bench::minor_faults();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Decoder(m->weights(), enc, frames).length());
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["page_faults"] = double(corvane::bench::minor_faults() - faults) / double(state.iterations());
  const auto after = corvane::bench::measure_fma_peak(kLimitSeconds, corvane::bench::peak_vectors());
  const auto& peak = corvane::bench::higher(before, after);
  const double flops = 2.0 * 2 * m->config().decoder_layers * frames * d * d, w = median(wall);
  state.counters["ms"] = w * 1e3;
  state.counters["gflop"] = flops / 1e9;
  state.counters["gflops"] = flops / w / 1e9;
  state.counters["peak_gflops"] = peak.gflops;
  share_counter(state, "peak_share_percent", flops / w / 1e9, peak.gflops);
  name_kernels(state);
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
BENCHMARK_CAPTURE(EncoderLayers, base_en_full_window, kBase, 30.0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(EncoderLayers, base_en_10s_floor, kBase, 10.0)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(EncoderLayers, base_en_voice_road, kBase, 10.0, 2.6)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(ShortInputRepeats, base_en_voice_road, kBase)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(AttentionHead, base_en_10s_floor, 500)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK_CAPTURE(CrossKeysValues, base_en_10s_floor, kBase, 10.0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(EncoderPool, base_en_10s_floor, kBase, 10.0)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK_CAPTURE(EncoderPanelTypes, base_en_10s_floor, kBase, 10.0)->Unit(benchmark::kMillisecond)->Iterations(30);
// An F32 checkpoint's products read F32 panels, an F16 one's F16 panels (half the bytes).
BENCHMARK_CAPTURE(EncoderLayers, base_en_10s_floor_f32_checkpoint, kBase, 10.0, 0.0, DType::F32)
    ->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(CrossKeysValues, base_en_10s_floor_f32_checkpoint, kBase, 10.0, DType::F32)
    ->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(DecoderWindow, base_en_10s_floor, kBase, 10.0, 9)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_CAPTURE(TokenPick, base_en, kBase, false)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK_CAPTURE(TokenPick, base_en_held_to_avx2, kBase, true)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK_CAPTURE(DecoderStep, base_en, kBase, DType::F16, 30.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecoderStep, base_en_10s_floor, kBase, DType::F16, 10.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecoderStep, base_en_f32_checkpoint, kBase, DType::F32, 30.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Transcribe, base_en_30s, kBase, 30.0, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Transcribe, base_en_4s, kBase, 4.0, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Transcribe, base_en_4s_trimmed, kBase, 4.0, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Dictation, base_en_voice_road, kBase)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(DictationStages, base_en_voice_road, kBase)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK_CAPTURE(Encoder, distil_medium_en_full_window, kDistil, 4.0, false)
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Encoder, distil_medium_en_4s_trimmed, kDistil, 4.0, true)
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(DecoderStep, distil_medium_en, kDistil, DType::F16, 30.0)->Unit(benchmark::kMillisecond);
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
