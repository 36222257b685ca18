// A hostile OBS (reached over the network, or named by someone else) answers
// names that would take over a terminal, turn a line or forge one: through
// every OBS request that logs a name, at every log level, no log line carries
// them raw and none is forged, and the errors the window is sent show them
// escaped. No line below marks these names: the log's sinks escape them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/obs_server.hpp"
#include "hostile.hpp"
#include "support/driver_session.hpp"
#include "support/eventually.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

struct Road {
  std::string command;
  json args;
  std::string logged;  // a line the road writes at info (its name escaped), or empty
};

TEST(LogOutsideObs, AHostileObsNeverWritesARawOrForgedLineAtAnyLevel) {
  fakes::ObsServer obs;
  using fakes::ObsReply;
  const std::string scene = hostile("scene"), source = hostile("source"), input = hostile("input"),
                    filter = hostile("filter"), path = hostile("/replays/a.mkv");
  obs.reply("GetSceneList", ObsReply::ok({{"currentProgramSceneName", scene},
                                          {"scenes", json::array({{{"sceneName", scene}}})}}));
  obs.reply("GetCurrentProgramScene", ObsReply::ok({{"currentProgramSceneName", scene}}));
  obs.reply("GetSceneItemList",
            ObsReply::ok({{"sceneItems", json::array({{{"sceneItemId", 1}, {"sourceName", source}, {"inputKind", "x"}}})}}));
  obs.reply("GetSourceFilterList",
            ObsReply::ok({{"filters", json::array({{{"filterName", filter}, {"filterKind", "k"}, {"filterIndex", 0},
                                                    {"filterEnabled", true}}})}}));
  obs.reply("GetInputList", ObsReply::ok({{"inputs", json::array({{{"inputName", input}}})}}));
  obs.reply("GetInputVolume", ObsReply::ok({{"inputVolumeMul", 0.5}, {"inputVolumeDb", -6.0}}));
  obs.reply("GetInputMute", ObsReply::ok({{"inputMuted", true}}));
  obs.reply("SaveReplayBuffer", ObsReply::ok({{"savedReplayPath", path}}));
  // A refusal whose comment names the scene, as OBS's do.
  obs.reply("SetCurrentProgramScene", ObsReply::fail(600, "No scene was found by the name of `" + scene + "`."));

  const std::vector<Road> roads = {
      {"get_scenes", json::object(), ""},
      {"switch_scene", {{"sceneName", scene}}, "Switching to scene: " + shown("scene")},
      {"get_scene_items", {{"sceneName", scene}}, "Scene '" + shown("scene") + "' has 1 items"},
      {"get_source_filters", {{"sourceName", source}}, "Got 1 filters for source: " + shown("source")},
      {"set_source_filter_enabled", {{"sourceName", source}, {"filterName", filter}, {"enabled", true}},
       "Set filter '" + shown("filter") + "' on source '" + shown("source") + "'"},
      {"get_inputs", json::object(), ""},
      {"get_input_volume", {{"inputName", input}}, "Got " + shown("input") + " volume"},
      {"get_input_mute", {{"inputName", input}}, shown("input") + " mute status"},
      {"set_input_mute", {{"inputName", input}, {"muted", false}}, "Set " + shown("input") + " mute to"},
      {"restart_display_capture", json::object(), "Restarting display capture sources in scene '" + shown("scene")},
      {"save_replay_buffer", json::object(), "Replay buffer saved to: " + shown("/replays/a.mkv")},
  };
  for (const std::string& level : kLevels) {
    SCOPED_TRACE("CORVANE_LOG=" + level);
    const TempDir dir;
    std::map<std::string, std::string> env;
    if (!level.empty()) env["CORVANE_LOG"] = level;
    const std::vector<std::string> unset = level.empty() ? std::vector<std::string>{"DISPLAY", "CORVANE_LOG"}
                                                         : std::vector<std::string>{"DISPLAY"};
    Interactive driver(CORVANE_DRIVER, {}, home_env(dir.path, env), unset);
    int id = 0;
    auto call = [&](const std::string& cmd, json args) { return call_driver(driver, ++id, cmd, std::move(args)); };
    ASSERT_TRUE(call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", obs.port()}, {"password", nullptr}}}})
                    .contains("ok"));
    std::vector<std::string> window_errors;
    for (const auto& road : roads) {
      SCOPED_TRACE(road.command);
      const json reply = call(road.command, road.args);
      ASSERT_TRUE(reply.contains("ok") || reply.contains("err")) << reply;
      if (reply.contains("err")) window_errors.push_back(reply["err"].dump());
    }
    auto finished = driver.finish();
    EXPECT_EQ(raw_breaches(finished.err), std::vector<std::string>{}) << finished.err;
    if (level == "info" || level == "debug" || level == "trace") {
      for (const auto& road : roads) {
        if (!road.logged.empty()) {
          EXPECT_NE(finished.err.find(road.logged), std::string::npos) << road.logged;
        }
      }
    }
    // The refusal is a warning: written from that level on, escaped.
    if (level != "" && level != "error") {
      EXPECT_NE(finished.err.find("OBS refused SetCurrentProgramScene: OBS error (600): No scene was found by the name "
                                  "of `" + shown("scene") + "`."),
                std::string::npos)
          << finished.err;
    }
    // What the window is sent to show: the refusal and the scene with no display capture, escaped.
    ASSERT_EQ(window_errors.size(), 2u) << ::testing::PrintToString(window_errors);
    for (const auto& error : window_errors) {
      const std::string text = json::parse(error).get<std::string>();
      EXPECT_EQ(raw_breaches(text), std::vector<std::string>{}) << error;
      EXPECT_NE(text.find(shown("scene")), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace corvane::testing
