// The scene-switch queue. One lock guards the queue, the approval list, the
// active switch, the master scene and the processor flag; it is held only to
// read or change them, never across an OBS or Helix request. The history has
// a writer lock of its own, held across its file's fill and save.
#include "commands/twitch/scene_switch.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "app/background.hpp"
#include "commands/obs/obs_operations.hpp"
#include "commands/settings/settings.hpp"
#include "commands/twitch/channel_points.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/reward_configs.hpp"
#include "fw/runtime.hpp"
#include "history_files.hpp"
#include "switch_wait.hpp"
#include "text/unicode.hpp"
#include "twitch_log.hpp"
#include "failure.hpp"

namespace corvane::twitch {
namespace {

namespace asio = boost::asio;
using Entry = QueuedSceneSwitch;
constexpr const char* kSceneHistoryFile = "redemption_history.json";
constexpr const char* kHistoryTag = "[History]";
// The cut comes after the new entry was put in front, so what falls off is the tail, the oldest:
// 51 entries become 50.
constexpr std::size_t kHistoryLimit = 50;

// An auto-fulfilled redemption enters `queue` directly; any other sits in `pending` until approval
// moves it there or rejection drops it. The processor moves the front of `queue` into `active`,
// and whoever empties `active` first (the processor, a skip or a chaos-mode enqueue) decides how
// the entry ends. These moves happen under `mutex`, so an entry's end is claimed once. Where both
// locks are needed, `history_writer` is taken before `mutex`; the opposite order could deadlock.
struct Queue {
  std::mutex mutex;
  std::deque<Entry> queue;
  std::vector<Entry> pending;
  std::optional<Entry> active;
  // Set and cleared together with `active`. Shared, because a skip goes on using the wait after
  // taking it out of here.
  std::shared_ptr<InterruptibleWait> active_wait;  // the processor's wait on `active`
  // Tells a skip, which brings the master scene back itself, from a chaos-mode interruption, which
  // only empties `active`. It stays set after the entry is done, until the next skip overwrites
  // it.
  std::string skipped;  // id of the active entry a skip took last
  // The scene that timed switches fall back to. Automatic detection fills it only while it is
  // empty, so a master that was set on purpose is not replaced by a guess.
  std::optional<std::string> master;
  // Set before the processor is spawned and cleared in the same locked step in which it finds
  // nothing to take, so there is at most one processor.
  bool running = false;
  // Nothing sets this back to false, not even reset_scene_switch_state, so a stop is final for the
  // process.
  bool stopping = false;           // the exit: the processor takes nothing more
  std::condition_variable ended;   // `running` cleared
  std::vector<Entry> history;  // newest first
  std::mutex history_writer;
};
// Allocated once and not deleted, so a coroutine or thread still running during static destruction
// does not meet a destroyed mutex.
Queue& q() {
  static Queue* queue = new Queue();
  return *queue;
}

// A skip takes the active entry.
std::optional<Entry> take_active(std::shared_ptr<InterruptibleWait>& wait) {
  std::optional<Entry> taken;
  std::lock_guard lock(q().mutex);
  // The swap hands the entry to this caller alone: a second skip, or the processor finishing at
  // the same moment, finds the slot empty.
  taken.swap(q().active);
  wait = std::move(q().active_wait);
  // Written in the same locked step as the swap, so nobody can see the entry gone without also
  // being able to see that a skip took it.
  if (taken) q().skipped = taken->id;
  return taken;
}

// False once a skip, a chaos-mode enqueue or a reset has emptied `active`. The answer holds only
// for the moment of the lock, which is why show_entry asks before the switch and again after the
// wait.
bool still_active(const Entry& entry) {
  std::lock_guard lock(q().mutex);
  return q().active && q().active->id == entry.id;
}

// Unlike still_active, this singles out the skip, the one interruption that sends a return to OBS
// of its own.
bool was_skipped(const Entry& entry) {
  std::lock_guard lock(q().mutex);
  return q().skipped == entry.id;
}

// The history after putting `entry` first; saved whole.
void record_in_history(Entry entry, bool from_processor) {
  auto& s = q();
  // Covers copy, change and save as one unit: the processor and a skip recording at the same time
  // would otherwise start from the same list, and one entry would be lost.
  std::lock_guard writer(s.history_writer);
  std::vector<Entry> list;
  {
    std::lock_guard lock(s.mutex);
    list = s.history;
  }
  // Copied first, since `entry` is moved from on the next line and the log still needs its id.
  const std::string id = entry.id;
  add_to_history(list, std::move(entry), kSceneHistoryFile, kHistoryTag);
  if (from_processor)
    twitch_log()->info("[QueueProcessor] Added to history: {} (total: {})", log::outside_text(id), list.size());
  if (list.size() > kHistoryLimit) list.resize(kHistoryLimit);
  {
    std::lock_guard lock(s.mutex);
    s.history = list;
  }
  save_redemption_history(list);
}

// Returns the history in memory and reads the file only while that is empty. A second caller waits
// on the writer lock and then finds the list filled; if the file held nothing, the next call reads
// it again.
std::vector<Entry> filled_history() {
  auto& s = q();
  std::lock_guard writer(s.history_writer);
  {
    std::lock_guard lock(s.mutex);
    if (!s.history.empty()) return s.history;
  }
  auto stored = load_redemption_history();
  std::lock_guard lock(s.mutex);
  if (s.history.empty()) s.history = std::move(stored);
  return s.history;
}

// A scene fixed in the config wins over the viewer's text, and only when both are absent is there
// no target. Without a configured scene, the input "  Cam 2 " gives "Cam 2".
std::optional<std::string> target_of(const SceneSwitchConfig& config, const std::optional<std::string>& input) {
  if (config.target_scene) return config.target_scene;
  if (input) return std::string(text::trim(*input));
  return std::nullopt;
}

// Puts one entry into `queue` or `pending`, depending on auto_fulfill. In chaos mode an
// auto-played switch first drops the active entry and everything queued, so that it comes next;
// entries awaiting approval are left alone. The caller must not hold the queue lock, which is
// taken here and in start_queue_processor.
void enqueue_scene_switch(const std::string& redemption_id, const SceneSwitchConfig& config,
                          const std::string& user_name, const std::string& target) {
  auto log = twitch_log();
  const bool auto_play = config.auto_fulfill;
  log->error("[Enqueue] Adding scene switch: {} -> {} (duration: {}s, auto_play: {})", log::outside_text(user_name),
             log::outside_text(target), seconds_form(config.duration_seconds), auto_play);
  auto settings = settings::load_settings();
  // Settings that cannot be loaded count as chaos mode off.
  const bool chaos = settings && settings->scene_switch_chaos_mode;
  auto& s = q();
  if (chaos && auto_play) {
    std::shared_ptr<InterruptibleWait> wait;
    {
      std::lock_guard lock(s.mutex);
      if (s.active) {
        log->info("[SceneSwitch] Chaos mode: Interrupting active scene switch");
        // Unlike a skip, this leaves `skipped` alone and records no history. After its wait
        // show_entry sees the entry gone and leaves the screen to the newcomer.
        s.active.reset();
        wait = std::move(s.active_wait);
      }
      if (!s.queue.empty()) {
        log->info("[SceneSwitch] Chaos mode: Clearing {} queued scene switch(es)", s.queue.size());
        s.queue.clear();
      }
    }
    // Interrupted outside the lock, since the woken processor's next step is to take that same
    // lock.
    if (wait) wait->interrupt();
  }
  Entry entry;
  entry.queued_at = unix_seconds_now();
  // With the time in it, the same redemption queued again in a later second gets an id of its own:
  // abc at 1700000000 becomes abc_1700000000. Approval, rejection and the skip checks compare this
  // id.
  entry.id = fmt::format("{}_{}", redemption_id, entry.queued_at);
  entry.redemption_id = redemption_id;
  entry.reward_id = config.reward_id;
  entry.reward_title = config.reward_title;
  entry.user_name = user_name;
  entry.target_scene = target;
  entry.duration_seconds = config.duration_seconds;
  entry.status = std::string(auto_play ? switch_status::queued : switch_status::pending);
  if (auto_play) {
    {
      std::lock_guard lock(s.mutex);
      s.queue.push_back(entry);
      log->error("[Enqueue] Added to queue: {} -> {} from {} (queue size: {})", log::outside_text(entry.id),
                 log::outside_text(target), log::outside_text(user_name), s.queue.size());
    }
    log->error("[Enqueue] Starting queue processor...");
    // Comes after the push: a running processor meets the entry at its next empty check, and a new
    // one starts with something to take.
    start_queue_processor();
  } else {
    // No processor is started here, since a pending entry is not played until approve_scene_switch
    // moves it to the queue.
    std::lock_guard lock(s.mutex);
    s.pending.push_back(entry);
    log->error("[Enqueue] Added to pending approval: {} -> {} from {}", log::outside_text(entry.id),
               log::outside_text(target), log::outside_text(user_name));
  }
}

// A failed request loses its reason here and becomes nullopt, which callers treat as an unknown
// scene.
asio::awaitable<std::optional<std::string>> current_obs_scene() {
  auto task = obs::obs_get_current_scene();
  auto current = co_await std::move(task);
  if (!current) co_return std::nullopt;
  co_return std::move(*current);
}

// Where this entry goes back to, fixed before its switch.
asio::awaitable<std::optional<std::string>> return_scene_for(const Entry& entry) {
  auto log = twitch_log();
  auto& s = q();
  std::optional<std::string> master;
  {
    std::lock_guard lock(s.mutex);
    master = s.master;
  }
  log->error("[QueueProcessor] Current master scene: {}", debug_form(master));
  // With a master known OBS is not asked, so the entry goes back to the master even if some other
  // scene was on screen when it began.
  if (master) {
    log->error("[QueueProcessor] Using existing master scene: {}", debug_form(master));
    co_return master;
  }
  log->error("[QueueProcessor] No master scene set, getting current scene...");
  auto current_task = current_obs_scene();
  auto current = co_await std::move(current_task);
  log->error("[QueueProcessor] Current OBS scene: {}", debug_form(current));
  if (!current) co_return std::nullopt;
  // Taking the target itself as master would make the return lead nowhere. With "Cam" on screen
  // and "Cam" as target, nothing is stored and the entry gets no return scene.
  if (*current == entry.target_scene) {
    log->error("[QueueProcessor] WARNING: Current scene IS the target scene!");
    log->error("[QueueProcessor] Cannot auto-detect master. Please set master scene in dashboard.");
    co_return std::nullopt;
  }
  {
    std::lock_guard lock(s.mutex);
    // Checked again because the lock was released while OBS answered; a master set in the meantime
    // is kept.
    if (!s.master) {
      log->error("[QueueProcessor] Setting master scene to: {}", log::outside_text(*current));
      s.master = *current;
    }
  }
  co_return current;
}

// Take, switch, wait, return: a skip at any point ends on the master scene.
// Before the switch it leaves the target off screen; during the switch the
// skip's own return may reach OBS first, so the processor checks after it.
asio::awaitable<void> show_entry(Entry entry, std::shared_ptr<InterruptibleWait> wait) {
  auto log = twitch_log();
  auto& s = q();
  auto return_task = return_scene_for(entry);
  auto return_scene = co_await std::move(return_task);
  // Finding the return scene may have meant waiting for OBS, and the entry can have been taken
  // away in that time.
  if (!still_active(entry)) {
    log->error("[QueueProcessor] Switch was skipped/overridden, not switching to {}",
               log::outside_text(entry.target_scene));
    co_return;
  }

  log->error("[QueueProcessor] Switching to target scene: {}", log::outside_text(entry.target_scene));
  auto switch_task = obs::obs_set_current_scene(entry.target_scene);
  auto switched = co_await std::move(switch_task);
  // A failed switch is only logged: the entry still runs through its duration and its return like
  // a successful one.
  if (switched) log->error("[QueueProcessor] Successfully switched to: {}", log::outside_text(entry.target_scene));
  else
    log->error("[QueueProcessor] Failed to switch to {}: {}", log::outside_text(entry.target_scene), switched.error());
  if (was_skipped(entry)) {
    // The skip wakes the wait only once its own return has been answered; moving on
    // before that would let its return land on the next entry's scene.
    auto settle_task = wait->wait(std::chrono::seconds(60));
    // Ends when skip_scene_switch interrupts the wait, or after 60 seconds, so a skip whose own
    // request stays unanswered cannot hold up the queue for good.
    co_await std::move(settle_task);
    std::optional<std::string> master;
    {
      std::lock_guard lock(s.mutex);
      // The stored master comes first because it is what the skip itself returns to; this entry's
      // own return scene stands in when none is stored.
      master = s.master ? s.master : return_scene;
    }
    if (!master) co_return;
    // The skip's return normally follows the switch; only when it reached OBS first
    // is the target still on air.
    auto shown_task = current_obs_scene();
    // An unknown scene differs from the master, so a failed query also leads to the return being
    // sent.
    if (co_await std::move(shown_task) == master) co_return;
    log->error("[QueueProcessor] Skipped while switching, returning to master: {}", log::outside_text(*master));
    auto back_task = obs::obs_set_current_scene(*master);
    auto back = co_await std::move(back_task);
    if (!back) log->error("[QueueProcessor] Failed to return to {}: {}", log::outside_text(*master), back.error());
    co_return;
  }

  // Without a duration the entry ends as soon as the switch is answered: the processor records it
  // as completed and moves on, and the target stays on screen.
  if (!entry.duration_seconds) {
    log->error("[QueueProcessor] No duration set for this switch, not returning to master");
    co_return;
  }
  log->error("[QueueProcessor] Waiting {} seconds before returning to master...", *entry.duration_seconds);
  auto wait_task = wait->wait(duration_second() * *entry.duration_seconds);
  co_await std::move(wait_task);
  // A wait that ran out and one that was interrupted look the same here; only the slot tells
  // whether the entry may still bring its return scene back.
  const bool active = still_active(entry);
  log->error("[QueueProcessor] After wait - still_active: {}, return_scene: {}", active, debug_form(return_scene));
  if (!active) {
    log->error("[QueueProcessor] Switch was skipped/overridden, not returning to master");
  } else if (!return_scene) {
    log->error("[QueueProcessor] No return scene available!");
  } else {
    log->error("[QueueProcessor] Returning to master scene: {}", log::outside_text(*return_scene));
    auto back_task = obs::obs_set_current_scene(*return_scene);
    auto back = co_await std::move(back_task);
    if (back) log->error("[QueueProcessor] Successfully returned to master: {}", log::outside_text(*return_scene));
    else log->error("[QueueProcessor] Failed to return to {}: {}", log::outside_text(*return_scene), back.error());
  }
}

// Takes entries one by one and ends when the queue is empty; start_queue_processor spawns a new
// one when there is work again. show_entry is awaited in full, so the next entry is not shown
// before this one has ended.
asio::awaitable<void> scene_queue_processor() {
  auto log = twitch_log();
  auto& s = q();
  log->error("[QueueProcessor] Spawned task started");
  for (;;) {
    for (;;) {
      bool busy = false;
      {
        std::lock_guard lock(s.mutex);
        // An entry still in the slot holds the processor here, checked again after each pause. The
        // stop flag lifts the hold, so the exit is not kept waiting by it.
        busy = s.active.has_value() && !s.stopping;
      }
      if (!busy) break;
      auto pause_task = pause_for(duration_second() / 2);
      co_await std::move(pause_task);
    }
    Entry entry;
    // Each entry gets a new wait, so a late interrupt meant for the previous entry cannot shorten
    // this one.
    auto wait = InterruptibleWait::create();
    {
      // The empty check and the flag change are one step: an entry appended
      // meanwhile finds either this processor or none running.
      std::lock_guard lock(s.mutex);
      log->error("[QueueProcessor] Queue has {} items", s.queue.size());
      if (s.queue.empty() || s.stopping) {
        s.running = false;
        s.ended.notify_all();
        log->error("[QueueProcessor] Queue empty, processor stopped");
        break;
      }
      entry = std::move(s.queue.front());
      s.queue.pop_front();
      entry.status = std::string(switch_status::active);
      // The slot gets a copy; the local `entry` stays usable for show_entry and the id check after
      // a skip has taken the other one.
      s.active = entry;
      s.active_wait = wait;
    }
    log->error("[QueueProcessor] Processing: {} -> {} (duration: {}s)", log::outside_text(entry.id),
               log::outside_text(entry.target_scene), seconds_form(entry.duration_seconds));
    auto show_task = show_entry(entry, wait);
    co_await std::move(show_task);
    std::optional<Entry> finished;
    {
      std::lock_guard lock(s.mutex);
      // Only an entry still in the slot counts as completed. A skip records its entry itself, so
      // recording it here too would list it twice.
      if (s.active && s.active->id == entry.id) {
        finished.swap(s.active);
        s.active_wait.reset();
      }
    }
    if (finished) {
      finished->status = std::string(switch_status::completed);
      // Called outside the state lock: record_in_history takes the writer lock and then this one,
      // and a std::mutex cannot be locked twice by one thread.
      record_in_history(std::move(*finished), true);
    }
    log->error("[QueueProcessor] Completed processing: {}", log::outside_text(entry.id));
  }
}

// The return for switches that process_scene_switch_redemption makes outside the queue. It runs
// detached and so takes the scene name by value: the caller's frame may be gone long before the
// pause ends.
asio::awaitable<void> scene_switch_return_timer(std::string scene, std::uint32_t duration_seconds) {
  auto log = twitch_log();
  auto pause_task = pause_for(duration_second() * duration_seconds);
  co_await std::move(pause_task);
  log->info("[SceneSwitch] Duration ended, returning to scene: {} after {} seconds", log::outside_text(scene),
            duration_seconds);
  auto back_task = obs::obs_set_current_scene(scene);
  auto back = co_await std::move(back_task);
  if (back) log->info("[SceneSwitch] Successfully returned to scene: {}", log::outside_text(scene));
  else log->error("[SceneSwitch] Failed to return to scene {}: {}", log::outside_text(scene), back.error());
}

// Finding and removing are one locked step, so of two decisions on the same entry made at once,
// one gets it and the other gets nullopt.
std::optional<Entry> take_pending(const std::string& queue_id) {
  auto& s = q();
  std::lock_guard lock(s.mutex);
  auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const Entry& e) { return e.id == queue_id; });
  if (it == s.pending.end()) return std::nullopt;
  Entry entry = std::move(*it);
  s.pending.erase(it);
  return entry;
}

