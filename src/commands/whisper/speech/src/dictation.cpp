#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "app/hotkey.hpp"
#include "log/log.hpp"
#include "commands/obs/obs_operations.hpp"
#include "commands/whisper/speech.hpp"
#include "fw/runtime.hpp"
#include "state/locked.hpp"
#include "text/unicode.hpp"
#include "whisper_audio/capture.hpp"
#include "whisper_audio/devices.hpp"
#include "whisper_audio/win_beep.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

using Done = std::expected<void, std::string>;

state::Locked<std::optional<fw::platform::Shortcut>>& DICTATION_SHORTCUT() {
  static auto* slot = new state::Locked<std::optional<fw::platform::Shortcut>>();
  return *slot;
}

// A released dictation whose task has not copied the buffer yet. A press that
// empties the buffer first hands it what was recorded, so a quick second
// press does not lose the first dictation.
struct PendingTake {
  std::optional<std::vector<float>> handed;
  bool copied = false;  // the wait's copy is taken: nothing begins ahead of it any more
  std::shared_ptr<EarlyTranscription> early;  // set only before `copied`
};
std::mutex g_pending_mutex;
// Never destroyed: a detached task may still reach it while the process ends.
std::vector<std::shared_ptr<PendingTake>>& g_pending = *new std::vector<std::shared_ptr<PendingTake>>();

// Under AUDIO_BUFFER's lock.
void empty_buffer_locked(SampleBuffer& buffer) {
  {
    std::lock_guard lock(g_pending_mutex);
    for (auto& p : g_pending)
      if (!p->handed) p->handed = buffer.samples;
    g_pending.clear();
  }
  buffer.samples.clear();
}

std::vector<float> take_samples(const std::shared_ptr<PendingTake>& mine) {
  auto& buffer = AUDIO_BUFFER();
  std::lock_guard lock(buffer.mutex);
  std::lock_guard pending(g_pending_mutex);
  std::erase(g_pending, mine);
  mine->copied = true;
  return mine->handed ? std::move(*mine->handed) : buffer.samples;
}

// The recording once it can change no more, else nothing: what a new press handed over, or
// the buffer once no callback that saw the recording on is still appending.
std::optional<std::vector<float>> final_samples(const std::shared_ptr<PendingTake>& mine) {
  {
    std::lock_guard pending(g_pending_mutex);
    if (mine->copied) return std::nullopt;
    if (mine->handed) return *mine->handed;
  }
  if (IS_RECORDING || !dictation_appends_ended()) return std::nullopt;
  auto& buffer = AUDIO_BUFFER();
  std::lock_guard lock(buffer.mutex);
  std::lock_guard pending(g_pending_mutex);
  if (mine->copied) return std::nullopt;
  return mine->handed ? *mine->handed : buffer.samples;
}

struct Level {
  float rms = 0, peak = 0;
  // Both strictly below is silence; a level that is not a number is not.
  bool speech() const { return !(rms < 0.01f && peak < 0.05f); }
};
Level level_of(const std::vector<float>& samples) {
  float sum = 0.0f, peak = 0.0f;
  for (float x : samples) {
    sum += x * x;
    if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
  }
  return {std::sqrt(sum / static_cast<float>(samples.size())), peak};
}

// The threads a press, a release or a start leaves behind, counted from their
// spawn to their last line, so that whoever ends the dictation can wait for them.
struct DictationThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};
DictationThreads& dictation_threads() {
  static auto* threads = new DictationThreads;  // never destroyed: the threads outlive static destructors
  return *threads;
}

template <class F>
void spawn_dictation_thread(F body) {
  auto& threads = dictation_threads();
  {
    std::lock_guard g(threads.mutex);
    ++threads.running;
  }
  std::thread([body = std::move(body), &threads] {
    body();
    std::lock_guard g(threads.mutex);
    --threads.running;
    threads.ended.notify_all();
  }).detach();
}

void tone(const ToneRequest& t) {
  if (auto& fn = dictation_seams().tone) fn(t.frequency, t.duration_ms, t.volume);
  else play_tone(t.frequency, t.duration_ms, t.volume);
}

void beep(float frequency, std::uint64_t ms) {
  if (auto& fn = dictation_seams().beep) fn(frequency, ms);
  else spawn_dictation_thread([frequency, ms] { play_beep(frequency, ms); });
}

