#include "whisper/engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "fw/platform/files.hpp"
#include "whisper/audio.hpp"
#include "kernels.hpp"
#include "work_pool.hpp"

namespace corvane::whisper {
namespace {

std::expected<nlohmann::json, std::string> read_json(const std::filesystem::path& path) {
  auto text = fw::platform::read_file(path);
  if (!text || !*text) return std::unexpected(fmt::format("cannot read {}", path.string()));
  auto j = nlohmann::json::parse(**text, nullptr, false);
  if (j.is_discarded()) return std::unexpected(fmt::format("{} is not valid JSON", path.string()));
  return j;
}

// Whole-number token ids of a JSON array member, from the first of the objects that has it.
std::optional<std::vector<TokenId>> id_list(std::initializer_list<const nlohmann::json*> sources, const char* key) {
  for (auto* j : sources) {
    if (!j->is_object() || !j->contains(key) || !(*j)[key].is_array()) continue;
    std::vector<TokenId> ids;
    for (auto& v : (*j)[key])
      if (v.is_number_integer()) ids.push_back(TokenId(v.get<std::int64_t>()));
    return ids;
  }
  return std::nullopt;
}

// When the tokens end in a loop (a pattern repeated back to back), the length to keep:
// everything before the loop and one copy of its pattern. Zero when there is no loop.
std::size_t loop_free_length(const std::vector<TokenId>& t) {
  const std::size_t n = t.size();
  for (std::size_t len = 1; len <= std::min<std::size_t>(n / 2, 64); ++len) {
    std::size_t copies = 1;
    while ((copies + 1) * len <= n &&
           std::equal(t.end() - len, t.end(), t.end() - (copies + 1) * len))
      ++copies;
    // A single token may honestly repeat a few times ("no no no"); loops are longer.
    if (copies >= 4 && copies * len >= 8) return n - (copies - 1) * len;
  }
  return 0;
}

// The encoder's first weights' bytes, in the order it reads them, up to about `budget`.
std::vector<std::span<const unsigned char>> first_weights(const Weights& w, std::size_t budget) {
  std::vector<std::span<const unsigned char>> spans;
  std::size_t bytes = 0;
  auto add = [&](const void* p, std::size_t n) {
    if (!p || bytes >= budget) return;
    n = std::min(n, budget - bytes + 1);
    spans.emplace_back(static_cast<const unsigned char*>(p), n);
    bytes += n;
  };
  auto linear = [&](const Linear& l) {
    const std::size_t rows = l.panels ? std::size_t(l.out + kPanelWidth - 1) / kPanelWidth * kPanelWidth : l.out;
    add(l.w, rows * std::size_t(l.in) * sizeof(float));
    add(l.panels16, rows * std::size_t(l.in) * sizeof(std::uint16_t));
    add(l.b, std::size_t(l.out) * sizeof(float));
  };
  linear(w.conv1);
  linear(w.conv2);
  for (const auto& l : w.encoder)
    for (const Linear* x : {&l.attn.q, &l.attn.k, &l.attn.v, &l.attn.o, &l.fc1, &l.fc2}) linear(*x);
  return spans;
}

}  // namespace

std::string kernels_name() { return has_avx512() ? "512-bit" : has_avx2_fma() ? "256-bit" : "portable"; }

std::size_t Model::warm_up(std::chrono::steady_clock::time_point awake_until) const {
  auto& pool = WorkPool::shared();
  pool.stay_awake_until(awake_until);
  // What the encoder's first layers read (base.en's convolutions and first block in F32;
  // in F16 panels, two blocks and part of a third): half the last-level cache of a desktop,
  // so the rest of the machine keeps its share.
  constexpr std::size_t kBudget = std::size_t(16) << 20;
  const auto spans = first_weights(*weights_, kBudget);
  std::size_t total = 0;
  for (auto s : spans) total += s.size();
  // One byte a cache line, each thread its share, so the lines reach every core's way in.
  std::atomic<unsigned> sink = 0;
  const int parts = pool.size();
  pool.run(parts, [&](int p) {
    const std::size_t begin = total * p / parts, end = total * (p + 1) / parts;
    std::size_t at = 0;
    unsigned sum = 0;
    for (auto s : spans) {
      const std::size_t lo = std::max(begin, at), hi = std::min(end, at + s.size());
      for (std::size_t i = lo; i < hi; i += 64) sum += s[i - at];
      at += s.size();
    }
    sink.fetch_add(sum, std::memory_order_relaxed);
  });
  return total;
}

void Model::end_warm_up() { WorkPool::shared().end_stay_awake(); }

Model::PoolThreads Model::pool_threads() {
  auto& pool = WorkPool::shared();
  return {pool.size() - 1, pool.asleep()};
}

std::expected<std::shared_ptr<const Model>, std::string> Model::create(std::shared_ptr<const Weights> weights,
                                                                       Tokenizer tokenizer,
                                                                       const nlohmann::json& config,
                                                                       const nlohmann::json& generation,
                                                                       bool english_name, bool english_fixed) {
  std::shared_ptr<Model> m(new Model());
  const int vocab = weights->config.vocab_size;
  auto special = [&](std::initializer_list<const char*> texts) -> std::optional<TokenId> {
    for (auto* t : texts)
      if (auto id = tokenizer.id_of(t); id && *id < vocab) return id;
    return std::nullopt;
  };
  auto eot = special({"<|endoftext|>"});
  auto sot = special({"<|startoftranscript|>"});
  auto no_ts = special({"<|notimestamps|>"});
  if (!eot || !sot || !no_ts)
    return std::unexpected("the tokenizer lacks <|endoftext|>, <|startoftranscript|> or <|notimestamps|>");
  m->eot_ = *eot;
  m->sot_ = *sot;
  m->no_timestamps_ = *no_ts;
  m->no_speech_ = special({"<|nospeech|>", "<|nocaptions|>"});
  m->timestamp_begin_ = special({"<|0.00|>"}).value_or(*no_ts + 1);

  // Languages and task: from generation_config.json, or found in the tokenizer by their text.
  static const std::regex lang_token(R"(<\|([a-z]{2,3})\|>)");
  std::smatch match;
  if (generation.is_object() && generation.contains("lang_to_id") && generation["lang_to_id"].is_object()) {
    for (auto& [text, id] : generation["lang_to_id"].items())
      if (std::regex_match(text, match, lang_token) && id.is_number_integer() && id.get<std::int64_t>() >= 0 &&
          id.get<std::int64_t>() < vocab)
        m->languages_.emplace_back(match[1].str(), TokenId(id.get<std::int64_t>()));
  } else {
    for (auto id : tokenizer.special_ids()) {
      std::string text(tokenizer.text_of(id));
      if (id < vocab && std::regex_match(text, match, lang_token)) m->languages_.emplace_back(match[1].str(), id);
    }
  }
  std::sort(m->languages_.begin(), m->languages_.end(), [](auto& a, auto& b) { return a.second < b.second; });
  std::optional<TokenId> transcribe;
  if (generation.is_object() && generation.contains("task_to_id") && generation["task_to_id"].is_object() &&
      generation["task_to_id"].contains("transcribe") && generation["task_to_id"]["transcribe"].is_number_integer()) {
    auto v = generation["task_to_id"]["transcribe"].get<std::int64_t>();
    if (v >= 0 && v < vocab) transcribe = TokenId(v);
  }
  if (!transcribe) transcribe = special({"<|transcribe|>"});
  if (generation.is_object() && generation.contains("is_multilingual") && generation["is_multilingual"].is_boolean())
    m->multilingual_ = generation["is_multilingual"].get<bool>();
  else
    m->multilingual_ = !english_name && !m->languages_.empty() && transcribe;
  if (m->multilingual_ && (!transcribe || m->languages_.empty()))
    return std::unexpected("the multilingual tokenizer lacks its language or <|transcribe|> tokens");
  m->transcribe_ = transcribe.value_or(-1);
  m->english_fixed_ = english_fixed;

  // Suppressed at every step: the non-speech symbols the checkpoint lists, every special
  // token but end-of-text, and the timestamps (this engine decodes without them).
  m->suppressed_.assign(vocab, false);
  for (auto t : id_list({&generation, &config}, "suppress_tokens").value_or(std::vector<TokenId>{}))
    if (t >= 0 && t < vocab) m->suppressed_[t] = true;
  for (auto t : tokenizer.special_ids())
    if (t < vocab && t != m->eot_) m->suppressed_[t] = true;
  for (TokenId t = std::max<TokenId>(m->timestamp_begin_, 0); t < vocab; ++t) m->suppressed_[t] = true;
  // A text never starts with a bare space or ends before it starts.
  if (auto b = id_list({&generation, &config}, "begin_suppress_tokens")) {
    m->begin_suppressed_ = *b;
  } else {
    m->begin_suppressed_ = {m->eot_};
    if (auto space = tokenizer.id_of("\xC4\xA0")) m->begin_suppressed_.push_back(*space);
  }
  m->mel_filters_ = mel_filter_bank(weights->config.n_mels);
  m->weights_ = std::move(weights);
  m->tokenizer_ = std::move(tokenizer);
  return std::shared_ptr<const Model>(std::move(m));
}

std::vector<TokenId> Model::prompt(const std::string& language) const {
  if (!multilingual_) return {sot_, no_timestamps_};
  TokenId lang = languages_.front().second;
  for (auto& [code, id] : languages_)
    if (code == language) lang = id;
  return {sot_, lang, transcribe_, no_timestamps_};
}

std::vector<float> Model::features(std::span<const float> window_samples) const {
  return log_mel_window(window_samples, mel_filters_, config().n_mels);
}

std::vector<float> Model::encode_window(std::span<const float> mel, int frames) const {
  return encode(*weights_, mel, kWindowFrames, frames);
}

std::string Model::detect_language(Decoder& dec) const {
  if (!multilingual_) return "en";
  dec.reset();
  const TokenId start[] = {sot_};
  auto logits = dec.feed(start);
  dec.reset();
  auto best = std::max_element(languages_.begin(), languages_.end(),
                               [&](auto& a, auto& b) { return logits[a.second] < logits[b.second]; });
  return best->first;
}

std::expected<WindowResult, std::string> Model::decode_window(Decoder& dec, const std::string& language,
                                                              const TranscribeOptions& options) const {
  const Config& c = config();
  const auto tokens = prompt(language);
  const int room = c.max_target_positions - int(tokens.size());
  if (room <= 0) return std::unexpected("the decoder context is too short for the prompt");
  int cap = options.max_tokens > 0 ? options.max_tokens : c.max_target_positions / 2;
  cap = std::min(cap, room);

  dec.reset();
  // Each step's token picked as its logits are computed: the suppressed tokens, and at the
  // first generated token also the begin-suppressed ones, left out.
  Decoder::Pick next{&suppressed_, begin_suppressed_};
  // The no-speech probability is read at the start token, before any suppression: its
  // softmax taken in the output projection's pass, shared out, while the logits are in cache.
  if (no_speech_) next.total_at = 0;
  const auto& logits = dec.feed(tokens, &next);
  WindowResult r;
  if (no_speech_) r.no_speech_probability = float(std::exp(double(logits[std::size_t(*no_speech_)]) - next.log_total));
  next.total_at = -1;
  // Per kept token, so the loop rule's cut takes the dropped tokens' share out as well.
  std::vector<double> logprobs;
  double end_logprob = 0;  // of the end-of-text token, when it ended the window
  for (int i = 0; i < cap; ++i) {
    const TokenId token = next.token;
    const float logprob = next.logprob;
    if (token < 0) break;
    if (token == eot_) {
      end_logprob = logprob;
      break;
    }
    r.tokens.push_back(token);
    logprobs.push_back(logprob);
    if (auto keep = loop_free_length(r.tokens)) {
      r.tokens.resize(keep);
      logprobs.resize(keep);
      break;
    }
    if (i + 1 == cap) break;
    const TokenId one[] = {token};
    next.also_banned = {};
    dec.feed(one, &next);
  }
  double logprob_sum = 0;
  for (double l : logprobs) logprob_sum += l;
  logprob_sum += end_logprob;
  r.average_logprob = float(logprob_sum / double(r.tokens.size() + 1));
  r.silent = r.no_speech_probability > options.no_speech_threshold && r.average_logprob < options.logprob_threshold;
  r.text = tokenizer_.decode(r.tokens);
  return r;
}

namespace {

// Input that runs a trimmed encoder over a window of its own.
bool short_input(std::size_t input_samples, const TranscribeOptions& options) {
  return options.trim_encoder_to_input && input_samples < std::size_t(kWindowSamples);
}

}  // namespace

int encoder_frames(std::size_t input_samples, std::size_t window_samples, const TranscribeOptions& options) {
  if (!short_input(input_samples, options)) return kWindowFrames;
  const double floor = std::max(0.0, options.encoder_floor_seconds) * kSampleRate;
  const double margin = std::max(0.0, options.encoder_margin_seconds) * kSampleRate;
  const double wanted = std::max(double(window_samples) + margin, floor);
  const auto samples = std::size_t(std::min(wanted, double(kWindowSamples)));
  return std::min(kWindowFrames, (frames_of_samples(samples) + 1) / 2 * 2);
}

TranscriptionWindows::TranscriptionWindows(const Model& model, std::span<const float> audio,
                                           const TranscribeOptions& options)
    : model_(model), audio_(audio), options_(options), count_(windows_of_samples(audio.size())) {
  if (count_ > 0 && !short_input(audio.size(), options))
    recording_.emplace(audio, model.mel_filters_, model.config().n_mels);
}

std::size_t TranscriptionWindows::samples(std::size_t k) const {
  if (!recording_) return audio_.size();
  return std::min<std::size_t>(kWindowFrames, recording_->content_frames() - k * kWindowFrames) * kHopLength;
}

int TranscriptionWindows::encoder_frames(std::size_t k) const {
  return std::min(whisper::encoder_frames(audio_.size(), samples(k), options_), model_.whole_frames());
}

std::vector<float> TranscriptionWindows::mel(std::size_t k) const {
  return recording_ ? recording_->window(k) : model_.features(audio_);
}

std::optional<std::vector<float>> TranscriptionWindows::detection_mel() const {
  if (!recording_ || recording_->content_frames() >= std::size_t(kWindowFrames)) return std::nullopt;
  return recording_->frames_from(0);
}

TranscriptionWindows Model::windows(std::span<const float> audio, const TranscribeOptions& options) const {
  return TranscriptionWindows(*this, audio, options);
}

int short_input_token_cap(std::size_t window_samples) {
  constexpr int kTokensPerSecond = 8;  // twice a fast talker's rate
  constexpr int kSlack = 16;           // timestamps, punctuation, a short word in a short clip
  return int(std::ceil(double(window_samples) / kSampleRate * kTokensPerSecond)) + kSlack;
}

std::expected<Transcript, std::string> Model::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                         const TranscribeOptions& options) const {
  try {
    return run_transcription(samples, sample_rate, options);
  } catch (const std::exception& e) {  // out of memory, mostly
    return std::unexpected(fmt::format("transcription failed: {}", e.what()));
  }
}

