/*
 * Reads the OBS video settings and scene collections, and restarts frozen display captures by
 * switching their scene items off and on. The two readers send one request each and turn the
 * answer into plain values. The restart chains several requests: the current scene, its items,
 * then an off and on pair per capture. Any failing request ends the task with its error.
 */
#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- video settings, collections, display capture -----------------------------

fw::Task<ObsVideoSettings> get_output_settings(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetVideoSettings");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json& data = data_of(*d);
  ObsVideoSettings v;
  // Each field falls back by itself, so an answer lacking only the fps keys keeps its real sizes
  // and reports 60/1.
  v.video_width = low32_or(data, "outputWidth", 1920);
  v.video_height = low32_or(data, "outputHeight", 1080);
  v.fps_numerator = low32_or(data, "fpsNumerator", 60);
  v.fps_denominator = low32_or(data, "fpsDenominator", 1);
  v.base_width = low32_or(data, "baseWidth", 1920);
  v.base_height = low32_or(data, "baseHeight", 1080);
  // Whole-number division, for the log only: 60000/1001 shows as 59. A zero denominator counts as
  // 1 here but is returned unchanged in v, so callers dividing by it need their own check.
  obs_log()->info("Output settings: {}x{} @ {} fps", v.video_width, v.video_height,
                  v.fps_numerator / (v.fps_denominator ? v.fps_denominator : 1));
  co_return v;
}

fw::Task<std::vector<std::string>> get_scene_collections() {
  auto op = request("GetSceneCollectionList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  auto list = response_array(*d, "sceneCollections");
  if (!list) co_return Failure(list.error());
  std::vector<std::string> names;
  // The entries are plain strings, not objects with a name key, so collect_texts does not fit.
  // Entries of another type are skipped.
  for (const auto& e : **list)
    if (e.is_string()) names.push_back(e.get<std::string>());
  obs_log()->info("Scene collections: {}", debug_list(names));
  co_return names;
}

// Captures are handled one after another with half a second between off and on, so three of them
// take at least 1.5 seconds. The first failure ends the run: captures already restarted stay so,
// and later ones are not touched.
fw::Task<bool> restart_display_capture(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  // The scene on program now, not one remembered from an earlier switch.
  auto scene_op = obs_get_current_scene();
  auto scene = co_await std::move(scene_op);
  if (!scene) co_return Failure(scene.error());
  obs_log()->info("🔄 [OBS] Restarting display capture sources in scene '{}'", *scene);
  json data = {{"sceneName", *scene}};
  auto list_op = request("GetSceneItemList", std::move(data));
  auto d = co_await std::move(list_op);
  if (!d) co_return Failure(d.error());
  // The items pointer leads into d, which must stay untouched through the loop below even though
  // the loop suspends many times.
  const json* response = member(*d, "responseData");
  if (!response) co_return Failure(std::string("No responseData"));
  const json* items = member(*response, "sceneItems");
  if (!items || !items->is_array()) co_return Failure(std::string("No sceneItems"));

  int restarted = 0;
  for (const auto& item : *items) {
    if (!is_display_capture(item)) continue;
    auto id = int_of(item, "sceneItemId");
    // Without a usable id the item cannot be addressed. It is passed over and not counted, so a
    // scene with only such items ends in the failure for no sources.
    if (!id || *id < 0) continue;
    auto source = text_of(item, "sourceName").value_or("unknown");
    obs_log()->info("🔄 [OBS] Toggling off display capture '{}' (item {})", source, *id);
    json off = {{"sceneName", *scene}, {"sceneItemId", *id}, {"sceneItemEnabled", false}};
    auto off_op = request("SetSceneItemEnabled", std::move(off));
    auto off_d = co_await std::move(off_op);
    co_await sleep_for(std::chrono::milliseconds(500));
    // Re-enabled whatever the first answer was, so no capture is left off.
    json on = {{"sceneName", *scene}, {"sceneItemId", *id}, {"sceneItemEnabled", true}};
    auto on_op = request("SetSceneItemEnabled", std::move(on));
    auto on_d = co_await std::move(on_op);
    // Checked only after the second request has been answered. When both failed, the error of
    // switching off is the one reported.
    if (!off_d) co_return Failure(off_d.error());
    if (!on_d) co_return Failure(on_d.error());
    obs_log()->info("✅ [OBS] Display capture '{}' restarted", source);
    ++restarted;
  }
  // Finding nothing to restart is a failure, so true means that at least one capture went off and
  // on again.
  if (restarted == 0) {
    obs_log()->warn("⚠️ [OBS] No display capture sources found in scene '{}'", *scene);
    co_return Failure(fmt::format("No display capture sources found in scene '{}'", log::escaped_line(*scene)));
  }
  auto recent = obs_recent_requests(30);
  obs_log()->info("📊 [OBS Diag] Recent activity at time of freeze restart ({} entries):", recent.size());
  for (const auto& e : recent) {
    // Only a known duration can be marked slow, and it has to be above the limit: 100 ms is not
    // marked, 101 ms is.
    bool slow = e.duration_ms && *e.duration_ms > 100;
    obs_log()->info("  {} | {:<30} | {}ms{}", e.timestamp, e.request_type, e.elapsed_ms, slow ? " ⚠️SLOW" : "");
  }
  obs_log()->info("✅ [OBS] Restarted {} display capture source(s)", restarted);
  co_return true;
}

}  // namespace corvane::obs