constexpr std::chrono::milliseconds kSettle{200};
// The engine is warmed in the wait's last part: early enough that the pool's threads are on
// their cores and the encoder's first weights in the caches when the transcription starts,
// late enough that a hold ending in silence keeps the cores busy for little; they stay awake
// a while past the wait for the buffer's copy and the model's lock.
constexpr std::chrono::milliseconds kWarmUpLead{50}, kAwakePastSettle{100};

boost::asio::awaitable<void> settle() {
  if (auto& fn = dictation_seams().settle) {
    auto wait = fn();
    co_await std::move(wait);
    co_return;
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kSettle);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Beside the wait, never holding it up: a model held by a running transcription is hot already.
boost::asio::awaitable<void> warm_engine(std::chrono::steady_clock::time_point released) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, released + kSettle - kWarmUpLead);
  co_await timer.async_wait(boost::asio::use_awaitable);
  ModelHandle model;
  {
    auto& slot = WHISPER_MODEL();
    auto guard = slot.mutex.try_lock();
    if (!guard || !slot.loaded) co_return;
    model = slot.loaded->model;
  }
  const auto start = std::chrono::steady_clock::now();
  auto warming = fw::run_blocking([model, until = released + kSettle + kAwakePastSettle] { return model->warm_up(until); });
  const std::size_t bytes = co_await std::move(warming);
  logger()->info("[Whisper] Engine warmed: {:.1f} MB of weights read in {:.1f} ms", double(bytes) / 1e6,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

// Once the recording is final and would be transcribed, its transcription begins at once (or once
// the model's slot is free), so that the wait ends with it done or nearly; the engine is warmed
// instead only where none can begin (no model, no sample rate).
// A test's transcriber stands for the whole transcription, this included.
boost::asio::awaitable<void> transcribe_ahead(std::chrono::steady_clock::time_point released,
                                              std::shared_ptr<PendingTake> pending) {
  struct Told {
    const std::shared_ptr<PendingTake>& pending;
    ~Told() {
      if (auto& fn = dictation_seams().looked_ahead) fn(pending->early != nullptr);
    }
  } told{pending};
  if (dictation_seams().transcribe) {
    auto warming = warm_engine(released);
    co_await std::move(warming);
    co_return;
  }
  // Polled until the wait's copy is taken, not by the clock (a test's held wait holds it too):
  // nothing begins after the copy. A slot held a moment (a status read, a press's model check
  // come late) only puts the start off to the next poll.
  boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
  std::optional<std::vector<float>> samples;
  for (;;) {
    if (!samples) {
      samples = final_samples(pending);  // once final, it changes no more
      if (samples && (samples->empty() || !level_of(*samples).speech())) co_return;  // nothing will be transcribed
    }
    {
      const std::uint32_t rate = samples ? capture_sample_rate() : 0;
      std::lock_guard lock(g_pending_mutex);
      if (pending->copied) co_return;
      if (samples) {
        auto begun = EarlyTranscription::begin(std::move(*samples), rate);
        if (begun) {
          pending->early = std::move(*begun);
          co_return;
        }
        if (begun.error() == EarlyTranscription::NotBegun::unable) break;
      }
    }
    poll.expires_after(std::chrono::milliseconds(1));
    co_await poll.async_wait(boost::asio::use_awaitable);
  }
  auto warming = warm_engine(released);
  co_await std::move(warming);
}

boost::asio::awaitable<std::expected<std::string, std::string>> transcribe(std::vector<float> samples,
                                                                           std::uint32_t rate,
                                                                           std::shared_ptr<EarlyTranscription> early) {
  if (auto& fn = dictation_seams().transcribe) {
    auto t = fn(std::move(samples), rate);
    co_return co_await std::move(t);
  }
  auto t = transcribe_samples(std::move(samples), rate, std::move(early));
  co_return co_await std::move(t);
}

void paste(const std::string& text) {
  if (auto& fn = dictation_seams().paste) fn(text);
  else paste_text_to_active_field(text);
}

std::optional<bool> main_model_loaded() {
  auto& slot = WHISPER_MODEL();
  auto guard = slot.mutex.try_lock();
  if (!guard) return std::nullopt;
  return slot.loaded.has_value();
}

void resume_subtitles(const EmitFn& emit) {
  struct Told {
    ~Told() {
      if (auto& fn = dictation_seams().finished) fn();
    }
  } told;
  if (!SUBTITLES_PAUSED_FOR_DICTATION.exchange(false)) return;
  logger()->info("[Whisper] Resuming subtitles after dictation");
  SUBTITLE_MODE_ACTIVE = true;
  spawn_subtitle_capture_loop(emit);
}

// The command text behind the wake phrase, when voice commands are on.
std::optional<std::string> wake_command(const std::string& text) {
  auto settings = get_whisper_settings();
  if (!settings || !settings->voice_commands_enabled) return std::nullopt;
  auto wake = command_after_wake_phrase(text, settings->wake_word);
  if (!wake) {
    logger()->info("[Whisper] No wake word '{}' detected in: {}", settings->wake_word, log::outside(text));
    return std::nullopt;
  }
  logger()->info("[Whisper] Wake word detected! Looking for command: '{}' (raw: '{}')", wake->command, wake->raw);
  if (wake->command.empty()) {
    logger()->info("[Whisper] No command after wake word");
    return std::nullopt;
  }
  return wake->command;
}

boost::asio::awaitable<bool> execute_voice_command(VoiceCommand command) {
  const std::string& type = command.action_type;
  const std::string& value = command.action_value;
  logger()->info("[Whisper] Executing voice command: {} -> {}", type, value);
  if (type == "custom") {
    logger()->info("[Whisper] Custom command: {}", value);
    co_return true;
  }
  if (type == "switch_scene") {
    auto op = obs::obs_set_current_scene(value);
    auto done = co_await std::move(op);
    if (!done) {
      logger()->error("[Whisper] Failed to switch scene: {}", done.error());
      co_return false;
    }
    logger()->info("[Whisper] Switched to scene: {}", value);
    co_return true;
  }
  if (type == "obs_control") {
    // These stay unexecuted here, so their words are pasted.
    if (value == "mute_mic") logger()->info("[Whisper] Voice command: Toggle mute (not yet implemented)");
    else if (value == "stop_stream") logger()->info("[Whisper] Voice command: Stop streaming (not yet implemented)");
    else if (value == "start_stream") logger()->info("[Whisper] Voice command: Start streaming (not yet implemented)");
    else logger()->warn("[Whisper] Unknown OBS control action: {}", value);
    co_return false;
  }
  if (type == "hue_control") {
    auto brightness = parse_brightness(value);
    if (!brightness) {
      logger()->error("[Whisper] Invalid Hue brightness value: {}", value);
      co_return false;
    }
    logger()->info("[Whisper] Would set Hue brightness to: {}", *brightness);
    co_return true;
  }
  logger()->warn("[Whisper] Unknown action type: {}", type);
  co_return false;
}

// True when a voice command took effect.
boost::asio::awaitable<bool> run_voice_command(std::string command) {
  auto commands = load_voice_commands();
  if (!commands) {
    logger()->error("[Whisper] Failed to load voice commands: {}", commands.error());
    co_return false;
  }
  bool executed = false;
  if (auto best = match_voice_command(command, *commands)) {
    auto op = execute_voice_command((*commands)[best->index]);
    executed = co_await std::move(op);
  }
  if (executed) beep(kCommandChimeFrequency, kCommandChimeDurationMs);
  else logger()->info("[Whisper] No matching voice command found for: '{}'", command);
  co_return executed;
}

void finish(const EmitFn& emit) {
  IS_DICTATION_PROCESSING = false;
  resume_subtitles(emit);
}

boost::asio::awaitable<void> transcribe_and_act(EmitFn emit, std::shared_ptr<PendingTake> pending) {
  fw::Runtime::global().spawn(transcribe_ahead(std::chrono::steady_clock::now(), pending));
  {
    auto wait = settle();
    co_await std::move(wait);
  }
  std::vector<float> samples = take_samples(pending);
  // With nothing to transcribe, the pool warmed for it sleeps again now, not at its deadline.
  if (samples.empty()) {
    Model::end_warm_up();
    logger()->warn("[Whisper] No audio captured - buffer was empty");
    emit("dictation-error", "No audio captured");
    finish(emit);
    co_return;
  }
  const Level level = level_of(samples);
  logger()->info("[Whisper] Audio level: rms={:.4f}, peak={:.4f}", level.rms, level.peak);
  if (!level.speech()) {
    logger()->info("[Whisper] Below speech threshold — treating as silence, skipping transcription");
    Model::end_warm_up();
    emit("dictation-result", "");
    finish(emit);
    co_return;
  }
  const std::uint32_t rate = capture_sample_rate();
  logger()->info("[Whisper] Transcribing {} samples", samples.size());
  // Whatever began ahead did so before the copy: nothing begins after it.
  auto job = transcribe(std::move(samples), rate, pending->early);
  auto result = co_await std::move(job);
  if (!result) {
    logger()->error("[Whisper] Transcription error: {}", result.error());
    emit("dictation-error", result.error());
    IS_DICTATION_PROCESSING = false;
    tone(kTranscriptionFailedTone);
    resume_subtitles(emit);
    co_return;
  }
  const std::string text = *result;
  logger()->info("[Whisper] Dictation result: {}", log::outside(text));
  if (!text::trim(text).empty()) {
    bool executed = false;
    if (auto command = wake_command(text)) {
      auto op = run_voice_command(*command);
      executed = co_await std::move(op);
    }
    if (!executed) paste(text);
  }
  emit("dictation-result", text);
  IS_DICTATION_PROCESSING = false;
  tone(kResultDeliveredTone);
  resume_subtitles(emit);
}

}  // namespace

