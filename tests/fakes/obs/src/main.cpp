// The fake obs-websocket server as a process, for the real-window tests: prints
// {"port": N} as one line and serves until stdin closes. It answers a scene list
// and idle outputs; any other request succeeds with no data.
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/obs_server.hpp"

int main(int argc, char** argv) {
  corvane::fakes::ObsServerOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
      options.password = argv[++i];
    } else {
      std::cerr << "usage: fake_obs [--password TEXT]\n";
      return 2;
    }
  }
  using corvane::fakes::ObsReply;
  using nlohmann::json;
  corvane::fakes::ObsServer obs(options);
  obs.reply("GetSceneList", ObsReply::ok({{"currentProgramSceneName", "Main"},
                                          {"scenes", json::array({{{"sceneName", "BRB"}}, {{"sceneName", "Main"}}})}}));
  obs.reply("GetStreamStatus", ObsReply::ok({{"outputActive", false}}));
  obs.reply("GetRecordStatus", ObsReply::ok({{"outputActive", false}}));
  obs.reply("GetInputList", ObsReply::ok({{"inputs", json::array()}}));
  std::cout << json{{"port", obs.port()}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
