// The fake obs-websocket server as a process, for the real-window tests: prints
// {"port": N} as one line and serves until stdin closes. It answers a scene list
// and idle outputs; any other request succeeds with no data. With
// --stream-start-fails, a stream start is accepted and the stream then ends on
// its own, as OBS does with no stream server: the stopping events go out on the
// next scene list asked for.
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "fakes/obs_server.hpp"

int main(int argc, char** argv) {
  corvane::fakes::ObsServerOptions options;
  bool start_fails = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
      options.password = argv[++i];
    } else if (std::strcmp(argv[i], "--stream-start-fails") == 0) {
      start_fails = true;
    } else {
      std::cerr << "usage: fake_obs [--password TEXT] [--stream-start-fails]\n";
      return 2;
    }
  }
  using corvane::fakes::ObsReply;
  using nlohmann::json;
  corvane::fakes::ObsServer obs(options);
  const json scenes = {{"currentProgramSceneName", "Main"},
                       {"scenes", json::array({{{"sceneName", "BRB"}}, {{"sceneName", "Main"}}})}};
  obs.reply("GetSceneList", ObsReply::ok(scenes));
  if (start_fails) {
    // After the start's answer went out: the view asks for the scene list a second later.
    auto started = std::make_shared<std::atomic<bool>>(false);
    obs.handler("ToggleStream", [started](const json&) {
      started->store(true);
      return ObsReply::ok({{"outputActive", true}});
    });
    obs.handler("GetSceneList", [&obs, started, scenes](const json&) {
      if (started->exchange(false))
        for (const char* state : {"OBS_WEBSOCKET_OUTPUT_STARTING", "OBS_WEBSOCKET_OUTPUT_STOPPED"})
          obs.send_event({{"eventType", "StreamStateChanged"},
                          {"eventIntent", 64},
                          {"eventData", {{"outputActive", false}, {"outputState", state}}}});
      return ObsReply::ok(scenes);
    });
  }
  obs.reply("GetStreamStatus", ObsReply::ok({{"outputActive", false}}));
  obs.reply("GetRecordStatus", ObsReply::ok({{"outputActive", false}}));
  obs.reply("GetInputList", ObsReply::ok({{"inputs", json::array()}}));
  std::cout << json{{"port", obs.port()}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
