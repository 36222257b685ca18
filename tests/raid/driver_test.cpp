// The raid commands through the headless driver against the fake Helix,
// signed in with restore_twitch from a saved sign-in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "commands/settings/settings.hpp"
#include "support/driver_session.hpp"
#include "fakes/twitch_helix.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Everything but the viewer count and the game is derived from the id, so "C" gives "loginC",
// "NameC" and a picture ending in C.png, and tests can predict each field.
fakes::FakeChannel live_channel(const std::string& id, std::uint32_t viewers, std::string game) {
  fakes::FakeLiveStream s;
  s.viewer_count = viewers;
  s.game_id = std::move(game);
  return {id, "login" + id, "Name" + id, "https://img/" + id + ".png", s};
}

// The picture is left empty on purpose: a picture in the candidate list must then have come from
// Helix and not from the stored entry.
json entry(const std::string& id) {
  return {{"userId", id}, {"displayName", "Name" + id}, {"login", "login" + id}, {"profileImageUrl", ""}};
}

// Runs the real driver as a child process on a temporary home, with its Twitch endpoints pointed
// at the fake. Tests see it only through command answers, the files it leaves and its log.
class RaidDriver : public TempHome {
 protected:
  void SetUp() override {
    // The base goes first so that the sign-in below is stored in the temporary folders.
    TempHome::SetUp();
    // The saved sign-in the driver restores (same folders, same key file).
    ASSERT_TRUE(settings::store_twitch_settings({"tok", "1", "Amy"}).wait());
    // A, B and C are alike in viewers and game, so only their relations set them apart: A is
    // followed, C is a follower, B is both. D has no relation but shares the game and the 100
    // viewers of the user's own stream below.
    for (const char* id : {"A", "B", "C"}) helix.raids().add_channel(live_channel(id, 50, "other"));
    helix.raids().add_channel(live_channel("D", 100, "509658"));
    helix.raids().set_followed({"A", "B"});
    helix.raids().set_followers({"B", "C"});
    helix.set_live(json{{"id", "9"}, {"user_id", "1"}, {"user_login", "amy"}, {"user_name", "Amy"},
                        {"game_id", "509658"}, {"game_name", "G"}, {"type", "live"}, {"title", "T"},
                        {"viewer_count", 100}, {"started_at", "2024-01-01T00:00:00Z"}, {"language", "en"},
                        {"tags", json::array()}, {"is_mature", false}});
  }
  std::unique_ptr<DriverSession> driver() {
    // With sh -c, the first argument after the script becomes $0, here the driver's path, and the
    // rest become "$@". The exec replaces the shell, so the session talks to the driver itself,
    // while its stderr is appended to driver.log.
    const std::string script = "exec \"$0\" \"$@\" 2>>\"" + (root / "driver.log").string() + "\"";
    return std::make_unique<DriverSession>(
        "/bin/sh", root,
        std::vector<std::string>{"-c", script, CORVANE_DRIVER, "--endpoint", "twitch_helix=" + helix.helix_url(),
                                 "--endpoint", "twitch_auth=" + helix.auth_url()},
        std::map<std::string, std::string>{{"CORVANE_LOG", "corvane_pro_lib::commands::raid=info"}});
  }
  std::string driver_log() const { return slurp(root / "driver.log"); }

  fakes::TwitchHelix helix;
};

