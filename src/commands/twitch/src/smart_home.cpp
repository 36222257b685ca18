// Hue scene changes of redemptions. One lock guards the master and the stack
// (taken only to read or change them, never across a bridge or Helix
// request); the history has a writer lock held across its file's fill and
// save.
#include "commands/twitch/smart_home.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "commands/settings/settings.hpp"
#include "commands/twitch/channel_points.hpp"
#include "commands/twitch/reward_configs.hpp"
#include "fw/runtime.hpp"
#include "history_files.hpp"
#include "hue/bridge.hpp"
#include "hue/config.hpp"
#include "hue/hue.hpp"
#include "net/http.hpp"
#include "processed_id_file.hpp"
#include "records/source.hpp"
#include "text/unicode.hpp"
#include "twitch_log.hpp"
#include "failure.hpp"

namespace corvane::twitch {
namespace {

namespace asio = boost::asio;
using History = std::vector<SceneChangeHistoryEntry>;
// The file name and tag are passed together to the load, add and save helpers, so the three work
// on the same file and log under the same tag.
constexpr const char* kHomeHistoryFile = "smart_home_history.json";
constexpr const char* kHomeHistoryTag = "[SmartHomeHistory]";
constexpr std::size_t kHomeHistoryLimit = 50;

// Where both locks are needed, history_writer is taken first and mutex second. Taking them the
// other way round in one place could deadlock against append_smart_home_history. The mutex is not
// recursive, so a function that holds it must not call another one that locks it.
struct Home {
  std::mutex mutex;
  // A scene id and a group id, in that order. It is empty until a permanent change,
  // set_master_hue_scene or a timed change's return scene sets it.
  std::optional<HueScenePair> master;
  // An entry lives here from its activation until its timer removes it. Clearing the stack
  // therefore also disarms the timers, since each one looks its entry up by redemption id and does
  // nothing when it is gone.
  std::vector<ActiveSceneChange> stack;  // newest last
  History history;                       // newest first
  std::mutex history_writer;
};
Home& home() {
  // Built on first use and never destroyed, so a detached expiry timer that still runs while the
  // process exits does not meet a dead mutex.
  static Home* h = new Home();
  return *h;
}

std::string change_form(const ActiveSceneChange& c) {
  auto reading = [](std::chrono::steady_clock::time_point t) {
    // This is the raw tick count of the steady clock, so only the difference between two readings
    // means something, not a reading as a time of day.
    return fmt::format("Instant {{ nanos: {} }}", t.time_since_epoch().count());
  };
  return fmt::format(
      "ActiveSceneChange {{ redemption_id: {}, activated_scene_id: {}, previous_scene_id: {}, previous_group_id: {}, "
      "expires_at: {}, user_name: {}, created_at: {} }}",
      records::debug_quoted(c.redemption_id), records::debug_quoted(c.activated_scene_id),
      records::debug_quoted(c.previous_scene_id), records::debug_quoted(c.previous_group_id), reading(c.expires_at),
      records::debug_quoted(c.user_name), reading(c.created_at));
}

void append_smart_home_history(SceneChangeHistoryEntry entry) {
  auto& h = home();
  // Held to the end of the function, so two appends cannot both start from the same old list and
  // lose one entry, and the saves happen in the order of the changes in memory.
  std::lock_guard writer(h.history_writer);
  History list;
  {
    std::lock_guard lock(h.mutex);
    // The work is done on a copy, so the file helpers below run without the state mutex and a
    // status query or an expiry is not held up by the disk.
    list = h.history;
  }
  add_to_history(list, std::move(entry), kHomeHistoryFile, kHomeHistoryTag);
  // The list is newest first, so cutting the tail drops the oldest entries: with 51 entries, the
  // one at index 50 goes.
  if (list.size() > kHomeHistoryLimit) list.resize(kHomeHistoryLimit);
  {
    std::lock_guard lock(h.mutex);
    h.history = list;
  }
  save_smart_home_history(list);
}

// Takes the ended change off the stack and, only if it was the newest, puts its recorded previous
// scene back. The id is taken by value because the timer that leads here is detached and has no
// caller to keep a string alive.
asio::awaitable<void> handle_smart_home_expiration(std::string redemption_id) {
  auto log = twitch_log();
  auto& h = home();
  log->info("[SmartHome] Handling expiration for redemption: {}", log::outside_text(redemption_id));
  HueScenePair previous;
  {
    std::lock_guard lock(h.mutex);
    auto it = std::find_if(h.stack.begin(), h.stack.end(),
                           [&](const ActiveSceneChange& c) { return c.redemption_id == redemption_id; });
    // An ordinary outcome when the stack was cleared while the timer ran, by a permanent change,
    // chaos mode, a queue clear or a reset. The lights are then left as they are.
    if (it == h.stack.end()) {
      log->warn("[SmartHome] Could not find expired change with id: {}", log::outside_text(redemption_id));
      co_return;
    }
    // The entry is moved out and its place noted before the erase, because erase invalidates the
    // iterator.
    ActiveSceneChange removed = std::move(*it);
    const bool newest = std::next(it) == h.stack.end();
    h.stack.erase(it);
    log->info("[SmartHome] Removed expired change: {}", change_form(removed));
    // With A, B and C on the stack, the end of B only removes B, since the lights show C. When C
    // ends as the last entry, its own previous scene is activated.
    if (!newest) {
      log->info("[SmartHome] Newer changes still active, not changing scene");
      co_return;
    }
    // Copied out so that the lock is released at the end of this block, before the bridge request
    // is awaited.
    previous = {removed.previous_scene_id, removed.previous_group_id};
  }
  log->info("[SmartHome] Returning to scene: {} (group: {})", log::outside_text(previous.first),
            log::outside_text(previous.second));
  auto back_task = activate_hue_scene_for_redemption(previous.first, previous.second);
  auto back = co_await std::move(back_task);
  if (back) log->info("[SmartHome] Successfully returned to scene: {}", log::outside_text(previous.first));
  else log->error("[SmartHome] Failed to return to scene {}: {}", log::outside_text(previous.first), back.error());
}

// Waits out the duration and then runs the expiry. Nothing cancels this wait: a change that is
// withdrawn early leaves its timer running, and the lookup by id makes the late call harmless.
asio::awaitable<void> smart_home_expiry_timer(std::string redemption_id, std::uint32_t duration_seconds) {
  twitch_log()->info("[SmartHome] Timer started for {}, waiting {} seconds...", log::outside_text(redemption_id),
                     duration_seconds);
  // The length of one second comes from duration_second(), while the entry's expires_at is
  // computed in plain seconds. This wait alone decides when the change ends; the handler does not
  // look at expires_at.
  auto pause_task = pause_for(duration_second() * duration_seconds);
  co_await std::move(pause_task);
  auto handle_task = handle_smart_home_expiration(std::move(redemption_id));
  co_await std::move(handle_task);
}

// One change as both roads make it.
struct Change {
  std::string redemption_id;
  std::string user_name;
  std::string scene;
  std::string group;
  // Empty means a permanent change, which becomes the new master. A value means a timed change,
  // which goes on the stack.
  std::optional<std::uint32_t> duration;
  std::optional<std::string> return_scene_id;
  bool auto_fulfill = false;
};

// Merges the reward's configuration with the viewer's input and touches no shared state, so a
// failure here leaves everything as it was.
std::expected<Change, std::string> change_for(const std::string& redemption_id, const std::string& reward_id,
                                              const std::string& user_name,
                                              const std::optional<std::string>& user_input) {
  auto config = find_smart_home_config(reward_id);
  if (!config) return fail("No smart home config found for this reward");
  // The values are given by position and must follow the order of the fields in Change. Scene and
  // group stay empty until the branches below fill them.
  Change c{redemption_id, user_name, {}, {}, config->duration_seconds, config->return_scene_id, config->auto_fulfill};
  // A configured scene wins over what the viewer typed; the input is used only when the reward
  // names no scene.
  if (config->hue_scene_id) {
    c.scene = *config->hue_scene_id;
    c.group = config->hue_group_id.value_or("");
  } else if (user_input) {
    // The group stays empty on this branch, which activate_hue_scene_for_redemption turns into
    // group 0.
    c.scene = std::string(text::trim(*user_input));
  } else {
    return fail("No Hue scene specified");
  }
  return c;
}

// After a successful activation: the master or the stack, the history and
// the expiry. False when a timed change had nothing to give way to.
bool record_change(const Change& c, const std::optional<HueScenePair>& master) {
  auto log = twitch_log();
  auto& h = home();
  // A permanent change replaces the master and empties the stack as one step. The timers of the
  // dropped changes then find nothing and cannot pull the lights away from the new master. The
  // lock ends with this block, as the history append below takes the same mutex.
  if (!c.duration) {
    std::lock_guard lock(h.mutex);
    h.master = HueScenePair{c.scene, c.group};
    h.stack.clear();
  }
  const auto now = unix_seconds_now();
  // The entry's id joins the redemption id and the time, so redemption "abc" at second 1700000000
  // is stored as "abc_1700000000". The last value tells timed changes from permanent ones.
  append_smart_home_history(
      {fmt::format("{}_{}", c.redemption_id, now), c.redemption_id, c.user_name, c.scene, c.duration, now,
       c.duration.has_value()});
  log->info("[SmartHome] Config duration_seconds: {}", seconds_form(c.duration));
  if (!c.duration) {
    log->info("[SmartHome] No duration set, scene change is permanent");
    return true;
  }
  const std::uint32_t d = *c.duration;
  log->info("[SmartHome] Duration is set to {} seconds", d);
  HueScenePair previous;
  // The master passed in was read before the activation. It comes before the reward's return
  // scene, which serves only when there was no master.
  if (master) {
    previous = *master;
  } else if (c.return_scene_id) {
    previous = {*c.return_scene_id, c.group};
    std::lock_guard lock(h.mutex);
    // Looked up again under the lock, because a master may have been set while the bridge request
    // was under way; that one is kept.
    if (!h.master) {
      log->info("[SmartHome] No master scene set, using return_scene_id as master: {}",
                log::outside_text(*c.return_scene_id));
      h.master = previous;
    }
  } else {
    log->warn("[SmartHome] No previous scene and no return scene configured!");
    // By now the scene is active and in the history, but it gets no stack entry and no timer, so
    // it stays on. The callers use the false only to leave out their closing log line.
    return false;
  }
  log->info("[SmartHome] Will return to scene: {} after {} seconds", log::outside_text(previous.first), d);
  {
    // For a change of 30 seconds, expires_at is this reading plus 30 seconds.
    const auto at = steady_now();
    ActiveSceneChange entry{c.redemption_id, c.scene, previous.first, previous.second,
                            at + std::chrono::seconds(d), c.user_name, steady_now()};
    std::lock_guard lock(h.mutex);
    // The entry must be on the stack before the timer is spawned. With a duration of 0 the expiry
    // could otherwise run first, find nothing and leave the entry behind.
    h.stack.push_back(std::move(entry));
    log->info("[SmartHome] Added to stack. Total active changes: {}", h.stack.size());
  }
  asio::co_spawn(fw::Runtime::global().executor(), smart_home_expiry_timer(c.redemption_id, d), asio::detached);
  return true;
}

ProcessedIdFile& processed_file() {
  static auto* f = new ProcessedIdFile("processed_smart_home_redemptions.json", "[SmartHome]");
  return *f;
}

}  // namespace

// Returns a copy taken under the lock, so the caller may keep it across an await while the master
// changes.
std::optional<HueScenePair> get_master_hue_scene() {
  std::lock_guard lock(home().mutex);
  return home().master;
}

// Sends the scene to the saved bridge with a PUT and changes none of the state in this file;
// recording the change is left to the caller. Success needs three things: a reply, a good status
// and a body without a refusal.
asio::awaitable<std::expected<void, std::string>> activate_hue_scene_for_redemption(std::string scene_id,
                                                                                  std::string group_id) {
  auto log = twitch_log();
  auto saved = hue::load_saved_hue_config();
  if (!saved) co_return fail("No Hue credentials saved");
  const std::string group = group_id.empty() ? std::string("0") : group_id;
  auto url = hue::api_url({saved->bridge_ip, saved->username}, {"groups", group, "action"});
  if (!url) co_return fail("Failed to activate scene: " + url.error());
  // The user name is the bridge's key: the logged address shows a mask.
  std::string shown = *url;
  const std::string key = "/api/" + hue::path_segment(saved->username);
  if (auto at = shown.find(key); at != std::string::npos) shown.replace(at, key.size(), "/api/********");
  log->info("[SmartHome] Activating Hue scene {} on group {} (url: {})", log::outside_text(scene_id),
            log::outside_text(group), log::outside_text(shown));
  http::Request request;
  request.method = http::Method::Put;
  // The URL is moved from here on, so the masked copy for the log has to be made before this line.
  request.url = std::move(*url);
  request.timeout = hue::request_timeout();
  request.json(nlohmann::json{{"scene", scene_id}});
  auto reply_task = http::send_async(std::move(request));
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail("Failed to activate scene: " + reply.error());
  log->info("[SmartHome] Hue API response: {} - {}", reply->standard_status_line(), log::outside_text(reply->body));
  if (!reply->ok())
    co_return fail(fmt::format("Failed to activate scene: {} - {}", reply->standard_status_line(), reply->body));
  // A bridge reports a refused change inside a 200.
  if (auto taken = hue::check_change_reply(*reply); !taken) co_return fail("Failed to activate scene: " + taken.error());
  co_return std::expected<void, std::string>{};
}

// The road without an AppState: it uses the saved bridge configuration, does not look at chaos
// mode and does not set the redemption's status, even if the reward asks for auto_fulfill.
asio::awaitable<std::expected<std::string, std::string>> process_smart_home_redemption_internal(
    std::string redemption_id, std::string reward_id, std::string user_name, std::optional<std::string> user_input) {
  auto change = change_for(redemption_id, reward_id, user_name, user_input);
  if (!change) co_return fail(change.error());
  // Read before the activation, so that a timed change returns to the scene that was the master
  // when it was taken up.
  const auto master = get_master_hue_scene();
  if (!change->duration)
    twitch_log()->info("[SmartHome] Permanent change - updating master scene to: {}", log::outside_text(change->scene));
  auto activate_task = activate_hue_scene_for_redemption(change->scene, change->group);
  auto activated = co_await std::move(activate_task);
  if (!activated) co_return fail(activated.error());
  if (record_change(*change, master))
    twitch_log()->info("[SmartHome] Auto-processed redemption: {} -> scene {}", log::outside_text(redemption_id),
                       log::outside_text(change->scene));
  co_return change->scene;
}

History load_smart_home_history() {
  return load_history_file<SceneChangeHistoryEntry>(kHomeHistoryFile, kHomeHistoryTag);
}

void save_smart_home_history(const History& history) { save_history_file(kHomeHistoryFile, kHomeHistoryTag, history); }

ProcessedIds& processed_smart_home_redemptions() {
  static ProcessedIds* ids = new ProcessedIds();
  return *ids;
}

std::vector<std::string> load_processed_smart_home_redemptions() { return processed_file().read(); }

void save_processed_smart_home_redemptions(const ProcessedIds& set) { processed_file().save(set); }

bool fill_processed_smart_home_redemptions() { return processed_file().fill(processed_smart_home_redemptions()); }

// The road with an AppState. It adds three things to the internal one: chaos mode, activation
// through that state and fulfilment on Twitch.
Task<std::string> process_smart_home_redemption(AppState& state, std::string redemption_id, std::string reward_id,
                                                std::string user_name, std::optional<std::string> user_input) {
  auto log = twitch_log();
  auto& h = home();
  auto change = change_for(redemption_id, reward_id, user_name, user_input);
  if (!change) co_return fail(change.error());
  auto settings = settings::load_settings();
  // Settings that cannot be loaded count as chaos mode off.
  if (settings && settings->smart_home_chaos_mode) {
    std::lock_guard lock(h.mutex);
    if (!h.stack.empty()) {
      log->info("[SmartHome] Chaos mode: Interrupting {} active scene change(s)", h.stack.size());
      // The interrupted changes are dropped without going back to their previous scenes. Their
      // timers still fire later but find no entry.
      h.stack.clear();
    }
  }
  const auto master = get_master_hue_scene();
  if (!change->duration)
    log->info("[SmartHome] Permanent change - updating master scene to: {}", log::outside_text(change->scene));
  auto activate_task = hue::hue_activate_scene_with_state(state, change->scene, change->group);
  auto activated = co_await std::move(activate_task);
  if (!activated) co_return fail(activated.error());
  const bool stacked = record_change(*change, master);
  if (change->auto_fulfill) {
    auto status_task = set_redemption_status(state, reward_id, redemption_id, std::string(kFulfilled));
    auto status = co_await std::move(status_task);
    // The scene is already active and recorded at this point, so an error from this function does
    // not mean that the lights are unchanged.
    if (!status) co_return fail(status.error());
  }
  if (stacked)
    log->info("Processed smart home redemption: {} -> scene {}", log::outside_text(redemption_id),
              log::outside_text(change->scene));
  co_return change->scene;
}

// Forgets the timed changes without sending anything to the bridge: the lights keep the present
// scene, because the timers that would have returned them find no entry.
asio::awaitable<void> clear_smart_home_queue() {
  std::lock_guard lock(home().mutex);
  const auto removed = home().stack.size();
  home().stack.clear();
  twitch_log()->info("[SmartHome] Cleared {} active scene changes", removed);
  co_return;
}

asio::awaitable<SmartHomeQueueStatus> get_smart_home_queue_status() {
  auto& h = home();
  // Read once, so that the views of all active changes are measured against the same moment.
  const auto now = steady_now();
  SmartHomeQueueStatus status;
  {
    std::lock_guard lock(h.mutex);
    if (h.master) status.master_scene = h.master->first;
    // The newest timed change is what the lights were last given; without one it is the master,
    // which may itself be unset.
    status.current_scene = h.stack.empty() ? status.master_scene : h.stack.back().activated_scene_id;
    for (const auto& c : h.stack) status.active_changes.push_back(view_of(c, now));
  }
  {
    // The writer lock spans the check, the load and the store. An append that slipped in between
    // would otherwise be overwritten by the older list from the file.
    std::lock_guard writer(h.history_writer);
    bool empty = false;
    {
      std::lock_guard lock(h.mutex);
      empty = h.history.empty();
    }
    // An empty list in memory is taken as not loaded yet, so the file is read again on each call
    // until there is an entry.
    if (empty) {
      auto stored = load_smart_home_history();
      if (!stored.empty()) {
        twitch_log()->info("[SmartHomeHistory] Loaded {} items from disk on status check", stored.size());
        std::lock_guard lock(h.mutex);
        h.history = std::move(stored);
      }
    }
    std::lock_guard lock(h.mutex);
    status.history = h.history;
  }
  co_return status;
}

// Changes only what later timed changes return to. It sends nothing to the bridge, and entries
// already on the stack keep the previous scene they recorded.
asio::awaitable<void> set_master_hue_scene(std::string scene_id, std::string group_id) {
  std::lock_guard lock(home().mutex);
  home().master = HueScenePair{scene_id, group_id};
  twitch_log()->info("[SmartHome] Master scene set to: {}", log::outside_text(scene_id));
  co_return;
}

void reset_smart_home_state() {
  auto& h = home();
  // Writer lock first, then the state mutex, as in the append. Files are not touched, so the next
  // status query can fill the history from disk again.
  std::lock_guard writer(h.history_writer);
  std::lock_guard lock(h.mutex);
  h.master.reset();
  h.stack.clear();
  h.history.clear();
  processed_smart_home_redemptions().clear();
}

}  // namespace corvane::twitch
