/*
 * Lists the items of an OBS scene, finds an item's id, and reads or writes an item's transform.
 * Items are addressed by scene name plus numeric id, so a caller holding only a source name gets
 * the id first and passes it to the transform functions. Nothing here checks the connection
 * beforehand; a failing request is what reports it. Writing goes through scene_item_transform,
 * which decides the keys OBS gets to see.
 */
#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- scene items --------------------------------------------------------------

fw::Task<std::vector<std::string>> get_scene_items(std::string scene_name) {
  json data = {{"sceneName", scene_name}};
  auto op = request("GetSceneItemList", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  // The result points into *d, so d has to stay alive and unchanged until the names are copied
  // out.
  auto items = response_array(*d, "sceneItems");
  if (!items) co_return Failure(items.error());
  // Items without a sourceName text are skipped, so the list can be shorter than the scene and its
  // positions are no item index.
  auto names = collect_texts(**items, "sourceName");
  obs_log()->info("Scene '{}' has {} items: {}", scene_name, names.size(), debug_list(names));
  co_return names;
}

fw::Task<std::int64_t> get_scene_item_id(std::string scene_name, std::string source_name) {
  auto op = obs_get_scene_item_id(scene_name, source_name);
  co_return co_await std::move(op);
}

// Position and scale are sent on every call, so a caller who wants to keep them must pass the
// current values. Crops and bounds are optional: an unset one leaves its key out of the request
// instead of sending zero.
json scene_item_transform(const TransformArgs& a) {
  json t = json::object();
  t["positionX"] = a.position_x;
  t["positionY"] = a.position_y;
  t["scaleX"] = a.scale_x;
  t["scaleY"] = a.scale_y;
  if (a.crop_left) t["cropLeft"] = *a.crop_left;
  if (a.crop_right) t["cropRight"] = *a.crop_right;
  if (a.crop_top) t["cropTop"] = *a.crop_top;
  if (a.crop_bottom) t["cropBottom"] = *a.crop_bottom;
  // Without bounds the item keeps its own alignment, so moving it never
  // shifts it by a changed anchor.
  if (a.bounds_type) {
    const auto& type = *a.bounds_type;
    // The three listed types get alignment 5, and any other type, OBS_BOUNDS_NONE included, gets
    // 0.
    bool anchored = type == "OBS_BOUNDS_STRETCH" || type == "OBS_BOUNDS_SCALE_INNER" || type == "OBS_BOUNDS_SCALE_OUTER";
    t["alignment"] = anchored ? 5 : 0;
    t["boundsType"] = type;
    t["boundsAlignment"] = 0;
    bool none = type == "OBS_BOUNDS_NONE";
    // OBS_BOUNDS_NONE fills a missing size with 1.0, while other types send only the sizes given.
    // For example, OBS_BOUNDS_STRETCH with width 800 and no height sends boundsWidth 800 and no
    // boundsHeight.
    if (a.bounds_width || none) t["boundsWidth"] = a.bounds_width.value_or(1.0);
    if (a.bounds_height || none) t["boundsHeight"] = a.bounds_height.value_or(1.0);
  }
  return t;
}

fw::Task<void> set_scene_item_transform(std::string scene_name, std::int64_t scene_item_id, double position_x,
                                      double position_y, double scale_x, double scale_y,
                                      std::optional<std::string> bounds_type, std::optional<std::int32_t> crop_left,
                                      std::optional<std::int32_t> crop_right, std::optional<std::int32_t> crop_top,
                                      std::optional<std::int32_t> crop_bottom, std::optional<double> bounds_width,
                                      std::optional<double> bounds_height) {
  // Filled by position. The four crops share one type, so swapping two of them would still compile
  // and crop the wrong side.
  TransformArgs args{scene_name, scene_item_id, position_x, position_y, scale_x, scale_y, bounds_type,
                     crop_left,  crop_right,    crop_top,   crop_bottom, bounds_width, bounds_height};
  json data = {{"sceneName", scene_name}, {"sceneItemId", scene_item_id}, {"sceneItemTransform", scene_item_transform(args)}};
  CORVANE_LOG_DEBUG(obs_log(), "SetSceneItemTransform request: {}", data.dump());
  auto op = request("SetSceneItemTransform", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  co_return std::expected<void, std::string>{};
}

fw::Task<json> get_scene_item_transform(std::string scene_name, std::int64_t scene_item_id) {
  json data = {{"sceneItemId", scene_item_id}, {"sceneName", scene_name}};
  auto op = request("GetSceneItemTransform", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  // Either missing level is a failure with its own text, so a caller never receives an empty
  // transform in place of a real one.
  const json* response = member(*d, "responseData");
  if (!response) co_return Failure(std::string("No responseData in response"));
  const json* transform = member(*response, "sceneItemTransform");
  if (!transform) co_return Failure(std::string("No sceneItemTransform in response"));
  CORVANE_LOG_DEBUG(obs_log(), "Current transform for scene '{}' item {}: {}", scene_name, scene_item_id, transform->dump());
  // Returns a copy, since transform points into d, which ends with this coroutine.
  co_return *transform;
}

}  // namespace corvane::obs
