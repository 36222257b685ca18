/*
 * Turns recorded samples or a WAV file into text with the main model, and can begin a recording's
 * run before its text is asked for. An early run keeps the inputs it worked from; the later call
 * compares them with its own and takes the early result only if they match and the run succeeded,
 * otherwise it transcribes again. The later call holds the model slot's lock to its end, while an
 * early run needs it just to begin and then lives on its own model handle. The engine's work is
 * done on blocking threads.
 */
#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "fw/runtime.hpp"
#include "text/unicode.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

// Atomic because they can be set while transcriptions read them. A run takes both when its options
// are built, so a change reaches later runs only.
std::atomic<bool> g_recording_trim{true};
std::atomic<double> g_recording_floor{kRecordingEncoderFloorSeconds};

std::expected<Transcript, std::string> run_engine(const Model& model, std::span<const float> samples,
                                                  std::uint32_t rate, const TranscribeOptions& options) {
  // The seam stands in for the engine in fresh and early runs of recorded samples alike.
  if (auto& engine = speech_seams().engine) return engine(model, samples, rate, options);
  return model.transcribe(samples, rate, options);
}

// The handle and the samples come by value, so the task owns what it reads for as long as it runs.
std::expected<Transcript, std::string> run_model(ModelHandle model, std::vector<float> samples, std::uint32_t rate,
                                                 TranscribeOptions options) {
  return run_engine(*model, samples, rate, options);
}

