// The channel-point commands through the headless driver against the fake
// Helix program, signed in by restoring a saved session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using corvane::testing::Interactive;

// Reads JSON lines from a program it does not own; the program must outlive it.
class Line {
 public:
  explicit Line(Interactive& program) : program_(program) {}
  json next(const std::function<bool(const json&)>& match) {
    // Parsing without exceptions turns a line that is not JSON into a discarded value, so ordinary
    // output between the replies is passed over and never reaches the caller's match.
    auto line = program_.wait_line([&](const std::string& l) {
      auto j = json::parse(l, nullptr, false);
      return !j.is_discarded() && match(j);
    });
    // A missing line is recorded as a failure and a null value is returned, so the caller decides
    // whether it can go on.
    EXPECT_TRUE(line) << "no line came";
    return line ? json::parse(*line) : json();
  }

 private:
  Interactive& program_;
};

// Runs the headless driver as a child process and pairs each command with its reply by id.
class Driver {
 public:
  Driver(const fs::path& root, const std::string& helix)
      : program_(CORVANE_DRIVER, {"--endpoint", "twitch_helix=" + helix, "--endpoint", "twitch_auth=" + helix},
                 corvane::testing::home_env(root), {"DISPLAY"}) {}
  // The whole reply line, its key order kept.
  nlohmann::ordered_json call(const std::string& cmd, json args = json::object()) {
    // Every command gets a new id, starting at 1, so a late reply to an earlier command cannot be
    // taken for this one.
    const int id = ++id_;
    program_.write_line(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    auto line = program_.wait_line([&](const std::string& l) {
      auto j = json::parse(l, nullptr, false);
      // The order of the checks matters: a line that is not JSON, or is an array, must stop at
      // is_object before the key is looked up.
      return j.is_object() && j.contains("id") && j["id"] == id;
    });
    EXPECT_TRUE(line) << cmd << " got no reply";
    return line ? nlohmann::ordered_json::parse(*line) : nlohmann::ordered_json();
  }
  Interactive& program() { return program_; }

 private:
  Interactive program_;
  int id_ = 0;
};

TEST(DriverChannelPoints, ManageRewardsListAndFulfilRedemptionsAndPoll) {
  const corvane::testing::TempDir dir;
  const fs::path& root = dir.path;
  fs::create_directories(root / "data" / "corvane");
  // The session must be on disk before restore_twitch is called. The temporary stream closes at
  // the end of the statement, which flushes the text.
  std::ofstream(root / "data" / "corvane" / "settings.json")
      << R"({"twitch":{"access_token":"tok","user_id":"1","user_name":"Amy"}})";

  Interactive fake(FAKE_TWITCH, {});
  Line fake_lines(fake);
  // The fake announces its addresses in a line with a helix key; the driver cannot be started
  // before that is known.
  const json urls = fake_lines.next([](const json& j) { return j.contains("helix"); });
  // Asks the fake over its standard input for everything it has recorded. The answer is the only
  // kind of line that is a JSON array, and asking is not itself a Helix request.
  auto requests = [&] {
    fake.write_line("requests");
    return fake_lines.next([](const json& j) { return j.is_array(); });
  };
  {
    // The driver lives in an inner scope, so its process is done with before the fake it talks to
    // is finished.
    Driver driver(root, urls["helix"]);
    ASSERT_EQ(driver.call("restore_twitch")["ok"]["user_id"], "1");

    // No prompt is given, which is why the reply below carries it as null.
    auto created = driver.call("create_custom_reward",
                               {{"request", {{"title", "Hydrate"}, {"cost", 100}, {"background_color", "#9146FF"},
                                             {"is_enabled", true}, {"is_user_input_required", false},
                                             {"should_redemptions_skip_request_queue", false}}}})["ok"];
    ASSERT_TRUE(created.is_object()) << created;
    const std::string reward = created["id"];
    // The dispatcher's replies carry sorted keys, whatever the record's order.
    EXPECT_EQ(json::parse(created.dump()), json({{"id", reward}, {"title", "Hydrate"}, {"cost", 100},
                                                      {"prompt", nullptr}, {"is_enabled", true},
                                                      {"is_user_input_required", false},
                                                      {"background_color", "#9146FF"},
                                                      {"should_redemptions_skip_request_queue", false}}));
    auto listed = driver.call("get_custom_rewards")["ok"];
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(listed[0], created);

    // The command is the word redeem, a space and the JSON on one line; insert puts the word in
    // front of the dumped object.
    fake.write_line(json{{"reward_id", reward}, {"user_name", "old"}, {"user_input", "a"}, {"seconds_ago", 20}}.dump().insert(0, "redeem "));
    const std::string older = fake_lines.next([](const json& j) { return j.contains("redeemed"); })["redeemed"];
    // Given without user_input, which must come back as null in the list.
    fake.write_line(json{{"reward_id", reward}, {"user_name", "new"}, {"seconds_ago", 10}}.dump().insert(0, "redeem "));
    const std::string newer = fake_lines.next([](const json& j) { return j.contains("redeemed"); })["redeemed"];
    auto waiting = driver.call("get_redemptions")["ok"];
    ASSERT_EQ(waiting.size(), 2u) << waiting;
    // The redemption made 10 seconds ago precedes the one made 20 seconds ago, although it was
    // added second.
    EXPECT_EQ(waiting[0]["id"], newer);
    EXPECT_EQ(waiting[0]["user_input"], nullptr);
    EXPECT_EQ(waiting[1]["id"], older);

    EXPECT_EQ(driver.call("update_redemption_status",
                          {{"rewardId", reward}, {"redemptionId", newer}, {"status", "FULFILLED"}})["ok"], true);
    // The body reaches the fake with the space after the colon, the form set_redemption_status
    // sends.
    EXPECT_EQ(requests().back()["body"], R"({"status": "FULFILLED"})");
    // Taken after the successful update, so the equal count further down shows that the lower-case
    // status was refused without a request.
    const auto before = requests().size();
    EXPECT_EQ(driver.call("update_redemption_status",
                          {{"rewardId", reward}, {"redemptionId", older}, {"status", "fulfilled"}})["err"],
              "Status must be FULFILLED or CANCELED");
    EXPECT_EQ(requests().size(), before);

    EXPECT_EQ(driver.call("start_background_redemption_polling")["ok"], nullptr);
    // The flag is read on both sides of the stop, so it must follow each command by the time that
    // command has been answered.
    EXPECT_EQ(driver.call("is_background_polling_active")["ok"], true);
    EXPECT_EQ(driver.call("stop_background_redemption_polling")["ok"], nullptr);
    EXPECT_EQ(driver.call("is_background_polling_active")["ok"], false);
    EXPECT_EQ(driver.call("delete_custom_reward", {{"rewardId", reward}})["ok"], true);
    // Ends the driver and collects its error output, where the polling start has to be logged with
    // its interval.
    auto finished = driver.program().finish();
    EXPECT_NE(finished.err.find("🚀 [BackgroundPolling] Starting background redemption polling (3s interval)"),
              std::string::npos)
        << finished.err;
    // The access token with the quote that closes it in JSON must not appear in the log, as it
    // would if the settings or a token field were dumped there.
    EXPECT_EQ(finished.err.find("tok\""), std::string::npos);
  }
  fake.finish();
  fs::remove_all(root);
}

}  // namespace