std::expected<Transcript, std::string> Model::run_transcription(std::span<const float> samples,
                                                                std::uint32_t sample_rate,
                                                                const TranscribeOptions& options) const {
  auto audio = resample_to_16k(samples, sample_rate);
  if (!audio) return std::unexpected(audio.error());
  Transcript out;
  std::optional<std::string> language = options.language;
  if (!multilingual_) language = "en";
  else if (!language && english_fixed_) language = "en";
  if (language && multilingual_ &&
      std::none_of(languages_.begin(), languages_.end(), [&](auto& l) { return l.first == *language; }))
    return std::unexpected(fmt::format("the model has no language {}", *language));

  auto& stages = out.stages;
  auto lap = std::chrono::steady_clock::now();
  auto charge = [&lap](double& stage) {
    const auto now = std::chrono::steady_clock::now();
    stage += std::chrono::duration<double>(now - lap).count();
    lap = now;
  };
  const TranscriptionWindows windows(*this, *audio, options);
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const auto mel = windows.mel(k);
    // From here the transcription's own jobs follow each other closely enough to keep the
    // pool's threads going; a warm-up's stay-awake would keep them spinning after its end.
    if (k == 0) end_warm_up();
    charge(stages.log_mel);
    const int frames = windows.encoder_frames(k);
    auto enc = encode_window(mel, frames);
    charge(stages.encoder);
    Decoder dec(*weights_, enc, frames / 2);  // cross-attention keys once for detection and decoding
    charge(stages.cross_kv);
    if (!language) {
      // The language is always detected on a whole window through the full encoder: less
      // than a window of audio is the first 30 s with the silence after the end, and a
      // trimmed short input's encoder is run again over its silence-padded window.
      if (auto first = windows.detection_mel()) {
        auto detection_enc = encode_window(*first, frames);
        Decoder detection(*weights_, detection_enc, frames / 2);
        language = detect_language(detection);
      } else if (frames < whole_frames()) {
        auto detection_enc = encode_window(mel, whole_frames());
        Decoder detection(*weights_, detection_enc, whole_frames() / 2);
        language = detect_language(detection);
      } else {
        language = detect_language(dec);
      }
      charge(stages.language);
    }
    TranscribeOptions window_options = options;
    if (frames < whole_frames()) {
      const int cap = short_input_token_cap(windows.samples(k));
      window_options.max_tokens = options.max_tokens > 0 ? std::min(options.max_tokens, cap) : cap;
    }
    const int steps_before = dec.steps();
    auto r = decode_window(dec, *language, window_options);
    stages.decoder_steps += dec.steps() - steps_before;
    charge(stages.decoder);
    if (!r) return std::unexpected(r.error());
    if (r->silent || r->text.empty()) continue;
    const std::size_t start = windows.first_sample(k);
    out.segments.push_back({std::move(r->text), double(start) / kSampleRate,
                            double(start + windows.samples(k)) / kSampleRate});
  }
  out.language = language.value_or("en");
  return out;
}