// The viewer's redemption follows the streamer's decision; Twitch being
// unreachable does not undo it.
asio::awaitable<void> tell_twitch(AppState& state, const Entry& entry, std::string status) {
  // `entry` is held by reference across this wait, so callers must keep theirs alive until the
  // task is done; approval and rejection await it on the spot.
  auto task = set_redemption_status(state, entry.reward_id, entry.redemption_id, status);
  auto told = co_await std::move(task);
  if (!told)
    twitch_log()->error("[SceneSwitch] Failed to mark redemption {} {}: {}", log::outside_text(entry.redemption_id),
                        status, told.error());
}

}  // namespace

// Answers with the target scene without waiting for it to be shown: success means the entry was
// queued or put up for approval. An unknown reward or a missing target gives an error and leaves
// the queue untouched.
asio::awaitable<std::expected<std::string, std::string>> process_scene_switch_internal(
    std::string redemption_id, std::string reward_id, std::string user_name, std::optional<std::string> user_input) {
  auto log = twitch_log();
  log->error("[ProcessInternal] Processing scene switch for {} (reward: {})", log::outside_text(user_name),
             log::outside_text(reward_id));
  auto configs = scene_switch_configs();
  log->error("[ProcessInternal] Found {} scene switch configs", configs.size());
  auto it = std::find_if(configs.begin(), configs.end(),
                         [&](const SceneSwitchConfig& c) { return c.reward_id == reward_id; });
  if (it == configs.end()) {
    log->error("[ProcessInternal] No config found for reward_id: {}", log::outside_text(reward_id));
    co_return fail("No scene switch config found for this reward");
  }
  const SceneSwitchConfig config = *it;
  log->error("[ProcessInternal] Found config: {} -> {} (duration: {}s, auto_fulfill: {})",
             log::outside_text(config.reward_title),
             config.target_scene ? log::outside_text(*config.target_scene) : std::string("none"),
             seconds_form(config.duration_seconds), config.auto_fulfill);
  auto target = target_of(config, user_input);
  if (!target) co_return fail("No target scene specified");
  log->error("[ProcessInternal] Calling enqueue_scene_switch for {} -> {}", log::outside_text(user_name),
             log::outside_text(*target));
  enqueue_scene_switch(redemption_id, config, user_name, *target);
  log->error("[ProcessInternal] Enqueued: {} -> {}", log::outside_text(redemption_id), log::outside_text(*target));
  co_return *target;
}

