/*
 * Records the default microphone for dictation and for subtitles, reads its name, and warms the
 * audio path up. A capture takes a turn in its kind's slot, opens a stream at the device's own
 * channel count and rate, then idles in a loop while the stream's callbacks mix blocks to mono and
 * append them to a sample buffer. The loop ends when a flag falls or a newer claim comes, and the
 * stream is closed before the turn ends. Dictation shares global state (IS_RECORDING,
 * AUDIO_BUFFER, CAPTURE_SAMPLE_RATE); a subtitle run carries its samples and rate in a context.
 */
#include "whisper_audio/capture.hpp"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "log/log.hpp"
#include "whisper_audio/devices.hpp"
#include "whisper_audio/win_beep.hpp"

namespace corvane::whisper {

using fw::platform::SampleType;

namespace {

auto logger() { return log::module("whisper"); }

// One open capture per kind. A claim bumps the generation, which tells an
// older capture to end at once; its capture then waits until the older one
// has closed its stream, and opens none once a newer claim has come.
class CaptureSlot {
 public:
  // Ids start at 1, as the count is raised before it is returned; SlotTurn relies on that to read
  // 0 as "not claimed yet".
  std::uint64_t claim() {
    std::lock_guard lock(mutex_);
    ++generation_;
    // Wakes both a capture running in still_current and an older claim still waiting in take.
    changed_.notify_all();
    return generation_;
  }
  // False when a newer claim came first: the turn is not held.
  bool take(std::uint64_t mine) {
    std::unique_lock lock(mutex_);
    // The wait is bounded: after two seconds without a newer claim the turn is taken even if an
    // older stream is still open, so open_ is a count that can pass 1, not a flag.
    changed_.wait_for(lock, std::chrono::seconds(2), [&] { return open_ == 0 || generation_ != mine; });
    // The wait also ends for a newer claim. If claims 4 and 5 both wait for 3 to close, 4 wakes,
    // finds generation_ at 5 and gives up, and 5 goes on.
    if (generation_ != mine) return false;
    ++open_;
    return true;
  }
  // Waits up to `period`; false once a newer capture has begun.
  bool still_current(std::uint64_t mine, std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    // This wait doubles as the capture loop's sleep: a newer claim cuts it short, otherwise it
    // lasts the whole period.
    changed_.wait_for(lock, period, [&] { return generation_ != mine; });
    return generation_ == mine;
  }
  // Call it once for each take that returned true, and only after the stream is closed: it lets
  // the next capture open the microphone.
  void end() {
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Id of the newest claim; a capture holding any other id is out of date.
  std::uint64_t generation_ = 0;
  // Turns taken and not yet ended.
  int open_ = 0;
};

CaptureSlot& dictation_slot() {
  static CaptureSlot& slot = *new CaptureSlot();  // never destroyed: tasks outlive static destructors
  return slot;
}
CaptureSlot& subtitle_slot() {
  static CaptureSlot& slot = *new CaptureSlot();  // never destroyed: tasks outlive static destructors
  return slot;
}

// Holds a slot for as long as a capture runs; a claim of 0 is made here.
struct SlotTurn {
  CaptureSlot& slot;
  std::uint64_t id;
  // Must stay declared after id: members are initialised in declaration order, and take reads id.
  bool held;
  explicit SlotTurn(CaptureSlot& s, std::uint64_t claimed = 0)
      : slot(s), id(claimed ? claimed : s.claim()), held(s.take(id)) {}
  ~SlotTurn() {
    // A turn that was refused never raised open_, so it must not lower it.
    if (held) slot.end();
  }
};

// Converts to float, then averages the interleaved channels of each frame: stereo {0.2, 0.4, 0.6,
// 0.8} gives {0.3, 0.7}.
template <class S>
std::vector<float> mono_of(std::span<const S> block, std::size_t channels) {
  std::vector<float> converted(block.size());
  for (std::size_t i = 0; i < block.size(); ++i) {
    // 32767 becomes 1.0, and -32768 lands just below -1.0.
    if constexpr (std::is_same_v<S, std::int16_t>) converted[i] = static_cast<float>(block[i] / 32767.0);
    else converted[i] = block[i];
  }
  // A channel count of 0 leaves here too; the loop below would never advance with it.
  if (channels <= 1) return converted;
  std::vector<float> mono;
  // Rounded up so that a partial last frame has room: 5 samples in 2 channels reserve 3.
  mono.reserve((converted.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < converted.size(); i += channels) {
    float sum = 0;
    for (std::size_t k = i; k < std::min(i + channels, converted.size()); ++k) sum += converted[k];
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

// The dictation callbacks inside their append; counted before the flag is read.
std::atomic<int> g_appending{0};

template <class S>
void append_dictation(std::span<const S> block, std::size_t channels) {
  // With this order, once IS_RECORDING is cleared a callback either shows in the count or finds
  // the flag down. Reading the flag first would let one slip past dictation_appends_ended and
  // append later.
  g_appending.fetch_add(1);
  // Lowers the count on every way out, the early returns included.
  struct Counted {
    ~Counted() { g_appending.fetch_sub(1); }
  } counted;
  if (!IS_RECORDING) return;
  // Mixed before the lock is tried, so the buffer is held for the insert alone.
  auto mono = mono_of(block, channels);
  auto& buffer = AUDIO_BUFFER();
  std::unique_lock lock(buffer.mutex, std::try_to_lock);
  if (!lock) return;  // the device thread never waits: this batch is lost
  buffer.samples.insert(buffer.samples.end(), mono.begin(), mono.end());
}

template <class S>
void append_subtitle(std::span<const S> block, std::size_t channels, const std::atomic<bool>& active,
                     SubtitleSamples& samples) {
  // The run's own flag gates its samples: a block that arrives after the run has ended is dropped.
  if (!active) return;
  auto mono = mono_of(block, channels);
  (void)samples.with([&](std::vector<float>& list) { list.insert(list.end(), mono.begin(), mono.end()); });
}

// The stream's data callbacks for its sample type.
fw::platform::InputCallbacks dictation_callbacks(std::size_t channels) {
  fw::platform::InputCallbacks c;
  // The channel count is captured by value because the callbacks outlive this call.
  c.on_i16 = [channels](std::span<const std::int16_t> b) { append_dictation(b, channels); };
  c.on_f32 = [channels](std::span<const float> b) { append_dictation(b, channels); };
  c.on_error = [](const std::string& e) { logger()->error("[Whisper] Audio stream error: {}", e); };
  return c;
}

}  // namespace

// Built on first use and never destroyed, like the slots, so a late callback still finds it.
SampleBuffer& AUDIO_BUFFER() {
  static auto* buffer = new SampleBuffer;
  return *buffer;
}

SampleRateCell& CAPTURE_SAMPLE_RATE() {
  static auto* cell = new SampleRateCell;
  return *cell;
}

std::uint32_t capture_sample_rate() {
  std::lock_guard lock(CAPTURE_SAMPLE_RATE().mutex);
  return CAPTURE_SAMPLE_RATE().rate;
}

std::vector<float> to_mono(std::span<const std::int16_t> block, std::size_t channels) { return mono_of(block, channels); }
std::vector<float> to_mono(std::span<const float> block, std::size_t channels) { return mono_of(block, channels); }

// Clear IS_RECORDING before asking: only then does zero mean that no further samples will arrive
// until recording is switched on again.
bool dictation_appends_ended() { return g_appending.load() == 0; }

void append_dictation_samples(std::span<const std::int16_t> block, std::size_t channels) {
  append_dictation(block, channels);
}
void append_dictation_samples(std::span<const float> block, std::size_t channels) { append_dictation(block, channels); }

void append_subtitle_samples(std::span<const std::int16_t> block, std::size_t channels,
                             const std::atomic<bool>& active, SubtitleSamples& samples) {
  append_subtitle(block, channels, active, samples);
}
void append_subtitle_samples(std::span<const float> block, std::size_t channels, const std::atomic<bool>& active,
                             SubtitleSamples& samples) {
  append_subtitle(block, channels, active, samples);
}

// Blocks for the whole recording, so it needs a thread of its own. It returns an error only when
// the capture could not start; a normal stop and a lost turn both return success.
std::expected<void, std::string> run_dictation_capture() {
  SlotTurn turn(dictation_slot());
  if (!turn.held) return {};  // a newer start came first
  auto device = audio_input()->default_device();
  if (!device) return std::unexpected(std::string("No input device available"));
  logger()->info("[Whisper] Using audio device: {}", device->name().value_or(""));
  auto config = device->default_config();
  if (!config) return std::unexpected("Failed to get input config: " + config.error());
  {
    auto& cell = CAPTURE_SAMPLE_RATE();
    std::unique_lock lock(cell.mutex, std::try_to_lock);
    if (lock) cell.rate = config->sample_rate;
  }
  logger()->info("[Whisper] Audio config: {}Hz, {} channels", config->sample_rate, config->channels);
  // Only these two sample types have a data callback.
  if (config->sample_type != SampleType::I16 && config->sample_type != SampleType::F32)
    return std::unexpected(std::string("Unsupported sample format"));
  auto stream = device->build_stream(config->channels, config->sample_rate, config->sample_type,
                                     dictation_callbacks(config->channels));
  if (!stream) return std::unexpected("Failed to build input stream: " + stream.error());
  if (auto started = (*stream)->start(); !started) {
    // Closed here so that the microphone is free before turn's destructor lets a waiting capture
    // go on.
    stream->reset();
    return std::unexpected("Failed to play stream: " + started.error());
  }
  // The callbacks do the work; this loop only watches for the end. A cleared IS_RECORDING is
  // noticed within about 50 ms, a newer claim at once.
  while (IS_RECORDING && turn.slot.still_current(turn.id, std::chrono::milliseconds(50))) {
  }
  // The stream must close while the turn is still held, or the next capture could open the device
  // too early.
  stream->reset();
  logger()->info("[Whisper] Audio capture stopped");
  return {};
}

void dictation_capture_thread() {
  if (auto done = run_dictation_capture(); !done) logger()->error("[Whisper] Audio capture error: {}", done.error());
}

// Ends a running subtitle capture at once, before the new thread exists. The id belongs in the
// context's turn, where subtitle_capture_thread picks it up.
std::uint64_t claim_subtitle_turn() { return subtitle_slot().claim(); }

// The shared pointers let the subtitle loop, the capture thread and the stream's callbacks use the
// same state, whichever ends last. The turn is not claimed here.
SubtitleCaptureContext make_subtitle_capture_context(std::function<void(const std::string&)> on_failure) {
  SubtitleCaptureContext c;
  // Stands until the capture thread puts in the device's own rate.
  c.sample_rate = std::make_shared<state::Locked<std::uint32_t>>(48000);
  c.samples = std::make_shared<SubtitleSamples>();
  c.active = std::make_shared<std::atomic<bool>>(true);
  c.on_failure = std::move(on_failure);
  c.finished = std::make_shared<std::atomic<bool>>(false);
  return c;
}

void subtitle_capture_thread(SubtitleCaptureContext ctx) {
  // Declared before the turn and so destroyed after it: once the flag reads true, the stream is
  // closed and the slot released. It is set on the failure paths too, so a loop waiting for it is
  // not left hanging.
  struct Finished {
    std::atomic<bool>& flag;
    ~Finished() { flag = true; }
  } finished{*ctx.finished};
  SlotTurn turn(subtitle_slot(), ctx.turn);
  if (!turn.held) return;  // a newer run's claim came first: the microphone is its
  // Each failure is logged as before and also told to the subtitle loop.
  auto fail = [&](const std::string& line, const std::string& reason) {
    logger()->error("{}", line);
    if (ctx.on_failure) ctx.on_failure(reason);
  };
  auto device = audio_input()->default_device();
  if (!device) return fail("[Whisper] No input device for subtitles", "No input device available");
  auto config = device->default_config();
  if (!config)
    return fail("[Whisper] Failed to get input config: " + config.error(), "Failed to get input config: " + config.error());
  (void)ctx.sample_rate->replace(config->sample_rate);
  if (config->sample_type != SampleType::I16 && config->sample_type != SampleType::F32)
    return fail("[Whisper] Unsupported sample format for subtitles", "Unsupported sample format");
  fw::platform::InputCallbacks callbacks;
  const std::size_t channels = config->channels;
  // The copied shared pointers keep the flag and the samples alive for as long as the stream holds
  // its callbacks.
  callbacks.on_i16 = [channels, active = ctx.active, samples = ctx.samples](std::span<const std::int16_t> b) {
    append_subtitle(b, channels, *active, *samples);
  };
  callbacks.on_f32 = [channels, active = ctx.active, samples = ctx.samples](std::span<const float> b) {
    append_subtitle(b, channels, *active, *samples);
  };
  callbacks.on_error = [](const std::string& e) { logger()->error("[Whisper] Subtitle audio stream error: {}", e); };
  auto stream = device->build_stream(config->channels, config->sample_rate, config->sample_type, std::move(callbacks));
  if (!stream)
    return fail("[Whisper] Failed to build subtitle stream: " + stream.error(),
                "Failed to build input stream: " + stream.error());
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    return fail("[Whisper] Failed to play subtitle stream: " + started.error(),
                "Failed to play stream: " + started.error());
  }
  logger()->info("[Whisper] Audio capture thread started (persistent)");
  // Its own run's end ends it too: a run stopped while its thread was starting would
  // otherwise hold the microphone, and its loop waits for this thread.
  while (SUBTITLE_MODE_ACTIVE && ctx.active->load() && turn.slot.still_current(turn.id, std::chrono::milliseconds(100))) {
  }
  // Closed before the turn ends, as in run_dictation_capture.
  stream->reset();
  logger()->info("[Whisper] Audio capture thread stopped");
}

// Opens the default input briefly, throws its samples away and plays a tone. A failed input is
// only logged, and the tone is still played. It takes no slot, so it neither ends nor waits for a
// capture.
void warm_up_audio_input() {
  logger()->info("[Whisper] Warming up audio subsystem...");
  auto warm = []() -> std::expected<void, std::string> {
    auto device = audio_input()->default_device();
    if (!device) return std::unexpected(std::string("No input device"));
    auto config = device->default_config();
    if (!config) return std::unexpected(config.error());
    fw::platform::InputCallbacks callbacks;
    callbacks.on_i16 = [](std::span<const std::int16_t>) {};
    callbacks.on_f32 = [](std::span<const float>) {};
    callbacks.on_error = [](const std::string& e) { logger()->debug("[Whisper] Warmup stream error: {}", e); };
    auto stream = device->build_stream(config->channels, config->sample_rate, SampleType::F32, std::move(callbacks));
    if (!stream) return std::unexpected(stream.error());
    (void)(*stream)->start();
    // Lets the stream run for a moment; it closes when the lambda returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
  };
  if (auto done = warm(); done) logger()->info("[Whisper] Audio input warmed up successfully");
  else logger()->warn("[Whisper] Audio warmup failed (non-fatal): {}", done.error());
  play_tone(kWarmUpTone.frequency, kWarmUpTone.duration_ms, kWarmUpTone.volume);
  logger()->info("[Whisper] Audio subsystem warmup complete");
}

void audio_warmup_thread() { warm_up_audio_input(); }

// Ends a dictation that has already started when its model turns out not to be loaded.
void dictation_model_check(const Emit& emit, const std::function<std::optional<bool>()>& model_loaded) {
  auto loaded = model_loaded();
  // No answer counts as no objection: only a definite false stops the recording.
  if (!loaded || *loaded) return;
  logger()->warn("[Whisper] Model not loaded - will fail on transcribe");
  // Cleared before the event goes out, so the capture is already told to stop when a listener
  // hears of the error.
  IS_RECORDING = false;
  emit("dictation-error", "Model not loaded");
}

// Asks the device without opening a stream. An unreadable name is an error here, while
// run_dictation_capture just logs it as empty.
std::expected<std::string, std::string> get_default_mic_name() {
  auto device = audio_input()->default_device();
  if (!device) return std::unexpected(std::string("No input device available"));
  auto name = device->name();
  if (!name) return std::unexpected("Could not read default mic name: " + name.error());
  return *name;
}

}  // namespace corvane::whisper
