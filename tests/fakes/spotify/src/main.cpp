// The fake Spotify as a process, for the driver: prints {"spotify": URL} and
// serves until stdin closes. --script PATH STATUS BODY scripts one Web API path.
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/spotify.hpp"

int main(int argc, char** argv) {
  corvane::fakes::FakeSpotify fake;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0 && i + 3 < argc) {
      fake.script(argv[i + 1], {std::stoi(argv[i + 2]), argv[i + 3], {}});
      i += 3;
    } else {
      std::cerr << "usage: fake_spotify [--script PATH STATUS BODY]...\n";
      return 2;
    }
  }
  std::cout << nlohmann::json{{"spotify", fake.url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
