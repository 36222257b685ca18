/*
 * Lists the scenes of OBS with the one on program marked, and switches to a scene by name. Listing
 * needs a connection and fails without one; switching leaves the work to obs_switch_scene and
 * passes on its error.
 */
#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- scenes -------------------------------------------------------------------

fw::Task<std::vector<ObsScene>> get_scenes(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetSceneList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  CORVANE_LOG_DEBUG(obs_log(), "GetSceneList response: {}", d->dump());
  const json& data = data_of(*d);
  auto current = text_of(data, "currentProgramSceneName").value_or("");
  std::vector<ObsScene> scenes;
  if (const json* list = member(data, "scenes"); list && list->is_array()) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto name = text_of((*list)[i], "sceneName").value_or("Unknown");
      // The id is the position in the list as OBS sent it, fixed before the reversal below. Three
      // scenes therefore come back with the ids 2, 1, 0.
      scenes.push_back({std::to_string(i), name, name == current});
    }
  }
  std::reverse(scenes.begin(), scenes.end());
  co_return scenes;
}

fw::Task<bool> switch_scene(std::string scene_name, std::shared_ptr<AppState> state) {
  auto op = obs_switch_scene(*state, scene_name);
  auto done = co_await std::move(op);
  if (!done) co_return Failure(done.error());
  co_return true;
}

}  // namespace corvane::obs
