// The fake Twitch chat service as a process: prints {"irc":URL,"ca_file":PATH}
// and serves until stdin closes. Every other line on stdin goes as it is (with
// CR LF added) to every open connection; "ping" sends a PING; "said" prints, as
// one JSON line, {"now_ms":T,"lines":[{"connection":C,"at_ms":T,"text":...}]}:
// every PRIVMSG the clients have sent, times in ms on the fake's own clock.
// --badges LOGIN=BADGES gives a login's USERSTATE those badges ("broadcaster/1").
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/twitch_irc.hpp"

int main(int argc, char** argv) {
  corvane::fakes::TwitchIrc fake;
  for (int i = 1; i < argc; ++i) {
    const char* eq = i + 1 < argc && std::strcmp(argv[i], "--badges") == 0 ? std::strchr(argv[i + 1], '=') : nullptr;
    if (eq) {
      fake.set_badges(std::string(argv[i + 1], static_cast<std::size_t>(eq - argv[i + 1])), eq + 1);
      ++i;
      continue;
    }
    std::cerr << "usage: fake_twitch_irc [--badges LOGIN=BADGES]...\n"
                 "  serves Twitch chat over TLS on 127.0.0.1 (token \"tok\" for the login \"amy\") until stdin\n"
                 "  closes; \"ping\" on stdin sends a PING, \"said\" prints the clients' PRIVMSG lines as JSON,\n"
                 "  any other line goes to every connection; --badges gives a login's USERSTATE those badges\n";
    return 2;
  }
  std::cout << nlohmann::json{{"irc", fake.url()}, {"ca_file", fake.ca_file()}}.dump() << std::endl;
  const auto started = std::chrono::steady_clock::now();
  const auto ms = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - started).count();
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "ping") fake.ping();
    else if (line == "said") {
      auto lines = nlohmann::json::array();
      for (std::size_t c = 0; c < fake.connection_count(); ++c)
        for (const auto& l : fake.lines(c))
          if (l.text.find(" PRIVMSG ") != std::string::npos || l.text.starts_with("PRIVMSG "))
            lines.push_back({{"connection", c}, {"at_ms", ms(l.at)}, {"text", l.text}});
      std::cout << nlohmann::json{{"now_ms", ms(std::chrono::steady_clock::now())}, {"lines", lines}}.dump() << std::endl;
    }
    else fake.send_raw(line + "\r\n");
  }
  return 0;
}