namespace {
// The exit's stop: a timed switch's wait is cut short, the switch in progress
// finishes (the exit bounds that), and nothing more is taken.
void stop_queue_processor() {
  auto& s = q();
  std::unique_lock lock(s.mutex);
  // From here on start_queue_processor returns without spawning, so `running` cannot turn true
  // again once the wait below has ended.
  s.stopping = true;
  // `active` stays in place, so show_entry takes this for the end of the duration and still sends
  // the return scene.
  if (s.active_wait) s.active_wait->interrupt();
  // Blocks the calling thread but releases the lock meanwhile, which the processor needs to clear
  // `running`. It must not run on a thread the processor depends on, or the wait would not end.
  s.ended.wait(lock, [&] { return !s.running; });
}
}  // namespace

// Does nothing while a processor runs or after the stop, so callers need not check first. The flag
// is set under the lock before the spawn; otherwise two callers at once could each start a
// processor.
void start_queue_processor() {
  auto& s = q();
  {
    std::lock_guard lock(s.mutex);
    if (s.running || s.stopping) return;
    s.running = true;
  }
  twitch_log()->error("[QueueProcessor] Starting queue processor...");
  asio::co_spawn(fw::Runtime::global().executor(), scene_queue_processor(), asio::detached);
  background::add("the scene-switch queue processor", stop_queue_processor);
}

