// The fake Twitch chat service as a process: prints {"irc":URL,"ca_file":PATH}
// and serves until stdin closes. Every other line on stdin goes as it is (with
// CR LF added) to every open connection; "ping" sends a PING.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/twitch_irc.hpp"

int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: fake_twitch_irc\n"
                 "  serves Twitch chat over TLS on 127.0.0.1 (token \"tok\" for the login \"amy\") until stdin\n"
                 "  closes; \"ping\" on stdin sends a PING, any other line goes to every connection\n";
    return 2;
  }
  corvane::fakes::TwitchIrc fake;
  std::cout << nlohmann::json{{"irc", fake.url()}, {"ca_file", fake.ca_file()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "ping") fake.ping();
    else fake.send_raw(line + "\r\n");
  }
  return 0;
}
