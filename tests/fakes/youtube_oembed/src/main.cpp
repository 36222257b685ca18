// The fake oEmbed endpoint as a process: prints {"oembed": URL}, serves until stdin closes.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/youtube_oembed.hpp"

int main() {
  corvane::fakes::FakeYouTubeOEmbed fake;
  std::cout << nlohmann::json{{"oembed", fake.url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
