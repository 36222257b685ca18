// The fake bridge and discovery service as a process, for the driver and the
// interface tests: prints both addresses as one JSON line, serves until stdin
// closes; the line "requests" prints the bridge's requests so far as one JSON line.
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/hue_bridge.hpp"

int main(int argc, char** argv) {
  corvane::fakes::HueBridge bridge;
  corvane::fakes::HueDiscovery discovery;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--press-button") == 0) bridge.press_link_button();
    else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc) bridge.add_user(argv[++i]);
    else {
      std::cerr << "usage: fake_hue_bridge [--press-button] [--user NAME]\n"
                   "  on stdin, \"requests\" prints [{method,path,body},...] of the bridge\n";
      return 2;
    }
  }
  discovery.set_bridges(nlohmann::json::array({{{"id", "001788fffe000000"}, {"internalipaddress", bridge.address()}}}));
  std::cout << nlohmann::json{{"bridge", bridge.address()}, {"discovery", discovery.url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "requests") continue;
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : bridge.requests()) out.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
    std::cout << out.dump() << std::endl;
  }
  return 0;
}
