/*
 * Carries out single OBS actions (scenes, input mute, streaming, filters, scene items) by sending
 * a request, awaiting the answer and handing a refusal back as error text. Functions that take
 * AppState check its connected flag before they send, and those that keep a copy of OBS's state
 * there write it only after OBS has accepted. Timed filter and visibility changes also spawn a
 * detached task that sleeps and then sets the opposite value. Those tasks share one table of
 * change numbers with the functions that start them, which is how a later change to the same
 * target cancels an older revert.
 */
#include "commands/obs/obs_operations.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/obs/obs_connection.hpp"
#include "fw/runtime.hpp"
#include "obs_json.hpp"
#include "obs_log.hpp"

namespace corvane::obs {

namespace {

using Failure = std::unexpected<std::string>;

// The newest change per filter or scene item; a revert acts only while the
// change that scheduled it is still the newest.
struct Reverts {
  // Guards both fields below; it is held only for the table access, not across a co_await.
  std::mutex mutex;
  // One sequence for all keys, not one per key. A number is therefore not handed out again after
  // its entry has been erased, so an old task cannot match a newer entry by accident.
  std::uint64_t counter = 0;
  // An untimed change leaves its entry here with no task to erase it, so the map grows with the
  // number of distinct targets, not with the number of changes.
  std::map<std::string, std::uint64_t> newest;
};
// Allocated once and not freed, so a revert task still running while the program shuts down does
// not meet a destroyed mutex or map.
Reverts& reverts() {
  static auto* r = new Reverts();
  return *r;
}

// Call this only after OBS has accepted the change. Example: hiding an item for 10 s gets number
// 1, and hiding it again 5 s later gets number 2. When the first task wakes it finds 2 instead of
// its own 1 and gives up, so the item stays hidden until the second task's time is over.
std::uint64_t note_change(const std::string& key) {
  auto& r = reverts();
  std::lock_guard lock(r.mutex);
  return r.newest[key] = ++r.counter;
}

// Claims the right to revert. Comparing and erasing happen under one lock, so a change noted at
// the same moment comes either wholly before the claim, which then fails, or wholly after it.
bool take_revert(const std::string& key, std::uint64_t change) {
  auto& r = reverts();
  std::lock_guard lock(r.mutex);
  auto it = r.newest.find(key);
  if (it == r.newest.end() || it->second != change) return false;
  r.newest.erase(it);
  return true;
}

// The \x1f separator keeps the names apart: source "a b" with filter "c" and source "a" with
// filter "b c" give different keys. The leading word keeps filters and scene items from meeting in
// the shared map.
std::string filter_key(const std::string& source, const std::string& filter) {
  return "filter\x1f" + source + "\x1f" + filter;
}
std::string item_key(const std::string& scene, const std::string& source) {
  return "item\x1f" + scene + "\x1f" + source;
}

// A request whose refusal is a failure, when only the outcome matters.
asio::awaitable<Done> accepted_done(std::string request_type, json request_data) {
  auto op = obs_request(std::move(request_type), std::move(request_data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  co_return Done{};
}

// Counted from the spawn to the revert's end, so a test can wait for it.
std::atomic<int> g_reverts_waiting{0};
// Lowers the count in a destructor so that each way out of a revert task, early co_return and
// exception included, is counted.
struct RevertEnds {
  ~RevertEnds() { --g_reverts_waiting; }
};

// The wait's error code comes back as a value and is dropped, so a failed wait does not throw out
// of the calling task.
asio::awaitable<void> sleep_seconds(std::uint32_t seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(seconds));
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<Done> set_filter(std::string source, std::string filter, bool enabled) {
  json data = {{"sourceName", source}, {"filterName", filter}, {"filterEnabled", enabled}};
  auto op = accepted_done("SetSourceFilterEnabled", std::move(data));
  co_return co_await std::move(op);
}

asio::awaitable<Done> set_item_enabled(std::string scene, std::int64_t item, bool enabled) {
  json data = {{"sceneName", scene}, {"sceneItemId", item}, {"sceneItemEnabled", enabled}};
  auto op = accepted_done("SetSceneItemEnabled", std::move(data));
  co_return co_await std::move(op);
}

// Takes its strings by value because the task outlives the call that spawned it. The value to
// restore is fixed at spawn time; the filter's state is not read again after the sleep.
asio::awaitable<void> revert_filter_task(std::string source, std::string filter, std::uint32_t seconds, bool value,
                                         std::uint64_t change) {
  RevertEnds ends;
  co_await sleep_seconds(seconds);
  // Claimed after the sleep and before the request, so a change accepted during the wait stops the
  // revert. The claim is used up even if the request then fails: the failure is logged and not
  // retried.
  if (!take_revert(filter_key(source, filter), change)) co_return;
  auto op = set_filter(source, filter, value);
  auto done = co_await std::move(op);
  if (!done) obs_log()->error("Failed to revert filter state: {}", done.error());
  else obs_log()->info("Reverted filter '{}' on source '{}' to {}", filter, source, value);
}

const char* visibility(bool visible) { return visible ? "visible" : "hidden"; }

// Works like revert_filter_task, but needs one more request, because OBS addresses a scene item by
// number and not by source name.
asio::awaitable<void> revert_source_task(std::string scene, std::string source, std::uint32_t seconds, bool visible,
                                         std::uint64_t change) {
  RevertEnds ends;
  co_await sleep_seconds(seconds);
  if (!take_revert(item_key(scene, source), change)) co_return;
  // The id is looked up afresh instead of being carried over from the first change, since the
  // source may have been removed from the scene and added again during the wait, which gives it a
  // new id.
  auto id_op = obs_get_scene_item_id(scene, source);
  auto id = co_await std::move(id_op);
  if (!id) {
    obs_log()->error("Failed to get scene item ID for revert: {}", id.error());
    co_return;
  }
  auto op = set_item_enabled(scene, *id, visible);
  auto done = co_await std::move(op);
  if (!done) obs_log()->error("Failed to revert source visibility: {}", done.error());
  else obs_log()->info("Reverted source '{}' in scene '{}' to {}", source, scene, visibility(visible));
}

// Shared by start and stop. The streaming flag changes only once OBS has accepted the request, so
// a refusal leaves it as it was. A failure to store the flag is ignored, because the output change
// itself has already been accepted.
asio::awaitable<Done> accepted_output_change(AppState& state, std::string type, bool streaming) {
  if (auto c = obs_connected_check(state); !c) co_return c;
  auto op = obs_request(type, std::nullopt);
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  (void)state.obs_state.with([&](ObsState& s) { s.streaming = streaming; });
  co_return Done{};
}

}  // namespace

// Reads the app's own connected flag and sends nothing to OBS. An error from reading the state is
// passed on as it is, so callers can tell it from kNotConnected.
Done obs_connected_check(AppState& state) {
  auto connected = state.obs_state.with([](ObsState& s) { return s.connected; });
  if (!connected) return Failure(connected.error());
  if (!*connected) return Failure(std::string(kNotConnected));
  return {};
}

// The scene is stored after OBS accepts it, so current_scene keeps its old value on a refusal. A
// failed store is reported as an error even though OBS has by then switched.
asio::awaitable<Done> obs_switch_scene(AppState& state, std::string scene_name) {
  if (auto c = obs_connected_check(state); !c) co_return c;
  obs_log()->info("Switching to scene: {}", scene_name);
  json data = {{"sceneName", scene_name}};
  auto op = obs_request("SetCurrentProgramScene", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  CORVANE_LOG_DEBUG(obs_log(), "SetCurrentProgramScene response: {}", d->dump());
  auto stored = state.obs_state.with([&](ObsState& s) { s.current_scene = scene_name; });
  if (!stored) co_return Failure(stored.error());
  co_return Done{};
}

// Needs no AppState, so the delayed scene revert can use it. In return it neither checks the
// connected flag nor updates current_scene, unlike obs_switch_scene.
asio::awaitable<Done> obs_set_current_scene(std::string scene_name) {
  obs_log()->info("Switching to scene (direct): {}", scene_name);
  json data = {{"sceneName", scene_name}};
  auto op = accepted_done("SetCurrentProgramScene", std::move(data));
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<std::string, std::string>> obs_get_current_scene() {
  auto op = obs_request("GetCurrentProgramScene", std::nullopt);
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  auto name = text_of(data_of(*d), "currentProgramSceneName");
  if (!name) co_return Failure(std::string("No scene name in response"));
  co_return *name;
}

// Success means only that OBS accepted the toggle; the resulting mute state is not passed on.
asio::awaitable<Done> obs_toggle_input_mute(AppState& state, std::string input_name) {
  if (auto c = obs_connected_check(state); !c) co_return c;
  json data = {{"inputName", input_name}};
  auto op = accepted_done("ToggleInputMute", std::move(data));
  co_return co_await std::move(op);
}

asio::awaitable<Done> obs_set_input_mute(AppState& state, std::string input_name, bool muted) {
  if (auto c = obs_connected_check(state); !c) co_return c;
  json data = {{"inputName", input_name}, {"inputMuted", muted}};
  auto op = accepted_done("SetInputMute", std::move(data));
  co_return co_await std::move(op);
}

// The new state is taken from OBS's answer and not by inverting the stored flag, which may be out
// of date if the stream was changed in OBS itself.
asio::awaitable<std::expected<bool, std::string>> obs_toggle_stream(AppState& state) {
  if (auto c = obs_connected_check(state); !c) co_return Failure(c.error());
  auto op = obs_request("ToggleStream", std::nullopt);
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  bool active = bool_of(data_of(*d), "outputActive");
  (void)state.obs_state.with([&](ObsState& s) { s.streaming = active; });
  co_return active;
}

asio::awaitable<Done> obs_start_stream(AppState& state) {
  auto op = accepted_output_change(state, "StartStream", true);
  co_return co_await std::move(op);
}

asio::awaitable<Done> obs_stop_stream(AppState& state) {
  auto op = accepted_output_change(state, "StopStream", false);
  co_return co_await std::move(op);
}

// An item id is valid only within its scene, so callers must use it with the same scene name.
asio::awaitable<std::expected<std::int64_t, std::string>> obs_get_scene_item_id(std::string scene_name,
                                                                                std::string source_name) {
  json data = {{"sceneName", scene_name}, {"sourceName", source_name}};
  auto op = obs_request("GetSceneItemId", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json* response = member(*d, "responseData");
  if (!response) co_return Failure(std::string("No responseData in response"));
  auto id = int_of(*response, "sceneItemId");
  if (!id) co_return Failure(std::string("No sceneItemId in response"));
  co_return *id;
}

// The revert sets the opposite of the requested value, not the value from before the call:
// enabling for 10 s ends with the filter off, even if it was on beforehand. Without seconds the
// change is lasting, and noting it also cancels a revert still pending for this filter.
asio::awaitable<Done> obs_set_filter_enabled_timed(std::string source_name, std::string filter_name, bool enabled,
                                                  std::optional<std::uint32_t> seconds) {
  auto op = set_filter(source_name, filter_name, enabled);
  auto done = co_await std::move(op);
  if (!done) co_return done;
  // Any accepted change supersedes an earlier revert of the same filter.
  auto change = note_change(filter_key(source_name, filter_name));
  obs_log()->info("Set filter '{}' on source '{}' to {}", filter_name, source_name, enabled);
  if (seconds) {
    // Raised before the spawn: the task may run on another thread and finish first, and a reader
    // must not see zero while a revert is about to start.
    ++g_reverts_waiting;
    fw::Runtime::global().spawn(revert_filter_task(source_name, filter_name, *seconds, !enabled, change));
  }
  co_return Done{};
}

// Two requests in a row, id lookup and then the change; if either fails, nothing is noted and an
// earlier revert of the item stays valid.
asio::awaitable<Done> obs_set_source_visible_timed(std::string scene_name, std::string source_name, bool visible,
                                                  std::optional<std::uint32_t> seconds) {
  auto id_op = obs_get_scene_item_id(scene_name, source_name);
  auto id = co_await std::move(id_op);
  if (!id) co_return Failure(id.error());
  auto op = set_item_enabled(scene_name, *id, visible);
  auto done = co_await std::move(op);
  if (!done) co_return done;
  auto change = note_change(item_key(scene_name, source_name));
  obs_log()->info("Set source '{}' in scene '{}' to {}", source_name, scene_name, visibility(visible));
  if (seconds) {
    ++g_reverts_waiting;
    fw::Runtime::global().spawn(revert_source_task(scene_name, source_name, *seconds, !visible, change));
  }
  co_return Done{};
}

int reverts_waiting() { return g_reverts_waiting.load(); }

// Takes no part in the change table or the waiting count: once the time is over it switches to the
// given scene, whichever scene is showing then.
asio::awaitable<void> obs_revert_scene_task(std::string scene_name, std::uint32_t seconds) {
  co_await sleep_seconds(seconds);
  auto op = obs_set_current_scene(scene_name);
  auto done = co_await std::move(op);
  if (done) obs_log()->info("Reverted scene back to '{}'", scene_name);
  else obs_log()->error("Failed to revert scene: {}", done.error());
}

}  // namespace corvane::obs