// Reads the file only and leaves the history in memory alone. It takes no lock itself;
// filled_history holds the writer lock around it.
std::vector<Entry> load_redemption_history() { return load_history_file<Entry>(kSceneHistoryFile, kHistoryTag); }

// Takes no lock either. record_in_history calls it under the writer lock, so an older list cannot
// be written over a newer one.
void save_redemption_history(const std::vector<Entry>& history) {
  save_history_file(kSceneHistoryFile, kHistoryTag, history);
}

asio::awaitable<SceneSwitchQueueStatus> get_scene_switch_queue_status() {
  auto& s = q();
  SceneSwitchQueueStatus status;
  auto current_task = current_obs_scene();
  status.current_scene = co_await std::move(current_task);
  // One snapshot after OBS answered: a master read before the wait could predate the
  // switch that OBS already shows (the processor sets the master before it switches).
  {
    std::lock_guard lock(s.mutex);
    status.master_scene = s.master;
    status.active_switch = s.active;
    status.queue.assign(s.queue.begin(), s.queue.end());
    status.pending_approval = s.pending;
  }
  // Called after the scope above has closed, since filled_history takes the state lock itself.
  status.history = filled_history();
  co_return status;
}

// The entry joins the end of the queue and playback starts before Twitch is told, so a slow answer
// does not delay the switch. Chaos mode plays no part here: an approved entry waits its turn.
Task<void> approve_scene_switch(AppState& state, std::string queue_id) {
  auto entry = take_pending(queue_id);
  if (!entry) co_return fail("Redemption not found in pending queue");
  entry->status = std::string(switch_status::queued);
  {
    std::lock_guard lock(q().mutex);
    // The queue gets a copy because tell_twitch still reads this entry below.
    q().queue.push_back(*entry);
    twitch_log()->info("[SceneSwitch] Approved redemption {} from {}", log::outside_text(entry->id),
                       log::outside_text(entry->user_name));
  }
  start_queue_processor();
  auto told = tell_twitch(state, *entry, std::string(kFulfilled));
  co_await std::move(told);
  co_return std::expected<void, std::string>{};
}

