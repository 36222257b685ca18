// The three redemption actions and their return timers.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/eventsub/handling.hpp"
#include "eventsub_io.hpp"
#include "fw/runtime.hpp"
#include "text/unicode.hpp"

namespace corvane::eventsub {
namespace {

namespace asio = boost::asio;
using Timer = asio::steady_timer;

// One pending return per kind (OBS; Hue per group): a newer timed change
// replaces the timer but keeps the oldest return, so overlapping changes end
// where the first one began.
struct PendingReturn {
  std::string scene;
  std::string group;  // Hue only, as the action got it
  // 0 until arm() sets it; armed numbers start at 1, so a waiting task never matches a slot that
  // was not armed.
  std::uint64_t generation = 0;
  // Shared with the task waiting on it, so replacing the slot's timer does not destroy one still
  // in use.
  std::shared_ptr<Timer> timer;
};

// The mutex guards every field. OBS and Hue draw generations from one counter, so no two timers
// get the same number.
struct Returns {
  std::mutex mutex;
  std::uint64_t next_generation = 1;
  std::optional<PendingReturn> obs;
  std::map<std::string, PendingReturn> hue;  // by group, "" counted as "0"
};
// Created on first use and never destroyed, so a task that is late at exit still finds a valid
// mutex.
Returns& returns() {
  static Returns* r = new Returns;
  return *r;
}

// A return for "" and one for "0" share a slot. The slot keeps the group as given, because the
// later call needs that text and not this key.
std::string group_key(const std::string& group) { return group.empty() ? "0" : group; }

std::string trimmed(const std::string& s) { return std::string(text::trim(s)); }

// Arms `slot` (replacing a timer already there) and answers the timer with its generation.
std::pair<std::shared_ptr<Timer>, std::uint64_t> arm(std::optional<PendingReturn>& slot, std::string scene,
                                                     std::string group, std::uint32_t seconds) {
  // The caller must hold the mutex: the slot and the counter are changed here without locking.
  auto& r = returns();
  if (slot) {
    // On the timer's strand: its waiting task may be starting its wait on another worker right now.
    asio::post(slot->timer->get_executor(), [timer = slot->timer] { timer->cancel(); });
  } else {
    slot = PendingReturn{std::move(scene), std::move(group), 0, nullptr};
  }
  // The cancel above can come too late for a wait that has already expired; the new number is what
  // stops that older task.
  slot->generation = r.next_generation++;
  // A strand of its own: the wait and a later cancel never run at once.
  slot->timer = std::make_shared<Timer>(asio::make_strand(fw::Runtime::global().executor()));
  // The time counts from the newest change: 30 seconds armed at 0 and again at 20 return at 50, to
  // the scene stored at 0.
  slot->timer->expires_after(eventsub_timings().second * seconds);
  return {slot->timer, slot->generation};
}

// A cancelled wait and an expired one both continue past the await, as the wait's result is
// ignored. The generation check alone decides whether this task may switch back.
asio::awaitable<void> eventsub_scene_return_timer(std::shared_ptr<Timer> timer, std::uint64_t generation) {
  (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  std::string scene;
  {
    auto& r = returns();
    std::lock_guard lock(r.mutex);
    if (!r.obs || r.obs->generation != generation) co_return;  // replaced by a newer change
    scene = std::move(r.obs->scene);
    // Cleared before the switch, so a timed change arriving during it stores a return of its own.
    // The lock ends with this block and is not held across the await.
    r.obs.reset();
  }
  eventsub_log()->info("[EventSub] Duration ended, returning to scene: {}", log::outside_text(scene));
  auto t = outside().obs_set_current_scene(scene);
  auto done = co_await std::move(t);
  if (!done) eventsub_log()->error("[EventSub] Failed to return to scene: {}", done.error());
}

// The key finds the slot; the group stored in it goes to the activation call.
asio::awaitable<void> eventsub_hue_return_timer(std::shared_ptr<Timer> timer, std::uint64_t generation,
                                                std::string key) {
  (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  std::string scene, group;
  {
    auto& r = returns();
    std::lock_guard lock(r.mutex);
    auto it = r.hue.find(key);
    if (it == r.hue.end() || it->second.generation != generation) co_return;
    scene = std::move(it->second.scene);
    group = std::move(it->second.group);
    r.hue.erase(it);
  }
  print("💡 [EventSub] Duration ended, returning to Hue scene: {}", log::outside_text(scene));
  auto t = outside().hue_activate_scene_saved(scene, group);
  auto done = co_await std::move(t);
  if (!done) eventsub_log()->error("[EventSub] Failed to return to Hue scene: {}", done.error());
}

// The lock spans arming and spawning. The task runs on the timer's strand, the same one a later
// arm() posts its cancel to.
void start_scene_return(std::string scene, std::uint32_t seconds) {
  auto& r = returns();
  std::lock_guard lock(r.mutex);
  auto [timer, generation] = arm(r.obs, std::move(scene), "", seconds);
  fw::Runtime::global().spawn_on(timer->get_executor(), eventsub_scene_return_timer(timer, generation));
}

void start_hue_return(std::string scene, std::string group, std::uint32_t seconds) {
  auto& r = returns();
  std::lock_guard lock(r.mutex);
  // Taken before the group is moved into arm() below.
  const std::string key = group_key(group);
  std::optional<PendingReturn> slot;
  // arm() works on an optional, so the map entry is moved out and written back under the same
  // lock. An empty optional means no return was pending for this group.
  if (auto it = r.hue.find(key); it != r.hue.end()) slot = std::move(it->second);
  auto [timer, generation] = arm(slot, std::move(scene), std::move(group), seconds);
  r.hue[key] = std::move(*slot);
  fw::Runtime::global().spawn_on(timer->get_executor(), eventsub_hue_return_timer(timer, generation, key));
}

std::atomic<std::int64_t> g_last_tts_ms{0};

}  // namespace

// Ids stay unique within the process even when calls share a millisecond or the clock steps back.
std::string next_tts_redemption_id() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = g_last_tts_ms.load();
  std::int64_t next;
  do {
    // With last at 1000, a clock of 1000 or 990 gives 1001, and a clock of 1005 gives 1005. A
    // failed exchange reloads last, so the next round counts from the other caller's number.
    next = std::max(now, last + 1);
  } while (!g_last_tts_ms.compare_exchange_weak(last, next));
  return "eventsub-" + std::to_string(next);
}

// The generation counter is not reset, so a task left from before cannot match a return armed
// afterwards.
void reset_eventsub_returns() {
  auto& r = returns();
  std::lock_guard lock(r.mutex);
  if (r.obs) r.obs->timer->cancel();
  r.obs.reset();
  for (auto& [k, p] : r.hue) p.timer->cancel();
  r.hue.clear();
}

// Missing text counts as handled and answers success; a refused enqueue is passed on as the error.
Task<void> eventsub_speak_redemption(RedemptionEvent event) {
  if (!event.user_input || event.user_input->empty()) {
    eventsub_log()->warn("[EventSub] TTS redemption has no text, skipping");
    co_return std::expected<void, std::string>{};
  }
  const std::string& text = *event.user_input;
  print("🔊 [EventSub] TTS from {}: '{}'", log::outside_text(event.user_name), log::outside_text(text));
  // The id carries milliseconds, while the last value is the time in whole seconds.
  tts::TTSRedemption item{next_tts_redemption_id(),
                          event.user_name,
                          text,
                          event.reward.id,
                          event.reward.title,
                          0,
                          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count())};
  auto stats = outside().tts_enqueue_redemption(std::move(item));
  if (!stats) {
    eventsub_log()->error("[EventSub] Failed to enqueue TTS: {}", stats.error());
    co_return std::unexpected(stats.error());
  }
  print("✅ [EventSub] TTS enqueued, {} pending", stats->pending_count);
  // Started after the enqueue, so the item is already queued; a failed enqueue does not get here.
  outside().start_tts_queue_processor();
  co_return std::expected<void, std::string>{};
}

// A configured scene wins over the viewer's text, which is used trimmed. With neither, the action
// fails before any call.
Task<void> eventsub_activate_hue_scene(settings::SmartHomeConfigPersisted config, RedemptionEvent event) {
  std::string scene;
  if (config.hue_scene_id) scene = *config.hue_scene_id;
  else if (event.user_input) scene = trimmed(*event.user_input);
  else co_return std::unexpected(std::string("No Hue scene specified"));
  const std::string group = config.hue_group_id.value_or("");
  print("💡 [EventSub] Activating Hue scene: {} for user {}", log::outside_text(scene),
        log::outside_text(event.user_name));
  auto t = outside().hue_activate_scene_saved(scene, group);
  auto done = co_await std::move(t);
  if (!done) co_return std::unexpected(done.error());
  print("✅ [EventSub] Hue scene activated: {}", log::outside_text(scene));
  // Needs both values, since the scene active before is not read here. Reached only after a
  // successful activation, so a failed one arms no return.
  if (config.duration_seconds && config.return_scene_id)
    start_hue_return(*config.return_scene_id, group, *config.duration_seconds);
  co_return std::expected<void, std::string>{};
}

Task<void> eventsub_switch_scene(settings::SceneSwitchConfigPersisted config, RedemptionEvent event) {
  std::string target;
  if (config.target_scene) target = *config.target_scene;
  else if (event.user_input) target = trimmed(*event.user_input);
  else co_return std::unexpected(std::string("No target scene specified"));
  // Read before the switch, since afterwards it would name the target. A failed read does not stop
  // the switch; it only leaves no fallback to return to.
  auto current_task = outside().obs_get_current_scene();
  auto current = co_await std::move(current_task);
  std::optional<std::string> previous;
  if (current) previous = std::move(*current);
  eventsub_log()->info("[EventSub] Switching to scene: {} for user {}", log::outside_text(target),
                       log::outside_text(event.user_name));
  auto t = outside().obs_set_current_scene(target);
  auto done = co_await std::move(t);
  if (!done) co_return std::unexpected(done.error());
  if (config.duration_seconds) {
    // The configured return scene comes first, then the one just read. Going from Main to A and
    // then, while A's return is pending, to B reads A as previous, but the slot keeps Main.
    std::optional<std::string> back = config.return_scene ? config.return_scene : previous;
    if (back) start_scene_return(std::move(*back), *config.duration_seconds);
  }
  eventsub_log()->info("[EventSub] Scene switch completed successfully!");
  co_return std::expected<void, std::string>{};
}

}  // namespace corvane::eventsub
