// The fake Helix and authorize server as a process, for the driver and the
// browser tests: prints {"helix":URL,"auth":URL}, serves until stdin closes.
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/twitch_helix.hpp"

int main(int argc, char** argv) {
  corvane::fakes::TwitchHelix fake;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--deny") == 0) fake.deny_authorization();
    else if (std::strcmp(argv[i], "--wrong-state") == 0) fake.answer_wrong_state();
    else if (std::strcmp(argv[i], "--offline") == 0) fake.set_live(std::nullopt);
    else {
      std::cerr << "usage: fake_twitch [--deny] [--wrong-state] [--offline]\n"
                   "  serves Helix and the authorize page on 127.0.0.1 until stdin closes;\n"
                   "  the line \"requests\" on stdin prints every request seen so far as one JSON line;\n"
                   "  \"redeem {\\\"reward_id\\\":…,\\\"user_name\\\":…,\\\"user_input\\\":…,\\\"seconds_ago\\\":N}\" adds a\n"
                   "  waiting redemption and prints {\"redeemed\":ID}\n"
                   "  \"reward {\\\"title\\\":…,\\\"cost\\\":N}\" adds a custom reward and prints {\"reward\":ID}\n";
      return 2;
    }
  }
  std::cout << nlohmann::json{{"helix", fake.helix_url()}, {"auth", fake.auth_url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "requests") {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& r : fake.requests()) {
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [k, v] : r.headers) headers.push_back({k, v});
        out.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", r.body}});
      }
      std::cout << out.dump() << std::endl;
    } else if (line.starts_with("reward ")) {
      auto j = nlohmann::json::parse(line.substr(7), nullptr, false);
      if (!j.is_object()) continue;
      std::cout << nlohmann::json{{"reward", fake.add_reward(j)}}.dump() << std::endl;
    } else if (line.starts_with("redeem ")) {
      auto j = nlohmann::json::parse(line.substr(7), nullptr, false);
      if (!j.is_object()) continue;
      corvane::fakes::FakeRedemption d;
      d.reward_id = j.value("reward_id", "");
      d.user_name = j.value("user_name", "viewer");
      if (j.contains("user_input") && j["user_input"].is_string()) d.user_input = j["user_input"].get<std::string>();
      d.redeemed_at = corvane::fakes::TwitchHelix::helix_time(std::chrono::system_clock::now() -
                                                             std::chrono::seconds(j.value("seconds_ago", 0)));
      std::cout << nlohmann::json{{"redeemed", fake.add_redemption(d)}}.dump() << std::endl;
    }
  }
  return 0;
}
