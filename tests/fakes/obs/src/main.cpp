// The fake obs-websocket server as a process, for the real-window tests: prints
// {"port": N} as one line and serves until stdin closes. It answers a scene list
// and idle outputs; any other request succeeds with no data; an event written
// to its stdin as a JSON line goes to its clients. With
// --stream-start-fails, every other stream start (the first, the third, ...) is
// accepted and the stream then ends on its own, as OBS does with no stream server:
// the stopping events go out on the next scene list asked for. The starts between
// go live.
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
  // Every other start fails (the first, the third, ...): a start that goes live in between
  // shows what a good start does to the word about the failed one.
  auto live = std::make_shared<std::atomic<bool>>(false);
  if (start_fails) {
    // After the start's answer went out: the view asks for the scene list a second later.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto starts = std::make_shared<std::atomic<int>>(0);
    obs.handler("ToggleStream", [&obs, started, starts, live](const json&) {
      if (live->load()) {
        live->store(false);
      } else if (starts->fetch_add(1) % 2 == 0) {
        started->store(true);
        return ObsReply::ok({{"outputActive", true}});
      } else {
        live->store(true);
      }
      obs.send_event({{"eventType", "StreamStateChanged"},
                      {"eventIntent", 64},
                      {"eventData", {{"outputActive", live->load()},
                                     {"outputState", live->load() ? "OBS_WEBSOCKET_OUTPUT_STARTED" : "OBS_WEBSOCKET_OUTPUT_STOPPED"}}}});
      return ObsReply::ok({{"outputActive", live->load()}});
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
  obs.handler("GetStreamStatus", [live](const json&) { return ObsReply::ok({{"outputActive", live->load()}}); });
  obs.reply("GetRecordStatus", ObsReply::ok({{"outputActive", false}}));
  obs.reply("GetInputList", ObsReply::ok({{"inputs", json::array()}}));
  std::cout << json{{"port", obs.port()}}.dump() << std::endl;
  // A line of stdin that is an event ({"eventType": ..., "eventData": ...}) goes to every
  // client, as OBS sends what another client changed (its outputs started or stopped).
  for (std::string line; std::getline(std::cin, line);) {
    auto event = json::parse(line, nullptr, false);
    if (event.is_object() && event.contains("eventType")) obs.send_event(event);
  }
  return 0;
}
