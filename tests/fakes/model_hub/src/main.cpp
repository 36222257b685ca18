// The fake model hub as a process, for the driver and the interface tests:
// prints {"base": URL} as one JSON line, serves until stdin closes.
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/model_hub.hpp"

int main(int argc, char** argv) {
  corvane::fakes::ModelHub hub;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--throttle") == 0 && i + 1 < argc) {
      hub.set_throttle(64, std::chrono::milliseconds(std::stoi(argv[++i])));
    } else {
      std::cerr << "usage: fake_model_hub [--throttle MS_PER_64_BYTES]\n";
      return 2;
    }
  }
  std::cout << nlohmann::json{{"base", hub.base()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