std::expected<std::filesystem::path, std::string> model_revision_folder(const std::filesystem::path& folder,
                                                                        std::string_view repo_id) {
  auto slash = repo_id.find('/');
  auto bad = [&] { return std::unexpected(fmt::format("'{}' is not a model repository id", repo_id)); };
  if (slash == std::string_view::npos) return bad();
  auto owner = repo_id.substr(0, slash), name = repo_id.substr(slash + 1);
  for (auto part : {owner, name}) {
    if (part.empty() || part == "." || part == ".." ||
        !std::all_of(part.begin(), part.end(), [](char ch) {
          return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
        }))
      return bad();
  }
  return folder / std::string(owner) / std::string(name) / "main";
}

std::expected<ModelHandle, std::string> build_model(std::string_view repo_id, const std::filesystem::path& folder) {
  auto dir = model_revision_folder(folder, repo_id);
  if (!dir) return std::unexpected(dir.error());
  for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"})
    if (std::error_code ec; !std::filesystem::exists(*dir / name, ec))
      return std::unexpected(fmt::format("{} is not downloaded: {} is missing", repo_id, (*dir / name).string()));
  auto config_json = read_json(*dir / "config.json");
  if (!config_json) return std::unexpected(config_json.error());
  nlohmann::json generation;
  if (std::error_code ec; std::filesystem::exists(*dir / "generation_config.json", ec)) {
    auto g = read_json(*dir / "generation_config.json");
    if (!g) return std::unexpected(g.error());
    generation = std::move(*g);
  }
  auto config = parse_config(*config_json);
  if (!config) return std::unexpected(config.error());
  auto tokenizer = Tokenizer::load(*dir / "tokenizer.json");
  if (!tokenizer) return std::unexpected(tokenizer.error());
  auto file = SafetensorsFile::open(*dir / "model.safetensors");
  if (!file) return std::unexpected(file.error());
  auto weights = bind_weights(*file, *config);
  if (!weights) return std::unexpected(fmt::format("{}: {}", (*dir / "model.safetensors").string(), weights.error()));
  const bool english_name = repo_id.ends_with(".en");
  const bool distilled = repo_id.starts_with("distil-whisper/");
  return Model::create(std::move(*weights), std::move(*tokenizer), *config_json, generation, english_name, distilled);
}

}  // namespace corvane::whisper
