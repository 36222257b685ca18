// The fake oEmbed endpoint as a process: prints {"oembed": URL}, serves until stdin closes.
// --delay-ms N holds every answer N ms (a slow lookup).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/youtube_oembed.hpp"

int main(int argc, char** argv) {
  corvane::fakes::FakeYouTubeOEmbed fake;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) {
      fake.set_head_delay(std::chrono::milliseconds(std::atol(argv[++i])));
    } else {
      std::cerr << "usage: fake_youtube_oembed [--delay-ms N]\n";
      return 2;
    }
  }
  std::cout << nlohmann::json{{"oembed", fake.url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
