#include <cmath>
#include <mutex>
#include <thread>

#include "app/background.hpp"
#include "log/log.hpp"
#include "commands/overlay_server/subtitles.hpp"
#include "commands/whisper/speech.hpp"
#include "fw/runtime.hpp"
#include "whisper_audio/capture.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

// One subtitle run: its own stop token, so a stop and a start within one
// cycle never leave the older loop running beside the new one.
struct Run {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::optional<std::string> capture_failure;
  std::uint64_t turn = 0;  // its claim on the microphone, made as it became the current run
};

std::mutex g_runs_mutex;
std::shared_ptr<Run> g_current_run;
std::atomic<int> g_running_loops{0};

void stop_current_run() {
  std::lock_guard g(g_runs_mutex);
  if (g_current_run) g_current_run->stop = true;
}

// The exit's stop: every loop told to end, then waited for with its capture
// thread (the exit bounds the wait; a transcription in progress may hold it).
void stop_subtitle_loops() {
  stop_current_run();
  while (g_running_loops.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::optional<std::string> failure_of(Run& run) {
  std::lock_guard g(run.mutex);
  return run.capture_failure;
}

// The wait for the next chunk, cut short in steps when the run is told to stop
// (tests' own sleep takes the whole wait at once).
boost::asio::awaitable<void> wait_for_chunk(std::shared_ptr<Run> run, std::chrono::milliseconds total) {
  if (speech_seams().sleep) {
    co_await speech_sleep(total);
    co_return;
  }
  constexpr std::chrono::milliseconds kStep{100};
  for (auto left = total; left.count() > 0 && SUBTITLE_MODE_ACTIVE && !run->stop; left -= kStep)
    co_await speech_sleep(std::min(left, kStep));
}

std::expected<Transcript, std::string> transcribe_chunk(ModelHandle model, std::vector<float> samples,
                                                       std::uint32_t rate) {
  return model->transcribe(samples, rate, subtitle_transcribe_options());
}

boost::asio::awaitable<void> subtitle_capture_loop(EmitFn emit, std::shared_ptr<Run> run) {
  auto context = make_subtitle_capture_context([run](const std::string& why) {
    std::lock_guard g(run->mutex);
    run->capture_failure = why;
  });
  context.turn = run->turn;
  // A run already stopped (its body came late) opens nothing. One stopped just
  // after this check still cannot take the microphone from a newer run: the
  // newer claim outranks its own, whenever its thread gets there.
  if (run->stop) {
    context.finished->store(true);
  } else {
    if (speech_seams().subtitle_thread_start) {
      auto held = speech_seams().subtitle_thread_start();
      co_await std::move(held);
    }
    std::thread(subtitle_capture_thread, context).detach();
  }
  co_await speech_sleep(speech_seams().subtitle_startup);
  while (SUBTITLE_MODE_ACTIVE && !run->stop && !failure_of(*run)) {
    co_await wait_for_chunk(run, speech_seams().subtitle_chunk);
    auto taken = context.samples->with([](std::vector<float>& list) { return std::exchange(list, {}); });
    if (!taken || taken->empty()) continue;
    const std::uint32_t rate = context.sample_rate->copy().value_or(48000);
    float peak = 0;
    for (float s : *taken) peak = std::max(peak, std::fabs(s));
    if (peak < 0.01f) continue;
    auto& slot = SUBTITLE_MODEL();
    auto guard = co_await slot.mutex.lock();
    if (!slot.loaded) {
      logger()->error("[Whisper] Subtitle transcription error: {}", "Subtitle model not loaded");
      continue;
    }
    auto model = slot.loaded->model;
    auto task = fw::run_blocking(transcribe_chunk, model, std::move(*taken), rate);
    auto transcript = co_await std::move(task);
    guard.release();
    if (!transcript) {
      logger()->error("[Whisper] Subtitle transcription error: {}", transcript.error());
      continue;
    }
    auto text = join_segments(*transcript);
    if (text.empty()) continue;
    logger()->info("[Whisper] Subtitle: \"{}\"", log::outside(text));
    // The overlay first: whoever hears the event finds the overlay already showing it.
    overlay_server::set_subtitle_text(text);
    emit("subtitle-text", text);
  }
  context.active->store(false);
  // The capture thread uses the process-wide audio input and logger: a run
  // counts as ended only once its thread is gone, so nothing outlives an exit.
  while (!context.finished->load()) co_await speech_sleep(std::chrono::milliseconds(10));
  if (auto failure = failure_of(*run)) {
    // A run without audio would publish nothing while looking on: it ends, and says so.
    logger()->error("[Whisper] Subtitles stopped: {}", *failure);
    bool current;
    {
      std::lock_guard g(g_runs_mutex);
      current = g_current_run == run;
    }
    if (current) SUBTITLE_MODE_ACTIVE = false;
    emit("subtitle-stopped", nullptr);
  }
  logger()->info("[Whisper] Subtitle capture loop ended");
  --g_running_loops;
}

}  // namespace

TranscribeOptions subtitle_transcribe_options() {
  TranscribeOptions options;
  // 4 s chunks through a full 30 s encoder window cannot keep up on the larger models.
  options.trim_encoder_to_input = true;
  return options;
}

void spawn_subtitle_capture_loop(EmitFn emit) {
  auto run = std::make_shared<Run>();
  {
    std::lock_guard g(g_runs_mutex);
    if (g_current_run) g_current_run->stop = true;
    // Claimed in the step that makes it current: claims rank as the runs do.
    run->turn = claim_subtitle_turn();
    g_current_run = run;
  }
  ++g_running_loops;
  fw::Runtime::global().spawn(subtitle_capture_loop(std::move(emit), std::move(run)));
  background::add("the subtitle capture loop", stop_subtitle_loops);
}

int running_subtitle_loops() { return g_running_loops.load(); }

boost::asio::awaitable<std::expected<void, std::string>> start_subtitle_mode(EmitFn emit) {
  logger()->info("[Whisper] start_subtitle_mode called");
  if (SUBTITLE_MODE_ACTIVE) {
    logger()->info("[Whisper] Subtitle mode already running, returning");
    co_return std::expected<void, std::string>{};
  }
  const std::string size = whisper_settings_or_default().subtitle_model_size;
  {
    auto& slot = SUBTITLE_MODEL();
    auto guard = co_await slot.mutex.lock();
    if (!slot.loaded) {
      logger()->info("[Whisper] Loading {} model for subtitles...", size);
      emit("subtitle-loading", fmt::format("Loading {} model for subtitles...", size));
      auto built = co_await load_whisper_model_internal(size);
      if (!built) {
        logger()->error("[Whisper] Failed to load {} model for subtitles: {}", size, built.error());
        co_return std::unexpected("Failed to load subtitle model: " + built.error());
      }
      slot.loaded = std::move(*built);
      logger()->info("[Whisper] {} model loaded for subtitles", size);
    }
  }
  store_app_handle(emit);
  SUBTITLE_MODE_ACTIVE = true;
  SUBTITLES_PAUSED_FOR_DICTATION = false;
  logger()->info("[Whisper] Starting continuous subtitle mode with {} model", size);
  emit("subtitle-started", nullptr);
  spawn_subtitle_capture_loop(std::move(emit));
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<void> stop_subtitle_mode() {
  const bool was_active = SUBTITLE_MODE_ACTIVE.exchange(false);
  // A stop during a dictation's pause must outlast the resume.
  const bool was_paused = SUBTITLES_PAUSED_FOR_DICTATION.exchange(false);
  if (!was_active && !was_paused) co_return;
  stop_current_run();
  logger()->info("[Whisper] Stopping continuous subtitle mode");
  if (auto emit = try_stored_app_handle(); emit && *emit) (*emit)("subtitle-stopped", nullptr);
}

boost::asio::awaitable<std::expected<void, std::string>> set_subtitle_model(EmitFn emit, std::string size) {
  logger()->info("[Whisper] Changing subtitle model to: {}", size);
  auto settings = whisper_settings_or_default();
  settings.subtitle_model_size = size;
  if (auto saved = co_await save_whisper_settings(settings).result(); !saved) co_return std::unexpected(saved.error());
  const bool was_running = SUBTITLE_MODE_ACTIVE.exchange(false);
  if (was_running) {
    stop_current_run();
    co_await speech_sleep(speech_seams().model_change_pause);
  }
  auto& slot = SUBTITLE_MODEL();
  {
    auto guard = co_await slot.mutex.lock();
    slot.loaded.reset();
    logger()->info("[Whisper] Previous subtitle model unloaded");
  }
  if (was_running) {
    emit("subtitle-loading", fmt::format("Loading {} model...", size));
    auto guard = co_await slot.mutex.lock();
    auto built = co_await load_whisper_model_internal(size);
    if (!built) {
      logger()->error("[Whisper] Failed to load subtitle model {}: {}", size, built.error());
      emit("subtitle-stopped", nullptr);
      co_return std::unexpected("Failed to load subtitle model: " + built.error());
    }
    slot.loaded = std::move(*built);
    logger()->info("[Whisper] New subtitle model {} loaded", size);
    guard.release();
    SUBTITLE_MODE_ACTIVE = true;
    emit("subtitle-started", nullptr);
    spawn_subtitle_capture_loop(emit);
  }
  emit("subtitle-model-changed", size);
  logger()->info("[Whisper] Subtitle model changed to {}", size);
  co_return std::expected<void, std::string>{};
}

}  // namespace corvane::whisper