// An early run's own, on the blocking pool: a failure of any kind is its result.
std::expected<Transcript, std::string> run_early(const EarlyTranscription::Inputs* inputs) {
  // An exception turned into an error lets the waiting call fall back to a fresh run instead of
  // failing with it.
  try {
    auto result = run_engine(*inputs->model, inputs->samples, inputs->sample_rate, inputs->options);
    // The name was noted when the run began. If it differs now, the result cannot be credited to
    // either set of kernels, so it is given up.
    if (result && kernels_name() != inputs->kernels) return std::unexpected(std::string("the kernels changed while it ran"));
    return result;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // Compares bits, not values: 0.0 and -0.0 differ, while a NaN equals its identical copy. The
  // empty case is settled first because data() may then be null, which memcmp does not allow.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The runs begun ahead, for the exit to wait for; never destroyed: a run may end while the process does.
std::mutex g_early_mutex;
// Weak pointers, so being listed does not keep a finished run and its samples in memory.
std::vector<std::weak_ptr<EarlyTranscription>>& g_early = *new std::vector<std::weak_ptr<EarlyTranscription>>();

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs whole on a blocking thread, reading the file included. It uses the engine's default
// options, not those for recordings.
std::expected<std::string, std::string> transcribe_file_with(ModelHandle model, std::string file_path) {
  auto wav = read_wav_file(file_path);
  if (!wav) return std::unexpected("Failed to open audio file: " + wav.error());
  logger()->info("[Whisper] Audio file: {}Hz, {} channels", wav->sample_rate, wav->channels);
  auto transcript = model->transcribe(wav->samples, wav->sample_rate);
  if (!transcript) return std::unexpected(transcript.error());
  return join_segments(*transcript);
}

}  // namespace

TranscribeOptions recording_transcribe_options() {
  TranscribeOptions options;
  options.trim_encoder_to_input = g_recording_trim.load();
  options.encoder_floor_seconds = g_recording_floor.load();
  options.encoder_margin_seconds = kRecordingEncoderMarginSeconds;
  return options;
}

// A change between an early run's start and the final call makes their options differ, so that
// early result is not used.
void set_recording_encoder(bool trim, double floor_seconds) {
  g_recording_trim = trim;
  g_recording_floor = floor_seconds;
}

std::string join_segments(const Transcript& transcript) {
  // Segment texts carry their own leading space: one space between them, not two.
  std::string joined;
  for (const auto& s : transcript.segments) {
    // Segments " Hello", " " and " world" give "Hello world": the blank one is skipped before a
    // space is added for it.
    const auto piece = text::trim(s.text);
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

// Begins a transcription without waiting. The samples are moved from only after the checks have
// passed, so a caller told busy or unable still has its audio.
std::expected<std::shared_ptr<EarlyTranscription>, EarlyTranscription::NotBegun> EarlyTranscription::begin(
    std::vector<float>&& samples, std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::unexpected(NotBegun::unable);
  auto early = std::shared_ptr<EarlyTranscription>(new EarlyTranscription());
  auto& slot = WHISPER_MODEL();
  // Tried, not awaited: a slot in use gives busy at once, while a missing model or a zero rate
  // gives unable.
  auto guard = slot.mutex.try_lock();
  if (!guard) return std::unexpected(NotBegun::busy);
  if (!slot.loaded) return std::unexpected(NotBegun::unable);
  // The run's own handle keeps the model usable after the slot is unlocked, even if the slot is
  // emptied or refilled meanwhile.
  early->inputs_.model = slot.loaded->model;
  early->inputs_.samples = std::move(samples);
  early->inputs_.sample_rate = sample_rate;
  early->inputs_.options = recording_transcribe_options();
  early->inputs_.kernels = kernels_name();
  // Held from before anyone else can see the object until run() lets it go, so gaining this lock
  // means the result is there.
  early->held_ = early->running_.try_lock();  // a new lock: always free
  early->began_ = std::chrono::steady_clock::now();
  {
    // Counted before the slot is let go: the exit's release takes the slot before it looks for
    // the runs begun, so a run it does not find cannot have the model.
    std::lock_guard lock(g_early_mutex);
    // Pruned at each start, which keeps the list from growing with runs long gone.
    std::erase_if(g_early, [](const std::weak_ptr<EarlyTranscription>& e) { return e.expired(); });
    g_early.push_back(early);
  }
  // Let go before the work begins, so the final call can take the slot while this run is still
  // going.
  guard.reset();
  // The coroutine gets its own shared pointer: the run reaches its end even if the caller drops
  // the one returned.
  fw::Runtime::global().spawn(run(early));
  return early;
}

boost::asio::awaitable<void> EarlyTranscription::all_ended() {
  // Strong pointers are collected under the mutex and awaited after it is released, since a
  // std::mutex must not be held across a suspension. They also keep each run's lock alive while it
  // is waited for.
  std::vector<std::shared_ptr<EarlyTranscription>> going;
  {
    std::lock_guard lock(g_early_mutex);
    for (const auto& e : g_early)
      if (auto early = e.lock()) going.push_back(std::move(early));
  }
  for (const auto& early : going) {
    // The lock is wanted only as a signal and is dropped at once; a run that has already ended
    // lets this through directly.
    auto finished = early->running_.lock();
    (void)co_await std::move(finished);
  }
}

boost::asio::awaitable<void> EarlyTranscription::run(std::shared_ptr<EarlyTranscription> self) {
  // The pointer stays valid because self lives in this coroutine's frame. The inputs are not
  // changed from here on, so transcribe_samples may compare them while the engine reads them.
  auto task = fw::run_blocking(run_early, &std::as_const(self->inputs_));
  self->result_ = co_await std::move(task);
  // The result and the end time are written before the lock is released, because readers look at
  // them only after gaining it.
  self->ended_ = std::chrono::steady_clock::now();
  self->held_.reset();  // whoever waits for the result goes on
}

// Names the first input that differs, for the log, or gives nothing when the early result can
// stand in for a fresh one.
std::optional<std::string_view> EarlyTranscription::difference(const Inputs& inputs, const Inputs& other) {
  if (!same_bits(inputs.samples, other.samples)) return "the samples";
  if (inputs.sample_rate != other.sample_rate) return "the sample rate";
  if (inputs.model != other.model) return "the model";
  if (!(inputs.options == other.options)) return "the transcription's settings";
  if (inputs.kernels != other.kernels) return "the engine's kernels";
  return std::nullopt;
}

// Keeps the slot locked from the first check to the return, so the model cannot be unloaded or
// replaced in between. The early run may be null, which simply means a fresh transcription.
boost::asio::awaitable<std::expected<std::string, std::string>> transcribe_samples(
    std::vector<float> samples, std::uint32_t sample_rate, std::shared_ptr<EarlyTranscription> early) {
  logger()->info("[Whisper] Starting transcription...");
  auto& slot = WHISPER_MODEL();
  auto guard = co_await slot.mutex.lock();
  if (!slot.loaded) co_return std::unexpected(std::string("Model not loaded"));
  if (sample_rate == 0) co_return std::unexpected(std::string("Sample rate is 0"));
  // Gathered the same way as in begin(), but from the settings, model and kernels that hold now;
  // this is what makes the comparison meaningful.
  EarlyTranscription::Inputs inputs{std::move(samples), sample_rate, slot.loaded->model, recording_transcribe_options(),
                                    kernels_name()};
  std::optional<std::expected<Transcript, std::string>> result;
  if (early) {
    // Noted before any wait. With the run begun at 600 ms, this call at 1000 and the end at 1050,
    // the log says begun 400.0 ms before the call and done 50.0 ms after it.
    const auto asked = std::chrono::steady_clock::now();
    auto different = EarlyTranscription::difference(inputs, early->inputs_);
    // Compared before waiting, so a run of other inputs costs no delay; it goes on by itself while
    // the fresh one starts.
    if (!different) {
      auto finished = early->running_.lock();
      auto done = co_await std::move(finished);
      if (early->result_) {
        logger()->info("[Whisper] Transcribed ahead: begun {:.1f} ms before the call, done {:.1f} ms {} it",
                       ms_between(early->began_, asked), std::abs(ms_between(asked, early->ended_)),
                       early->ended_ <= asked ? "before" : "after");
        // Copied, not moved, as the early run is shared and others may still hold it.
        result = early->result_;
      } else {
        log::tell(logger(), "[Whisper] The transcription begun ahead failed ({}): transcribing again",
                  early->result_.error());
      }
    } else {
      log::tell(logger(), "[Whisper] The transcription begun ahead is of other inputs ({} changed): transcribing again",
                *different);
    }
  }
  // Reached without a result when there was no early run, its inputs differed or it failed. The
  // samples are still whole, since the comparison only read them, and are moved out here.
  if (!result) {
    auto task = fw::run_blocking(run_model, inputs.model, std::move(inputs.samples), sample_rate, inputs.options);
    result = co_await std::move(task);
  }
  if (!*result) co_return std::unexpected(result->error());
  const auto& st = (*result)->stages;
  // Stage times are scaled by 1000 for the log, so 0.25 shows as 250.0 ms. For a result taken from
  // an early run they are that run's times, not the time this call waited.
  logger()->info(
      "[Whisper] Transcription stages: log-mel {:.1f} ms, encoder {:.1f} ms, cross K/V {:.1f} ms, language {:.1f} ms, "
      "decoder {:.1f} ms over {} steps",
      st.log_mel * 1e3, st.encoder * 1e3, st.cross_kv * 1e3, st.language * 1e3, st.decoder * 1e3, st.decoder_steps);
  auto text = join_segments(**result);
  logger()->info("[Whisper] Transcription complete: \"{}\"", log::outside(text));
  co_return text;
}

// Holds the main slot throughout, as transcribe_samples does. The model is checked first, so
// without one the file is not opened at all.
boost::asio::awaitable<std::expected<std::string, std::string>> transcribe_audio_file(std::string file_path) {
  auto& slot = WHISPER_MODEL();
  auto guard = co_await slot.mutex.lock();
  if (!slot.loaded) co_return std::unexpected(std::string("Model not loaded"));
  auto model = slot.loaded->model;
  auto task = fw::run_blocking(transcribe_file_with, model, std::move(file_path));
  auto result = co_await std::move(task);
  co_return result;
}

}  // namespace corvane::whisper
