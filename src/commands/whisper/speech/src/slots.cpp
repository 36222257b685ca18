/*
 * Keeps the process-wide slots for the main model, the subtitle model and the event emitter, and
 * fills, reads and empties them. Each slot carries its own async mutex, and its content is touched
 * here only under that lock. A main model is built on a blocking thread first and the slot is
 * locked just to swap it in, so the previous model stays usable during a load. Building, sleeping
 * and warming up can be replaced through the shared seams.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include "fw/app.hpp"
#include "fw/app_handle.hpp"
#include "fw/runtime.hpp"
#include "text/unicode.hpp"
#include "whisper_audio/capture.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

struct HandleSlot {
  AsyncMutex mutex;
  // Empty until an emitter is first stored.
  std::optional<EmitFn> emit;
};
HandleSlot& WHISPER_APP_HANDLE() {
  static HandleSlot& slot = *new HandleSlot();  // never destroyed: tasks outlive static destructors
  return slot;
}

std::expected<ModelHandle, std::string> fetch_and_build(const std::string& repo_id,
                                                        const std::filesystem::path& folder,
                                                        const std::atomic<bool>& cancel) {
  if (auto fetched = fetch_model_files(repo_id, folder, cancel); !fetched) {
    // What an unfinished fetch left would read as a download in progress for ever.
    clean_up_partial_repo(repo_id);
    return std::unexpected(fetched.error());
  }
  return build_model(repo_id, folder);
}

std::expected<LoadedModel, std::string> load_once(const std::string& size) {
  // The flag is local and nothing sets it, so loads started this way run to their end. It outlives
  // its use because the call below blocks.
  std::atomic<bool> never{false};
  return load_model_blocking(size, never);
}

}  // namespace

EmitFn app_emit(fw::App& app) {
  // A handle, not the address: speech threads and tasks may outlive the application.
  return [a = fw::handle_of(app)](const std::string& event, const nlohmann::ordered_json& payload) {
    // A failed event is dropped, so an exception from it cannot end the speech thread or task that
    // sent it.
    try {
      (void)a.emit(event, payload);
    } catch (...) {
    }
  };
}

// Matches without regard to ASCII case: "Tiny.EN" becomes "tiny.en" and gives
// "openai/whisper-tiny.en".
std::string model_kind_for_size(std::string_view size) {
  std::string lower;
  // The cast matters: std::tolower is undefined for negative values, which a plain char may hold
  // for non-ASCII bytes.
  for (char c : size) lower += char(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"tiny", "openai/whisper-tiny"},
      {"tiny.en", "openai/whisper-tiny.en"},
      {"base", "openai/whisper-base"},
      {"base.en", "openai/whisper-base.en"},
      {"small", "openai/whisper-small"},
      {"small.en", "openai/whisper-small.en"},
      {"medium", "openai/whisper-medium"},
      {"medium.en", "openai/whisper-medium.en"},
      {"large", "openai/whisper-large-v2"},
      {"large-v2", "openai/whisper-large-v2"},
      {"large-v3", "openai/whisper-large-v2"},
      {"distil-medium.en", "distil-whisper/distil-medium.en"},
      {"distil-large-v2", "distil-whisper/distil-large-v2"},
  };
  for (auto [text, repo] : table)
    if (lower == text) return std::string(repo);
  // An unknown or empty size ends here rather than failing. LoadedModel still records the size
  // that was asked for, so the status shows that text and not the repository chosen.
  return "openai/whisper-small";
}

ModelSlot& WHISPER_MODEL() {
  static ModelSlot& slot = *new ModelSlot();  // never destroyed: tasks outlive static destructors
  return slot;
}
ModelSlot& SUBTITLE_MODEL() {
  static ModelSlot& slot = *new ModelSlot();  // never destroyed: tasks outlive static destructors
  return slot;
}

SpeechSeams& speech_seams() {
  static SpeechSeams& seams = *new SpeechSeams();  // never destroyed: tasks outlive static destructors
  return seams;
}

boost::asio::awaitable<void> speech_sleep(std::chrono::milliseconds wait) {
  if (auto& sleep = speech_seams().sleep) {
    co_await sleep(wait);
    co_return;
  }
  // The timer runs on the caller's own executor, so waiting suspends the coroutine and blocks no
  // thread.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::expected<LoadedModel, std::string> load_model_blocking(const std::string& size, const std::atomic<bool>& cancel) {
  const auto repo = model_kind_for_size(size);
  const auto folder = whisper_model_cache_dir();
  // A replaced build takes over both the fetching and the building; its errors get the same prefix
  // as the real ones.
  auto built = speech_seams().build ? speech_seams().build(repo, folder, cancel) : fetch_and_build(repo, folder, cancel);
  if (!built) return std::unexpected("Failed to load model: " + built.error());
  return LoadedModel{size, std::move(*built)};
}

// Hands the model back without storing it or locking a slot. The subtitle code relies on this: it
// awaits the load while already holding the subtitle slot's lock.
boost::asio::awaitable<std::expected<LoadedModel, std::string>> load_whisper_model_internal(std::string size) {
  logger()->info("[Whisper] Loading model internally: {}", size);
  auto task = fw::run_blocking(load_once, size);
  co_return co_await std::move(task);
}

// Tries up to three times, then stores the model in the main slot. On failure the slot is left as
// it was.
boost::asio::awaitable<std::expected<void, std::string>> load_whisper_model(std::string size) {
  logger()->info("[Whisper] Loading model: {}", size);
  constexpr int kAttempts = 3;
  std::string last = "Unknown error";
  for (int i = 0; i < kAttempts; ++i) {
    if (i > 0) {
      // The wait grows with the attempt: none before the first, one retry_step before the second,
      // two before the third.
      const auto delay = speech_seams().retry_step * i;
      logger()->warn("[Whisper] Retry {}/{} after {}ms delay...", i + 1, kAttempts, delay.count());
      co_await speech_sleep(delay);
    }
    auto task = fw::run_blocking(load_once, size);
    auto built = co_await std::move(task);
    if (built) {
      auto& slot = WHISPER_MODEL();
      // Locked only now that the model is ready. A transcription holding the slot finishes on the
      // old model before the swap.
      auto guard = co_await slot.mutex.lock();
      slot.loaded = std::move(*built);
      logger()->info("[Whisper] Model {} loaded successfully (attempt {})", size, i + 1);
      // A replaced warm-up runs right here, with the slot still locked, so it must not wait for
      // that lock. The default one gets a thread of its own that nobody joins.
      if (auto& warm = speech_seams().warm_up) warm();
      else std::thread(audio_warmup_thread).detach();
      co_return std::expected<void, std::string>{};
    }
    last = built.error();
    logger()->error("[Whisper] Model load attempt {} failed: {}", i + 1, last);
  }
  // Carries the last attempt's error alone; the earlier ones are found in the log.
  co_return std::unexpected(fmt::format("{} (after {} attempts)", last, kAttempts));
}

// Waits for a transcription that holds the slot, but not for one begun ahead, which keeps its own
// model handle; release_main_model waits for both.
boost::asio::awaitable<void> unload_whisper_model() {
  auto& slot = WHISPER_MODEL();
  auto guard = co_await slot.mutex.lock();
  slot.loaded.reset();
  logger()->info("[Whisper] Model unloaded");
}

// Transcriptions hold this lock for their whole run, so a status asked for meanwhile arrives after
// they end.
boost::asio::awaitable<WhisperStatus> get_whisper_status() {
  auto& slot = WHISPER_MODEL();
  auto guard = co_await slot.mutex.lock();
  WhisperStatus status;
  status.is_recording = IS_RECORDING.load();
  if (slot.loaded) {
    status.model_loaded = true;
    status.model_size = slot.loaded->size;
  }
  co_return status;
}

void store_app_handle(EmitFn emit) {
  // Only short holds: a plain try-then-spin keeps this callable from threads.
  auto& slot = WHISPER_APP_HANDLE();
  for (;;) {
    // The emitter is moved only once the lock is held, so it is still intact after failed tries.
    if (auto guard = slot.mutex.try_lock()) {
      slot.emit = std::move(emit);
      return;
    }
    std::this_thread::yield();
  }
}

// The coroutine form of store_app_handle: it suspends instead of spinning. The app is used after
// that wait, so it must live until this has finished.
boost::asio::awaitable<void> set_whisper_app_handle(fw::App& app) {
  auto& slot = WHISPER_APP_HANDLE();
  auto guard = co_await slot.mutex.lock();
  slot.emit = app_emit(app);
  logger()->info("[Whisper] App handle set");
}

// Never waits. An empty result means either that nothing is stored or that the lock was taken just
// then, and callers cannot tell which.
std::optional<EmitFn> try_stored_app_handle() {
  auto& slot = WHISPER_APP_HANDLE();
  auto guard = slot.mutex.try_lock();
  if (!guard) return std::nullopt;
  return slot.emit;
}

// Resets the flags one by one, not as a single step. Clearing DICTATION_PASTED makes the next
// paste begin without its separating space.
void clear_speech_flags() {
  IS_RECORDING = false;
  SUBTITLE_MODE_ACTIVE = false;
  IS_DICTATION_PROCESSING = false;
  SUBTITLES_PAUSED_FOR_DICTATION = false;
  DICTATION_PASTED = false;
}

namespace {
boost::asio::awaitable<bool> release(ModelSlot& slot) {
  auto guard = co_await slot.mutex.lock();
  // Read before the reset, so the caller learns whether there was a model to release.
  const bool held = slot.loaded.has_value();
  slot.loaded.reset();
  co_return held;
}
}  // namespace

// The order matters: with the slot emptied first, no further early run can begin on that model,
// and the list of runs to wait for is complete.
boost::asio::awaitable<bool> release_main_model() {
  auto released = release(WHISPER_MODEL());
  const bool held = co_await std::move(released);
  // A run begun ahead holds the model without its lock: the model goes once it has ended.
  auto ended = EarlyTranscription::all_ended();
  co_await std::move(ended);
  co_return held;
}
// Early runs take their model from the main slot, so there are none to wait for here.
boost::asio::awaitable<bool> release_subtitle_model() {
  auto released = release(SUBTITLE_MODEL());
  co_return co_await std::move(released);
}

}  // namespace corvane::whisper
