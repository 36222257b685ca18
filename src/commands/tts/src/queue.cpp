/*
 * Holds waiting redemptions and speaks them, either one per call through tts_process_next or in a
 * detached thread that runs until the queue is empty. Queuing, removing and clearing change the
 * queue and the pending counter together, taking the counters' lock inside the queue's lock; code
 * that needs both must keep that order or risk a deadlock. Speaking happens outside both locks, so
 * the queue stays usable meanwhile. The processor_running flag admits one processor at a time,
 * while the seams count the threads that have not ended, for the exit and the tests to wait on.
 */
#include "commands/tts/queue.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/background.hpp"
#include "commands/tts/speak.hpp"
#include "commands/tts/testing.hpp"
#include "tts_state.hpp"

namespace corvane::tts {
namespace {

using detail::log;
using detail::values;
using Queue = std::deque<TTSRedemption>;

constexpr auto kProcessorPause = std::chrono::milliseconds(300);

struct ProcessorSeams {
  std::mutex mutex;
  std::condition_variable stopped;
  // A count, not a flag: a processor that found the queue empty has already cleared
  // processor_running but is still live, so a new one can start beside it.
  int live = 0;  // processor threads not yet ended
  bool stop = false;  // the exit: no further item is taken
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<void()> on_empty;
};
ProcessorSeams& seams() {
  // Never destroyed, because a detached processor may still use the mutex while the process's
  // static objects are being torn down.
  static auto* s = new ProcessorSeams();
  return *s;
}

void pause_between_items() {
  std::function<void(std::chrono::milliseconds)> pause;
  {
    std::lock_guard lock(seams().mutex);
    // Copied under the lock and called outside it, so the function may itself use the seams
    // without deadlocking.
    pause = seams().pause;
  }
  if (pause) {
    pause(kProcessorPause);
    return;
  }
  std::unique_lock lock(seams().mutex);
  // Waiting on the condition instead of sleeping lets the exit cut the pause short. Other
  // notifications leave stop false, and the wait goes on.
  seams().stopped.wait_for(lock, kProcessorPause, [] { return seams().stop; });
}

bool told_to_stop() {
  std::lock_guard lock(seams().mutex);
  return seams().stop;
}

// The exit's stop: the item being spoken is finished (the exit bounds that
// wait), nothing further is taken.
void stop_tts_queue_processor() {
  std::unique_lock lock(seams().mutex);
  seams().stop = true;
  seams().stopped.notify_all();
  seams().stopped.wait(lock, [] { return seams().live == 0; });
}

void processor_found_empty() {
  std::function<void()> hook;
  {
    std::lock_guard lock(seams().mutex);
    hook = seams().on_empty;
  }
  if (hook) hook();
}

void processor_ended() {
  std::lock_guard lock(seams().mutex);
  --seams().live;
  seams().stopped.notify_all();
}

// Takes the oldest item. When there is none, the running flag is cleared in
// the same lock section, so an item queued right after starts a new processor.
std::expected<std::optional<TTSRedemption>, std::string> take_next_or_stop() {
  return values().queue.with([](Queue& q) -> std::optional<TTSRedemption> {
    if (q.empty()) {
      values().processor_running = false;
      return std::nullopt;
    }
    TTSRedemption item = std::move(q.front());
    q.pop_front();
    return item;
  });
}

void tts_queue_processor() {
  for (;;) {
    // Checked before an item is taken, so whatever still waits at the exit stays in the queue.
    if (told_to_stop()) {
      values().processor_running = false;
      break;
    }
    auto next = take_next_or_stop();
    if (!next) {
      log()->error("[TTS] Failed to lock queue: {}", next.error());
      values().processor_running = false;
      break;
    }
    // The running flag was already cleared under the queue's lock. Clearing it again here could
    // wipe the flag of a processor started in between and let a further one run beside it.
    if (!*next) {
      log()->info("[TTS] Queue empty, stopping processor");
      processor_found_empty();
      break;
    }
    const TTSRedemption& item = **next;
    log()->info("[TTS] Processing: {} said '{}'", log::outside(item.user_name), log::outside(item.text));
    if (auto spoken = tts_speak(item.text); !spoken) log()->error("[TTS] Failed to speak: {}", spoken.error());
    // Counted whatever the outcome: the item has left the queue for good.
    (void)detail::count_completion(item);
    // Also follows the last item, so one queued during this pause is picked up by the same thread.
    pause_between_items();
  }
  processor_ended();
}

}  // namespace

std::expected<TTSStats, std::string> tts_enqueue_redemption(TTSRedemption redemption) {
  (void)detail::current_settings();  // the file's first read, outside the queue's lock
  detail::stats_ready();
  auto queued = values().queue.with([&](Queue& q) -> std::expected<TTSStats, std::string> {
    // Checked and queued in one step of the queue's lock.
    const TTSSettings s = detail::current_settings();
    // With a limit of 10, an item arriving at size 9 is taken and the next is refused; a limit of
    // 0 refuses every item. With queue_enabled off there is no limit. A full queue is reported
    // even when speech is also disabled.
    if (s.queue_enabled && q.size() >= s.max_queue_length) return std::unexpected(std::string("TTS queue is full"));
    if (!s.enabled) return std::unexpected(std::string("TTS is disabled"));
    q.push_back(redemption);
    // Counted before the queue's lock is let go, so no processor can take the item and complete it
    // before it was counted as pending.
    return values().stats.with([&](detail::StatsCell& st) {
      st.stats.total_redemptions += 1;
      st.stats.pending_count += 1;
      st.stats.total_points_spent += redemption.cost;
      log()->info("TTS Redemption queued: {} - {} ({} points)", log::outside(redemption.user_name),
                  log::outside(redemption.text), redemption.cost);
      return st.stats;
    });
  });
  // Two layers: the outer error means the queue could not be locked, the inner result carries the
  // refusal or the counters. Removing and clearing answer the same way.
  if (!queued) return std::unexpected(std::move(queued.error()));
  return std::move(*queued);
}

std::expected<std::vector<TTSRedemption>, std::string> tts_get_queue() {
  return values().queue.with([](Queue& q) { return std::vector<TTSRedemption>(q.begin(), q.end()); });
}

std::expected<bool, std::string> tts_remove_from_queue(std::string id) {
  detail::stats_ready();
  auto removed = values().queue.with([&](Queue& q) -> std::expected<bool, std::string> {
    // Only the first item with this id goes. An item already taken for speaking is not found, and
    // the answer is false.
    auto it = std::find_if(q.begin(), q.end(), [&](const TTSRedemption& r) { return r.id == id; });
    if (it == q.end()) return false;
    q.erase(it);
    auto counted = values().stats.with([](detail::StatsCell& c) {
      if (c.stats.pending_count > 0) --c.stats.pending_count;
    });
    if (!counted) return std::unexpected(std::move(counted.error()));
    log()->info("TTS Redemption removed from queue: {}", id);
    return true;
  });
  if (!removed) return std::unexpected(std::move(removed.error()));
  return *removed;
}

std::expected<void, std::string> tts_clear_queue() {
  detail::stats_ready();
  auto cleared = values().queue.with([](Queue& q) -> std::expected<void, std::string> {
    const std::size_t n = q.size();
    auto counted = values().stats.with([&](detail::StatsCell& c) {
      // Items being spoken have left the queue but still count as pending: with 5 pending and 3
      // queued, 2 remain. The comparison keeps the unsigned counter from wrapping below zero.
      c.stats.pending_count = n >= c.stats.pending_count ? 0 : c.stats.pending_count - static_cast<std::uint32_t>(n);
    });
    // The counter goes first, so if it cannot be changed the queue is left whole.
    if (!counted) return counted;
    q.clear();
    log()->info("TTS queue cleared ({} items)", n);
    return {};
  });
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  return *cleared;
}

std::expected<std::optional<TTSRedemption>, std::string> tts_process_next() {
  // Unlike take_next_or_stop, this leaves processor_running alone, since a processor may be
  // running and the flag belongs to it.
  auto next = values().queue.with([](Queue& q) -> std::optional<TTSRedemption> {
    if (q.empty()) return std::nullopt;
    TTSRedemption item = std::move(q.front());
    q.pop_front();
    return item;
  });
  if (!next) return std::unexpected(std::move(next.error()));
  if (!*next) return std::optional<TTSRedemption>{};
  const TTSRedemption& item = **next;
  if (auto spoken = tts_speak(item.text); !spoken) {
    // The item is gone for good, so it is no longer pending either.
    (void)detail::count_failed_speak();
    return std::unexpected(std::move(spoken.error()));
  }
  if (auto counted = detail::count_completion(item); !counted) return std::unexpected(std::move(counted.error()));
  log()->info("TTS Redemption completed: {}", item.id);
  return std::move(*next);
}

void start_tts_queue_processor() {
  // The exchange sets the flag and reads the old value in one step, so of two simultaneous callers
  // just one goes on.
  if (values().processor_running.exchange(true)) {
    CORVANE_LOG_DEBUG(log(), "[TTS] Queue processor already running");
    return;
  }
  log()->info("[TTS] Starting queue processor");
  {
    std::lock_guard lock(seams().mutex);
    // Counted before the thread exists, so a waiter cannot see zero while it is starting. A failed
    // start takes the count back through processor_ended.
    ++seams().live;
  }
  try {
    std::thread(tts_queue_processor).detach();
  } catch (const std::system_error& e) {
    log()->error("[TTS] Failed to start queue processor: {}", e.what());
    values().processor_running = false;
    processor_ended();
    return;
  }
  background::add("the TTS queue processor", stop_tts_queue_processor);
}

TtsOverlayState tts_overlay_state() {
  detail::stats_ready();
  TtsOverlayState state;
  // Queue and counters are copied under separate locks, so they can differ by a change made in
  // between. A part that cannot be read keeps its empty default.
  if (auto q = tts_get_queue()) state.queue = std::move(*q);
  state.settings = detail::current_settings();
  if (auto s = values().stats.copy()) state.stats = s->stats;
  return state;
}

namespace testing {

void set_processor_pause(std::function<void(std::chrono::milliseconds)> pause) {
  std::lock_guard lock(seams().mutex);
  seams().pause = std::move(pause);
}

void set_processor_empty_hook(std::function<void()> hook) {
  std::lock_guard lock(seams().mutex);
  seams().on_empty = std::move(hook);
}

bool wait_processor_stopped(std::chrono::milliseconds limit) {
  std::unique_lock lock(seams().mutex);
  return seams().stopped.wait_for(lock, limit, [] { return seams().live == 0; });
}

void reset_tts_state() {
  // Comes first, because a processor still speaking would count its completion into the fresh
  // state.
  wait_processor_stopped();
  auto& v = values();
  (void)v.queue.replace({});
  detail::settings_document().forget();
  (void)v.stats.replace({});
  (void)v.history.replace({});
  (void)v.speaking.replace(false);
  v.processor_running = false;
  std::lock_guard lock(seams().mutex);
  // Without this, a processor started after an earlier stop would end before taking anything.
  seams().stop = false;
}

}  // namespace testing

}  // namespace corvane::tts