DictationSeams& dictation_seams() {
  static auto* seams = new DictationSeams();
  return *seams;
}

std::vector<float> beep_samples(float frequency, std::uint64_t duration_ms) {
  const std::uint64_t n = duration_ms * 44100 / 1000;
  std::vector<float> samples(n);
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  for (std::uint64_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / 44100.0f;
    const float p = static_cast<float>(i) / static_cast<float>(n);
    float envelope = 1.0f;
    if (p < 0.1f) envelope = std::sqrt(p / 0.1f);
    else if (p > 0.6f) envelope = std::sqrt((1.0f - p) / 0.4f);
    samples[i] = (std::sin(kTwoPi * frequency * t) + 0.3f * std::sin(kTwoPi * 1.5f * frequency * t)) * 0.08f * envelope;
  }
  return samples;
}

void play_beep(float frequency, std::uint64_t duration_ms) {
  const auto start = std::chrono::steady_clock::now();
  auto output = audio_output()->open_default(44100.0, 1);
  if (!output) {
    logger()->warn("[Whisper] Could not create audio output for beep");
    return;
  }
  const auto samples = beep_samples(frequency, duration_ms);
  if (!samples.empty()) (void)(*output)->play(samples);
  // The whole call lasts the beep plus 20 ms, however long the output took to play it.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(duration_ms + 20));
}