// take_pending removes the entry first, so a second rejection, or an approval of the same id, gets
// the error instead of telling Twitch twice.
Task<void> reject_scene_switch(AppState& state, std::string queue_id) {
  auto entry = take_pending(queue_id);
  if (!entry) co_return fail("Redemption not found in pending queue");
  twitch_log()->info("[SceneSwitch] Rejected redemption {} from {}", log::outside_text(entry->id),
                     log::outside_text(entry->user_name));
  // Canceling gives the viewer the points back.
  auto told = tell_twitch(state, *entry, "CANCELED");
  co_await std::move(told);
  co_return std::expected<void, std::string>{};
}

// The order is fixed: take the entry, record it, bring the master back, then wake the processor.
// With nothing active it still returns to the master scene, if one is known.
asio::awaitable<void> skip_scene_switch() {
  std::shared_ptr<InterruptibleWait> wait;
  auto skipped = take_active(wait);
  if (skipped) {
    twitch_log()->info("[SceneSwitch] Skipping active switch: {} from {}", log::outside_text(skipped->target_scene),
                       log::outside_text(skipped->user_name));
    skipped->status = std::string(switch_status::skipped);
    record_in_history(std::move(*skipped), false);
  }
  std::optional<std::string> master;
  {
    std::lock_guard lock(q().mutex);
    master = q().master;
  }
  if (master) {
    auto back_task = obs::obs_set_current_scene(*master);
    (void)co_await std::move(back_task);
  }
  // Woken only now, so the next switch cannot come on screen before the master.
  if (wait) wait->interrupt();
  // Changes nothing while a processor runs; otherwise a new one takes what is queued, or stops at
  // once on an empty queue.
  start_queue_processor();
}

