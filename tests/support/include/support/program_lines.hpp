#pragma once
// Talking to a fake program (fake_twitch, fake_hue_bridge) that answers JSON lines.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/subprocess.hpp"
#include "support/eventually.hpp"

namespace corvane::testing {

// The next JSON line for which `match` holds (others are passed over).
inline nlohmann::json next_json(Interactive& program, const std::function<bool(const nlohmann::json&)>& match) {
  auto line = program.wait_line([&](const std::string& l) {
    auto j = nlohmann::json::parse(l, nullptr, false);
    return !j.is_discarded() && match(j);
  });
  EXPECT_TRUE(line) << "no line came";
  return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

// The program's request log.
inline nlohmann::json requests(Interactive& program) {
  program.write_line("requests");
  return next_json(program, [](const nlohmann::json& j) { return j.is_array(); });
}

// The fake Twitch program with its EventSub server and the fake bridge (user
// "key"), as the driver scenarios of live redemptions start them.
struct EventSubFakes {
  EventSubFakes(const std::string& fake_twitch, const std::string& fake_hue)
      : twitch(fake_twitch, {"--eventsub"}),
        urls(next_json(twitch, [](const nlohmann::json& j) { return j.contains("eventsub"); })),
        hue(fake_hue, {"--user", "key"}),
        bridge(next_json(hue, [](const nlohmann::json& j) { return j.contains("bridge"); })) {}

  // Points the Twitch services at the fake and trusts its authority.
  std::vector<std::string> driver_args() const {
    const auto helix = urls["helix"].get<std::string>();
    return {"--endpoint", "twitch_helix=" + helix, "--endpoint", "twitch_auth=" + helix, "--endpoint",
            "twitch_eventsub=" + urls["eventsub"].get<std::string>(), "--ca-file", urls["ca_file"].get<std::string>()};
  }

  Interactive twitch;
  nlohmann::json urls;
  Interactive hue;
  nlohmann::json bridge;
};

}  // namespace corvane::testing