bool is_dictation_shortcut(const fw::platform::Shortcut& shortcut) {
  return DICTATION_SHORTCUT()
      .with([&](const std::optional<fw::platform::Shortcut>& s) { return s && *s == shortcut; })
      .value_or(false);
}

std::optional<fw::platform::Shortcut> dictation_shortcut() {
  return DICTATION_SHORTCUT().copy().value_or(std::nullopt);
}

bool wait_dictation_threads_ended(std::chrono::milliseconds limit) {
  auto& threads = dictation_threads();
  std::unique_lock g(threads.mutex);
  return threads.ended.wait_for(g, limit, [&] { return threads.running == 0; });
}

void on_dictation_hotkey_pressed(EmitFn emit) {
  if (IS_DICTATION_PROCESSING.exchange(false))
    logger()->warn("[Whisper] IS_DICTATION_PROCESSING was stuck - force clearing");
  if (IS_RECORDING) {
    logger()->info("[Whisper] Ignoring press - already recording");
    return;
  }
  if (SUBTITLE_MODE_ACTIVE) {
    logger()->info("[Whisper] Pausing subtitles for dictation");
    SUBTITLE_MODE_ACTIVE = false;
    SUBTITLES_PAUSED_FOR_DICTATION = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  IS_RECORDING = true;
  auto& buffer = AUDIO_BUFFER();
  bool emptied = false;
  for (int attempt = 0; attempt < 50 && !emptied; ++attempt) {
    if (std::unique_lock lock(buffer.mutex, std::try_to_lock); lock.owns_lock()) {
      empty_buffer_locked(buffer);
      emptied = true;
    } else if (attempt < 49) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!emptied) logger()->warn("[Whisper] Could not lock AUDIO_BUFFER to clear after 50 attempts");
  emit("dictation-started", nullptr);
  spawn_dictation_thread(dictation_capture_thread);
  tone(kRecordingStartedTone);
  spawn_dictation_thread([emit] { dictation_model_check(emit, main_model_loaded); });
  logger()->info("[Whisper] Dictation hotkey PRESSED - recording started immediately");
}

void on_dictation_hotkey_released(EmitFn emit) {
  logger()->info("[Whisper] Dictation hotkey RELEASED - stopping and transcribing");
  if (!IS_RECORDING.exchange(false)) return;
  IS_DICTATION_PROCESSING = true;
  emit("dictation-processing", nullptr);
  auto pending = std::make_shared<PendingTake>();
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending.push_back(pending);
  }
  fw::Runtime::global().spawn(transcribe_and_act(std::move(emit), std::move(pending)));
}

