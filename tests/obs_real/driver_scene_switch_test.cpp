// A viewer's scene-switch redemption through the headless driver: the fake
// Helix program holds the redemption, a real OBS Studio (started headless by
// scripts/obs/start-obs.sh) shows the switch and the return.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/driver_session.hpp"
#include "support/subprocess.hpp"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Differs from 45455 and 45456 in obs_real_test.cpp, so the two programs do not compete for a
// port.
constexpr int kObsPort = 45457;

// Gives "ok" or a text that says what went wrong, so a caller can compare with "ok" and have the
// script's output in the failure message. The output is read to its end before pclose, so the
// command cannot block on a full pipe.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (::pclose(p) != 0) return "failed: " + out;
    return "ok";
  }
  return "popen failed";
}

// Skips lines until one is a JSON object with the key. Parsing runs without exceptions: a line
// that is not JSON becomes a discarded value, for which is_object is false. Without such a line
// the result is null, and converting that to a string throws and ends the test.
json line_of(corvane::testing::Interactive& program, const char* key) {
  auto line = program.wait_line([&](const std::string& l) {
    auto j = json::parse(l, nullptr, false);
    return j.is_object() && j.contains(key);
  });
  EXPECT_TRUE(line) << "no " << key << " line";
  return line ? json::parse(*line)[key] : json();
}

TEST(RealObsSceneSwitch, RedemptionSwitchesAndReturns) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/corvane-obs-switch-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path data = root / "data" / "corvane";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"twitch":{"access_token":"tok","user_id":"1","user_name":"Amy"}})";
  // A guard, so that OBS is stopped and the directory removed even when an ASSERT returns early.
  // It is declared before the script runs, which covers a failed start, and before the fake and
  // the driver, which are therefore gone by the time it runs.
  struct Stop {
    fs::path root;
    ~Stop() {
      shell(fmt::format("{}/stop-obs.sh {}/obs", CORVANE_OBS_SCRIPTS, root.string()));
      fs::remove_all(root);
    }
  } stop{root};
  ASSERT_EQ(shell(fmt::format("{}/start-obs.sh --port {} --password '' --home {}/obs", CORVANE_OBS_SCRIPTS, kObsPort,
                              root.string())),
            "ok");
  {
    // The fake comes first because its address is needed for both of the driver's endpoints, and
    // the reward id it reports goes into the redemption.
    corvane::testing::Interactive fake(FAKE_TWITCH, {});
    const std::string helix = line_of(fake, "helix");
    fake.write_line(R"(reward {"title":"r1","cost":10})");
    const std::string reward = line_of(fake, "reward");
    fake.write_line("redeem " + json{{"reward_id", reward}, {"user_name", "viewer"}, {"seconds_ago", 5}}.dump());
    const std::string redemption = line_of(fake, "redeemed");

    {
      corvane::testing::DriverSession driver(CORVANE_DRIVER, root,
                                             {"--endpoint", "twitch_helix=" + helix, "--endpoint", "twitch_auth=" + helix});
      ASSERT_EQ(driver.call("restore_twitch")["ok"]["user_id"], "1");
      ASSERT_EQ(driver.call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", kObsPort}, {"password", nullptr}}}})["ok"],
                true);
      ASSERT_EQ(driver.call("register_scene_switch_reward",
                            {{"config", {{"reward_id", reward}, {"reward_title", "r1"}, {"target_scene", "Scene 2"},
                                         {"auto_fulfill", true}, {"duration_seconds", 2}, {"return_scene", nullptr}}}})["ok"],
                true);
      // Read before the poll, so the 2 s minimum checked below cannot fail because the clock was
      // read late. Both waits count their limits from this point, not from their own start.
      const auto polled_at = std::chrono::steady_clock::now();
      ASSERT_EQ(driver.call("poll_scene_switch_redemptions")["ok"], json::array({"Scene 2"}));

      auto status = [&] { return driver.call("get_scene_switch_queue_status")["ok"]; };
      // Waits for a state up to a deadline.
      auto until = [&](std::chrono::steady_clock::duration limit, auto pred) {
        // The state is read at least once, and the last one is returned even when time runs out,
        // so the expectation can print it.
        json last;
        do {
          last = status();
          if (pred(last)) return last;
          std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() - polled_at < limit);
        return last;
      };
      auto on = until(1s, [](const json& s) { return s["current_scene"] == "Scene 2"; });
      EXPECT_EQ(on["current_scene"], "Scene 2") << on;
      // With return_scene null, the scene that was showing before the switch is the one to go back
      // to.
      EXPECT_EQ(on["master_scene"], "Scene") << on;
      // Waits for both, since the scene and the history need not change at the same moment.
      auto back = until(8s, [](const json& s) { return s["current_scene"] == "Scene" && !s["history"].empty(); });
      EXPECT_EQ(back["current_scene"], "Scene") << back;
      ASSERT_FALSE(back["history"].empty()) << back;
      EXPECT_EQ(back["history"][0]["status"], "completed");
      EXPECT_GE(std::chrono::steady_clock::now() - polled_at, 2s);

      fake.write_line("requests");
      // The answer to "requests" is a JSON array, which tells it apart from the object lines read
      // by line_of.
      auto requests = fake.wait_line([](const std::string& l) { return !l.empty() && l[0] == '['; });
      ASSERT_TRUE(requests);
      int patches = 0;
      for (const auto& r : json::parse(*requests))
        if (r["method"] == "PATCH") {
          ++patches;
          EXPECT_EQ(r["body"], R"({"status": "FULFILLED"})");
        }
      // One redemption is fulfilled exactly once, and the second poll does not pick it up again.
      EXPECT_EQ(patches, 1);
      EXPECT_EQ(driver.call("poll_scene_switch_redemptions")["ok"], json::array());
    }
    // The queue's history is handed to the file writer; the driver's exit
    // writes whatever is still queued.
    std::ifstream history_file(data / "redemption_history.json");
    // A missing or half-written file gives a discarded value instead of an exception, and the next
    // check then fails.
    auto stored = json::parse(history_file, nullptr, false);
    ASSERT_TRUE(stored.is_array() && !stored.empty());
    EXPECT_EQ(stored[0]["status"], "completed");
    EXPECT_EQ(stored[0]["redemption_id"], redemption);
  }
}

}  // namespace