TEST_F(RaidDriver, RankStarExcludeRaidCancelRecord) {
  auto d = driver();
  ASSERT_EQ(d->call("restore_twitch")["ok"]["connected"], true);
  ASSERT_TRUE(d->call("star_streamer", {{"entry", entry("C")}}).contains("ok"));
  ASSERT_TRUE(d->call("exclude_streamer", {{"entry", entry("A")}}).contains("ok"));

  auto found = d->call("get_raid_candidates")["ok"];
  ASSERT_TRUE(found.is_array()) << found;
  std::vector<std::tuple<std::string, std::string, int>> ranked;
  for (const auto& c : found) ranked.emplace_back(c["userId"], c["reason"], c["score"]);
  // The order is by falling score: 210, 120, 115. A is missing because it was excluded, and B
  // counts as mutual because it is in both the followed and the follower lists.
  EXPECT_EQ(ranked, (std::vector<std::tuple<std::string, std::string, int>>{
                        {"C", "starred", 210}, {"D", "same_category", 120}, {"B", "mutual", 115}}));
  EXPECT_EQ(found[0]["profileImageUrl"], "https://img/C.png");

  EXPECT_EQ(d->call("start_raid", {{"toBroadcasterId", "D"}})["ok"], true);
  // The first raid is still pending, so even the same target is refused. The cancel that follows
  // has a raid to end.
  EXPECT_EQ(d->call("start_raid", {{"toBroadcasterId", "D"}})["err"],
            "You already have a raid in progress. Cancel it first or wait for it to complete.");
  EXPECT_EQ(d->call("cancel_raid")["ok"], true);
  EXPECT_EQ(d->call("record_raid", {{"userId", "D"}, {"displayName", "NameD"}, {"profileImageUrl", ""},
                                    {"viewerCount", 100}, {"raidType", "outgoing"}})["ok"],
            true);
  auto history = d->call("get_raid_history")["ok"];
  ASSERT_EQ(history["outgoing"].size(), 1u) << history;
  EXPECT_EQ(history["outgoing"][0]["userId"], "D");
  EXPECT_EQ(history["incoming"], json::array());

  d.reset();  // the driver ends and its log is complete
  EXPECT_NE(driver_log().find("[Raid] Found 3 total raid candidates (1 excluded, 1 starred)"), std::string::npos)
      << driver_log();
  EXPECT_EQ(driver_log().find("tok"), std::string::npos);  // the token is never logged
}

TEST_F(RaidDriver, ArgumentsAreCheckedBeforeAnyFileIsTouched) {
  auto d = driver();
  auto bad_count = d->call("record_raid", {{"userId", "D"}, {"displayName", "N"}, {"profileImageUrl", ""},
                                           {"viewerCount", -1}, {"raidType", "outgoing"}});
  ASSERT_TRUE(bad_count.contains("err")) << bad_count;
  // The message must name the argument at fault, here the negative count.
  EXPECT_NE(bad_count["err"].get<std::string>().find("viewerCount"), std::string::npos) << bad_count;
  json partial = entry("C");
  // One missing field spoils the whole entry, and the error names the argument "entry".
  partial.erase("login");
  auto bad_entry = d->call("star_streamer", {{"entry", partial}});
  EXPECT_NE(bad_entry["err"].get<std::string>().find("entry"), std::string::npos) << bad_entry;
  // Both commands would have created their file on success, so the absence of the files shows that
  // the arguments were refused before any write.
  EXPECT_FALSE(std::filesystem::exists(app_data_file("raid_history.json")));
  EXPECT_FALSE(std::filesystem::exists(app_data_file("raid_preferences.json")));
  // Reading works without a file: the lists come back empty and the matching preferences have
  // their defaults.
  EXPECT_EQ(d->call("get_raid_preferences")["ok"], (json{{"starred", json::array()}, {"excluded", json::array()}}));
  EXPECT_EQ(d->call("get_matching_preferences")["ok"]["viewerMax"], 10000);
}

TEST_F(RaidDriver, TheShellAnswersTheSchedulerFlagThroughItsHooks) {
  auto d = driver();
  // No sign-in has been restored in this driver yet, although one is saved on disk.
  EXPECT_EQ(d->call("start_auto_raid_scheduler")["err"], "Not authenticated");
  EXPECT_EQ(d->call("is_auto_raid_running")["ok"], false);
  ASSERT_EQ(d->call("restore_twitch")["ok"]["connected"], true);
  EXPECT_EQ(d->call("start_auto_raid_scheduler")["ok"], nullptr);
  EXPECT_EQ(d->call("is_auto_raid_running")["ok"], true);
  auto status = d->call("get_auto_raid_status")["ok"];
  // The saved setting and the running scheduler are separate: starting it by command does not
  // switch "enabled" on.
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["isRunning"], true);
  EXPECT_TRUE(status["streamUptimeHours"].is_number()) << status;
  EXPECT_EQ(d->call("stop_auto_raid_scheduler")["ok"], nullptr);
  EXPECT_EQ(d->call("is_auto_raid_running")["ok"], false);
  // The uptime is a number only while the scheduler runs; after the stop it is null again.
  EXPECT_EQ(d->call("get_auto_raid_status")["ok"]["streamUptimeHours"], nullptr);
}

}  // namespace
}  // namespace corvane::testing
