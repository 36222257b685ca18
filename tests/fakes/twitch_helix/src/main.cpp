// The fake Helix and authorize server as a process, for the driver and the
// browser tests: prints {"helix":URL,"auth":URL}, serves until stdin closes.
// With --eventsub the fake EventSub server runs beside it in this process.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>
#include <memory>
#include <string>

#include "fakes/eventsub_server.hpp"
#include "fakes/twitch_helix.hpp"

namespace {

// The newest open EventSub connection, or the newest one at all.
std::size_t newest_connection(const corvane::fakes::EventSubServer& es) {
  // i runs one above the index, because an unsigned counter cannot go below zero: with three
  // connections this tests 2, then 1, then 0.
  for (std::size_t i = es.connection_count(); i > 0; --i)
    if (es.is_open(i - 1)) return i - 1;
  // With none open the last index is returned, closed as it is, and with no connection at all 0.
  return es.connection_count() ? es.connection_count() - 1 : 0;
}

// Keeps a missing or non-string member (nullopt) apart from an empty string. contains has to come
// first, since [] on a const object needs the key to exist.
std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  if (j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return std::nullopt;
}

// Lines for the EventSub server; false when the line is not one of them.
bool eventsub_line(corvane::fakes::EventSubServer& es, const std::string& line) {
  using corvane::fakes::EventSubServer;
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // then fails the is_object test of the command.
  auto arg = [&](std::size_t skip) { return nlohmann::json::parse(line.substr(skip), nullptr, false); };
  // Chosen again for each line, so the commands follow a client that has moved to a newer
  // connection.
  const std::size_t c = newest_connection(es);
  if (line.starts_with("redemption ")) {
    // 11 is the length of the command word with its space; the skips of the other commands are
    // counted the same way.
    auto j = arg(11);
    // The command was recognised, so the answer is true even though the argument is unusable:
    // nothing is sent or printed, and main does not try the line as one of its own.
    if (!j.is_object()) return true;
    auto event = EventSubServer::redemption_event(j.value("id", "r-1"), j.value("reward_id", ""),
                                                  j.value("reward_title", "Reward"), j.value("user_name", "viewer"),
                                                  text_member(j, "user_input"), j.value("status", "unfulfilled"));
    // A message_id in the argument is handed on, so the driver can choose it; the line printed
    // below carries the id that the call returns.
    auto id = es.send_notification(c, "channel.channel_points_custom_reward_redemption.add", event,
                                   text_member(j, "message_id"));
    std::cout << nlohmann::json{{"sent", id}}.dump() << std::endl;
  } else if (line.starts_with("raid ")) {
    auto j = arg(5);
    if (!j.is_object()) return true;
    auto event = EventSubServer::raid_event(j.value("from_id", "9"), j.value("from_name", "Raider"),
                                            j.value("viewers", 1u));
    auto id = es.send_notification(c, "channel.raid", event, text_member(j, "message_id"));
    std::cout << nlohmann::json{{"sent", id}}.dump() << std::endl;
  } else if (line.starts_with("send ")) {
    es.send_text(c, line.substr(5));
  } else if (line == "reconnect") {
    es.send_reconnect(c);
  } else if (line.starts_with("close ")) {
    es.close(c, static_cast<std::uint16_t>(std::stoi(line.substr(6))));
  } else if (line == "connections") {
    // The position in the list is the connection's index: two connections with the first one
    // closed give "connections" 2 and "open" [false,true].
    nlohmann::json open = nlohmann::json::array();
    for (std::size_t i = 0; i < es.connection_count(); ++i) open.push_back(es.is_open(i));
    std::cout << nlohmann::json{{"connections", es.connection_count()}, {"open", open}}.dump() << std::endl;
  } else {
    // Hands the line back to main, which goes on to compare it with its own commands.
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::fakes::TwitchHelix fake;
  std::unique_ptr<corvane::fakes::EventSubServer> eventsub;
  std::optional<long> keepalive_ms;
  for (int i = 1; i < argc; ++i) {
    // As the last argument, with no value after it, this option matches no branch and ends in the
    // usage text with exit code 2.
    if (std::strcmp(argv[i], "--eventsub-keepalive") == 0 && i + 1 < argc) {
      keepalive_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--eventsub") == 0) {
      eventsub = std::make_unique<corvane::fakes::EventSubServer>();
      auto* es = eventsub.get();
      // Joins the two servers: the fake's subscription route asks through the first function
      // whether a session is live, and reports a stored subscription through the second.
      fake.set_eventsub_sessions([es](const std::string& s) { return es->session_live(s); },
                                 [es](const std::string& s) { es->subscribed(s); });
    } else if (std::strcmp(argv[i], "--deny") == 0) fake.deny_authorization();
    else if (std::strcmp(argv[i], "--wrong-state") == 0) fake.answer_wrong_state();
    else if (std::strcmp(argv[i], "--offline") == 0) fake.set_live(std::nullopt);
    else {
      std::cerr << "usage: fake_twitch [--eventsub [--eventsub-keepalive MS]] [--deny] [--wrong-state] [--offline]\n"
                   "  serves Helix and the authorize page on 127.0.0.1 until stdin closes;\n"
                   "  the line \"requests\" on stdin prints every request seen so far as one JSON line;\n"
                   "  \"redeem {\\\"reward_id\\\":…,\\\"user_name\\\":…,\\\"user_input\\\":…,\\\"seconds_ago\\\":N}\" adds a\n"
                   "  waiting redemption and prints {\"redeemed\":ID}\n"
                   "  \"reward {\\\"title\\\":…,\\\"cost\\\":N}\" adds a custom reward and prints {\"reward\":ID}\n"
                   "  --eventsub: also the fake EventSub server; the first line gains \"eventsub\" (wss URL)\n"
                   "  and \"ca_file\"; on stdin, to the newest connection: \"redemption {id,reward_id,reward_title,\n"
                   "  user_name,user_input,status,message_id}\", \"raid {from_id,from_name,viewers,message_id}\"\n"
                   "  (each prints {\"sent\":MESSAGE_ID}), \"send TEXT\", \"reconnect\", \"close CODE\", and\n"
                   "  \"connections\" (prints {\"connections\":N,\"open\":[...]})\n"
                   "  --eventsub-keepalive MS: the EventSub server sends a keep-alive every MS ms (none by default)\n";
      return 2;
    }
  }
  // Applied after the loop, so the two options may come in either order. Text without a leading
  // number reads as 0 and leaves the keep-alive off, as does a value given without --eventsub.
  if (eventsub && keepalive_ms && *keepalive_ms > 0) {
    corvane::fakes::EventSubScript script;
    script.keepalive_every = corvane::fakes::Millis(*keepalive_ms);
    eventsub->set_script(script);
  }
  nlohmann::json ready{{"helix", fake.helix_url()}, {"auth", fake.auth_url()}};
  if (eventsub) {
    ready["eventsub"] = eventsub->url();
    ready["ca_file"] = eventsub->ca_file();
  }
  // endl also flushes, which a driver reading through a pipe needs: it learns the addresses here,
  // before the process blocks on stdin.
  std::cout << ready.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    // The EventSub server sees each line first. Without one, its commands fall through the chain
    // below, match nothing and are ignored.
    if (eventsub && eventsub_line(*eventsub, line)) continue;
    if (line == "requests") {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& r : fake.requests()) {
        // A list of [name, value] pairs and not an object, so the order and any repeated header
        // survive.
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [k, v] : r.headers) headers.push_back({k, v});
        out.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", r.body}});
      }
      std::cout << out.dump() << std::endl;
    } else if (line.starts_with("subscription ")) {
      // {"type", "status", "body"}: that type's reply from now on; "clear": the model's again.
      auto j = nlohmann::json::parse(line.substr(13), nullptr, false);
      // The word clear is not JSON, so it parses to a discarded value and reaches the second test.
      // clear_scripts drops the replies scripted by path as well as those by type.
      if (j.is_object()) fake.script_subscription(j.value("type", ""), {j.value("status", 200), j.value("body", "")});
      else if (line == "subscription clear") fake.clear_scripts();
    } else if (line.starts_with("reward ")) {
      auto j = nlohmann::json::parse(line.substr(7), nullptr, false);
      // A bad argument gives no output line, so a driver cannot count on one reply per command.
      if (!j.is_object()) continue;
      std::cout << nlohmann::json{{"reward", fake.add_reward(j)}}.dump() << std::endl;
    } else if (line.starts_with("redeem ")) {
      auto j = nlohmann::json::parse(line.substr(7), nullptr, false);
      if (!j.is_object()) continue;
      corvane::fakes::FakeRedemption d;
      d.reward_id = j.value("reward_id", "");
      d.user_name = j.value("user_name", "viewer");
      if (j.contains("user_input") && j["user_input"].is_string()) d.user_input = j["user_input"].get<std::string>();
      // With seconds_ago 90 the redemption is dated a minute and a half back; without it, now.
      d.redeemed_at = corvane::fakes::TwitchHelix::helix_time(std::chrono::system_clock::now() -
                                                             std::chrono::seconds(j.value("seconds_ago", 0)));
      std::cout << nlohmann::json{{"redeemed", fake.add_redemption(d)}}.dump() << std::endl;
    }
  }
  return 0;
}