boost::asio::awaitable<Done> start_dictation_recording() {
  if (IS_RECORDING) co_return std::unexpected(std::string("Already recording"));
  {
    auto& slot = WHISPER_MODEL();
    auto guard = co_await slot.mutex.lock();
    if (!slot.loaded) co_return std::unexpected(std::string("Whisper model not loaded. Please load a model first."));
  }
  {
    auto& buffer = AUDIO_BUFFER();
    std::lock_guard lock(buffer.mutex);
    empty_buffer_locked(buffer);
  }
  IS_RECORDING = true;
  spawn_dictation_thread(dictation_capture_thread);
  logger()->info("[Whisper] Recording started");
  co_return Done{};
}

boost::asio::awaitable<std::expected<std::string, std::string>> stop_dictation_recording() {
  if (!IS_RECORDING) co_return std::unexpected(std::string("Not recording"));
  IS_RECORDING = false;
  {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  std::vector<float> samples;
  {
    auto& buffer = AUDIO_BUFFER();
    std::lock_guard lock(buffer.mutex);
    samples = buffer.samples;
  }
  if (samples.empty()) co_return std::unexpected(std::string("No audio captured"));
  const std::uint32_t rate = capture_sample_rate();
  logger()->info("[Whisper] Recording stopped, {} samples captured at {}Hz", samples.size(), rate);
  auto job = transcribe_samples(std::move(samples), rate);
  co_return co_await std::move(job);
}

boost::asio::awaitable<Done> register_dictation_hotkey(EmitFn emit, ShortcutRegistry plugin, std::string text) {
  auto shortcut = hotkey::global_shortcut(text);
  if (!shortcut) co_return std::unexpected(std::move(shortcut.error()));
  logger()->info("[Whisper] Registering dictation hotkey: {}", log::outside(text));
  store_app_handle(std::move(emit));
  // The plugin and the X11 backend call handlers outside their own locks, so
  // holding this one across the plugin call cannot wait on an event.
  (void)DICTATION_SHORTCUT().with([&](std::optional<fw::platform::Shortcut>& old) {
    if (old) (void)plugin.unregister_shortcut(*old);
  });
  (void)DICTATION_SHORTCUT().replace(*shortcut);
  if (auto done = plugin.register_shortcut(*shortcut); !done)
    co_return std::unexpected("Failed to register hotkey: " + done.error());
  logger()->info("[Whisper] Dictation hotkey registered successfully: {}", log::outside(text));
  co_return Done{};
}

Done unregister_dictation_hotkey(const ShortcutRegistry& plugin, const std::string& text) {
  auto shortcut = hotkey::parse_hotkey(text);
  if (!shortcut) return std::unexpected(std::string(hotkey::no_key_text));
  if (auto done = plugin.unregister_shortcut(*shortcut); !done)
    return std::unexpected("Failed to unregister hotkey: " + done.error());
  logger()->info("[Whisper] Dictation hotkey unregistered");
  return {};
}

boost::asio::awaitable<void> clear_audio_buffer() {
  auto& buffer = AUDIO_BUFFER();
  std::lock_guard lock(buffer.mutex);
  buffer.samples.clear();
  co_return;
}

}  // namespace corvane::whisper