// Drops only what waits in `queue`: the active switch plays on, entries awaiting approval stay,
// and neither the history nor Twitch hears of it.
asio::awaitable<void> clear_scene_switch_queue() {
  std::lock_guard lock(q().mutex);
  const auto removed = q().queue.size();
  q().queue.clear();
  twitch_log()->info("[SceneSwitch] Cleared {} items from queue", removed);
  co_return;
}

// Stores the name without switching OBS. An entry already on screen keeps the return scene it
// fixed before its switch, while a skip reads the new master at once.
asio::awaitable<void> set_master_obs_scene(std::string scene_name) {
  std::lock_guard lock(q().mutex);
  q().master = scene_name;
  twitch_log()->info("[SceneSwitch] Master OBS scene set to: {}", log::outside_text(scene_name));
  co_return;
}

// Switches at once, past the queue. Without a duration the target becomes the new master; with
// one, a timer brings back the config's return scene, else the master, else the last known scene.
// Twitch is told last and only with auto_fulfill, so an error from that step is returned although
// the switch has already happened.
Task<std::string> process_scene_switch_redemption(AppState& state, std::string redemption_id, std::string reward_id,
                                                  std::optional<std::string> user_input) {
  auto log = twitch_log();
  auto& s = q();
  auto config = find_scene_switch_config(reward_id);
  if (!config) co_return fail("No scene switch config found for this reward");
  auto found = target_of(*config, user_input);
  if (!found) co_return fail("No target scene specified");
  const std::string target = *found;

  if (!config->duration_seconds) {
    log->info("[SceneSwitch] Permanent change - updating master scene to: {}", log::outside_text(target));
    auto switch_task = obs::obs_switch_scene(state, target);
    auto switched = co_await std::move(switch_task);
    // The master changes only after the switch succeeded, so a failure leaves it as it was.
    if (!switched) co_return fail(switched.error());
    {
      std::lock_guard lock(s.mutex);
      s.master = target;
    }
  } else {
    const std::uint32_t duration = *config->duration_seconds;
    std::optional<std::string> back = config->return_scene;
    if (!back) {
      std::lock_guard lock(s.mutex);
      back = s.master;
    }
    if (back) {
      std::lock_guard lock(s.mutex);
      // A return scene from the config also becomes the master when there is none; an existing
      // master is kept.
      if (!s.master) {
        log->info("[SceneSwitch] No master scene set, using return_scene as master: {}", log::outside_text(*back));
        s.master = back;
      }
    } else {
      // Read before the switch below, after which the state could already name the target.
      auto last = state.obs_state.with([](ObsState& o) { return o.current_scene; });
      if (!last) co_return fail(last.error());
      // `last` wraps an optional: the test above catches a failed access to the state, this one a
      // scene that is not known.
      if (*last) {
        back = *last;
        std::lock_guard lock(s.mutex);
        if (!s.master) {
          log->info("[SceneSwitch] No master scene set, using current scene as master: {}", log::outside_text(*back));
          s.master = back;
        }
      }
    }
    auto switch_task = obs::obs_switch_scene(state, target);
    auto switched = co_await std::move(switch_task);
    if (!switched) co_return fail(switched.error());
    // The return comes whatever Twitch answers below.
    if (!back) {
      log->warn("[SceneSwitch] No return scene configured and no master scene set!");
    } else {
      log->info("[SceneSwitch] Will return to scene: {} after {} seconds", log::outside_text(*back), duration);
      // Spawned rather than awaited, so the caller has its answer without sitting through the
      // duration, which counts from the completed switch.
      asio::co_spawn(fw::Runtime::global().executor(), scene_switch_return_timer(*back, duration), asio::detached);
    }
  }
  if (config->auto_fulfill) {
    auto status_task = set_redemption_status(state, reward_id, redemption_id, std::string(kFulfilled));
    auto status = co_await std::move(status_task);
    if (!status) co_return fail(status.error());
  }
  log->info("[SceneSwitch] Processed redemption: {} -> {}", log::outside_text(redemption_id),
            log::outside_text(target));
  co_return target;
}

// Takes the locks in the same order as record_in_history. `running` is left alone, because a
// processor may still be at work and clears its own flag. The history file is not touched, so the
// next status request reads it back in.
void reset_scene_switch_state() {
  auto& s = q();
  std::lock_guard writer(s.history_writer);
  std::lock_guard lock(s.mutex);
  s.queue.clear();
  s.pending.clear();
  s.active.reset();
  s.active_wait.reset();
  s.skipped.clear();
  s.master.reset();
  s.history.clear();
}

bool scene_queue_processor_running() {
  std::lock_guard lock(q().mutex);
  return q().running;
}

}  // namespace corvane::twitch
