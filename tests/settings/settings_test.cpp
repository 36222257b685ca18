// settings.json, obs_config.json, leaderboard.json and timers.json.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/settings/settings.hpp"
#include "commands/settings/small_files.hpp"
#include "records_testing/round_trip.hpp"
#include "support/temp_home.hpp"

namespace corvane::settings {

PersistedSettings sample_settings() {
  PersistedSettings s;
  s.obs = OBSSettings{"10.0.0.2", 4456, "pw", true};
  s.twitch = TwitchSettings{"tok", "1", "streamer"};
  s.twitch_bot = TwitchBotSettings{"bot-tok", "2", "bot"};
  s.scene_switch_configs = {{"r1", "BRB", "Scene 2", true, 30, "Main"}};
  s.smart_home_configs = {{"r2", "Lights", "s", "g", false, 10, "back"}};
  s.smart_home_chaos_mode = true;
  s.scene_switch_chaos_mode = true;
  s.focus_mode_hotkey = "Control+Alt+G";
  return s;
}
// Each switch is the opposite of its default, so a field lost in the round trip would come back
// different. 255 is the largest value the 8-bit volume can hold.
AppSettings sample_app_settings() {
  return {false, false, false, false, true, true, "F9", 255, "mic", "desktop", "custom", 2560, 1440};
}
// In the leaderboard sample, 4294967295 is the largest 32-bit unsigned count, so a reader going
// through a signed 32-bit type would fail.
CORVANE_ROUND_TRIP(PersistedSettings, sample_settings())
CORVANE_ROUND_TRIP(AppSettings, sample_app_settings())
CORVANE_ROUND_TRIP(ObsConfigData, ObsConfigData{"h", 1, "p"})
CORVANE_ROUND_TRIP(LeaderboardData, LeaderboardData{{{"amy", 3}}, {{"bob", 4294967295u}}})

namespace {
namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so the line and column numbers in the expected errors
// hold and the text can be compared exactly.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class SettingsFile : public corvane::testing::TempHome {
 protected:
  fs::path file() const { return app_data_file("settings.json"); }
};

// A missing file means an empty hotkey, whereas a file that exists without the key means
// Control+Alt+F. Code that treats the two alike would break one of these checks.
TEST_F(SettingsFile, MissingFileAndEmptyObjectDifferOnlyInTheHotkey) {
  auto missing = load_settings();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, default_settings());
  EXPECT_EQ(missing->focus_mode_hotkey, "");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(get_saved_settings().value()["obs"], nullptr);

  put(file(), "{}\n  ");
  auto empty = load_settings();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->focus_mode_hotkey, "Control+Alt+F");
  EXPECT_TRUE(empty->scene_switch_configs.empty());
}

// A wrong value is reported at its last character: 70000 fills columns 27 to 31. A missing field
// is reported where its object closes, here the brace at column 81.
TEST_F(SettingsFile, UnreadableFilesFailLoadsAndChangesLeaveThemAlone) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"obs":{"host":"h","port":70000,"auto_connect":true}})",
       "Failed to parse settings: invalid value: integer `70000`, expected u16 at line 1 column 31"},
      {R"({"scene_switch_configs":[{"reward_id":"r","reward_title":"t","target_scene":null}]})",
       "Failed to parse settings: missing field `auto_fulfill` at line 1 column 81"},
      {R"({"focus_mode_hotkey":null})", "Failed to parse settings: invalid type: null, expected a string at line 1 column 25"},
      {R"({"smart_home_chaos_mode":true} x)", "Failed to parse settings: trailing characters at line 1 column 32"},
  };
  for (const auto& [text, error] : rows) {
    SCOPED_TRACE(text);
    put(file(), text);
    EXPECT_EQ(load_settings().error(), error);
    // A change has to load first, so it fails with the same error and writes nothing. The getters
    // below have no way to report an error and fall back to false, an empty list or no value.
    EXPECT_EQ(set_smart_home_chaos_mode_setting(true).wait().error(), error);
    EXPECT_EQ(slurp(file()), text);
    EXPECT_FALSE(get_smart_home_chaos_mode_setting());
    EXPECT_TRUE(load_scene_switch_configs().empty());
    EXPECT_EQ(get_twitch_bot_settings(), std::nullopt);
  }
  fs::remove(file());
  // A folder in the file's place exists but cannot be read, so this gives a read error rather than
  // the defaults of a missing file.
  fs::create_directory(file());
  EXPECT_EQ(load_settings().error(), "Failed to read settings: Is a directory");
}

// The file is written from the record, so newer_key, which the record does not have, is gone
// afterwards, and missing members appear with their defaults. An absent OBS password is left out,
// while an absent twitch member is written as null.
TEST_F(SettingsFile, ChangesKeepOtherMembersAndWriteThePrettyForm) {
  put(file(), R"({"scene_switch_chaos_mode":true,"newer_key":1})");
  ASSERT_TRUE(store_obs_settings({"localhost", 4455, std::nullopt, false}).wait());
  ASSERT_TRUE(set_smart_home_chaos_mode_setting(false).wait());
  EXPECT_EQ(slurp(file()),
            "{\n  \"obs\": {\n    \"host\": \"localhost\",\n    \"port\": 4455,\n    \"auto_connect\": false\n  },\n"
            "  \"twitch\": null,\n  \"twitch_bot\": null,\n  \"scene_switch_configs\": [],\n"
            "  \"smart_home_configs\": [],\n  \"smart_home_chaos_mode\": false,\n  \"scene_switch_chaos_mode\": true,\n"
            "  \"focus_mode_hotkey\": \"Control+Alt+F\"\n}");
  EXPECT_TRUE(get_scene_switch_chaos_mode_setting());
  ASSERT_TRUE(clear_obs_settings().wait());
  EXPECT_EQ(load_settings()->obs, std::nullopt);
}

TEST_F(SettingsFile, SecretsAreProtectedAtRestAndHiddenFromThePage) {
  put(file(), R"({"twitch":{"access_token":"plain-token","user_id":"1","user_name":"s"}})");
  EXPECT_EQ(load_settings()->twitch->access_token, "plain-token");  // written by an older version
  // Storing the bot's settings rewrites the whole file, so the streamer's token, planted as plain
  // text, is protected by the same write.
  ASSERT_TRUE(store_twitch_bot_settings({"bot-token", "2", "bot"}).wait());
  ASSERT_TRUE(store_obs_settings({"h", 1, "obs-pass", true}).wait());
  const auto text = slurp(file());
  for (const char* secret : {"plain-token", "bot-token", "obs-pass"}) EXPECT_EQ(text.find(secret), std::string::npos);

  auto s = load_settings().value();
  EXPECT_EQ(s.twitch->access_token, "plain-token");
  EXPECT_EQ(s.twitch_bot->access_token, "bot-token");
  EXPECT_EQ(s.obs->password, "obs-pass");

  auto page = get_saved_settings().value();
  EXPECT_FALSE(page["twitch"].contains("access_token"));
  EXPECT_EQ(page["twitch"]["access_token_set"], true);
  EXPECT_EQ(page["twitch"]["user_name"], "s");
  EXPECT_FALSE(page["obs"].contains("password"));
  EXPECT_EQ(page["obs"]["password_set"], true);
  // The closing quote matters: it finds a key or a value ending in "token", such as plain-token,
  // but not the access_token_set key that is meant to be there.
  EXPECT_EQ(page.dump().find("token\""), std::string::npos);

  // A protected value that was altered counts as absent, never as text.
  auto doc = nlohmann::json::parse(text);
  std::string token = doc["twitch"]["access_token"];
  // Swaps one character near the end for one that is sure to differ: A becomes B, and anything
  // else becomes A.
  token[token.size() - 2] = token[token.size() - 2] == 'A' ? 'B' : 'A';
  doc["twitch"]["access_token"] = token;
  put(file(), doc.dump());
  auto after = load_settings().value();
  // The whole twitch member is dropped, not just its token, while the bot's token beside it still
  // decrypts.
  EXPECT_EQ(after.twitch, std::nullopt);
  EXPECT_EQ(after.twitch_bot->access_token, "bot-token");
}

TEST_F(SettingsFile, SecretsThatDoNotDecryptAreWrittenBackAsStored) {
  ASSERT_TRUE(store_twitch_settings({"tok", "1", "streamer"}).wait());
  ASSERT_TRUE(store_obs_settings({"h", 1, "obs-pass", true}).wait());
  const auto stored = nlohmann::json::parse(slurp(file()));

  // A key file that cannot be read for a moment: nothing decrypts, a change
  // of another member keeps every secret as it was.
  const auto key = app_data_file("secret.key");
  // Moving the key file aside leaves the stored text intact but undecryptable. The record in
  // memory then has no twitch member, so a plain write of that record would erase the sign-in.
  fs::rename(key, app_data_file("secret.key.away"));
  EXPECT_EQ(load_settings()->twitch, std::nullopt);
  ASSERT_TRUE(set_smart_home_chaos_mode_setting(true).wait());
  ASSERT_TRUE(store_obs_settings({"h", 1, std::nullopt, false}).wait());  // same address: the password stays
  auto written = nlohmann::json::parse(slurp(file()));
  // Compared with the JSON saved before the key went missing, so the protected text itself must be
  // unchanged, not encrypted anew.
  EXPECT_EQ(written["twitch"], stored["twitch"]);
  EXPECT_EQ(written["obs"]["password"], stored["obs"]["password"]);
  EXPECT_EQ(written["smart_home_chaos_mode"], true);
  fs::rename(app_data_file("secret.key.away"), key);
  EXPECT_EQ(load_settings()->twitch->access_token, "tok");
  EXPECT_EQ(load_settings()->obs->password, "obs-pass");

  // An altered token: kept byte for byte until a sign-in replaces it or a sign-out drops it.
  auto doc = written;
  std::string token = doc["twitch"]["access_token"];
  token[token.size() - 2] = token[token.size() - 2] == 'A' ? 'B' : 'A';
  doc["twitch"]["access_token"] = token;
  put(file(), doc.dump());
  ASSERT_TRUE(store_twitch_bot_settings({"bot-token", "2", "bot"}).wait());
  ASSERT_TRUE(store_obs_settings({"other", 1, std::nullopt, true}).wait());  // another address: not its password
  written = nlohmann::json::parse(slurp(file()));
  // The user name stays along with the undecryptable token, so the stored member is carried over
  // as a whole.
  EXPECT_EQ(written["twitch"]["access_token"], token);
  EXPECT_EQ(written["twitch"]["user_name"], "streamer");
  EXPECT_FALSE(written["obs"].contains("password"));
  EXPECT_EQ(load_settings()->twitch_bot->access_token, "bot-token");
  ASSERT_TRUE(clear_twitch_settings().wait());
  EXPECT_EQ(nlohmann::json::parse(slurp(file()))["twitch"], nullptr);

  // Puts the altered token back, since the sign-out above removed it, so that a new sign-in can be
  // tried over it.
  put(file(), doc.dump());
  ASSERT_TRUE(store_twitch_settings({"new-tok", "1", "streamer"}).wait());
  EXPECT_EQ(load_settings()->twitch->access_token, "new-tok");
}

// Four threads add five entries each under distinct ids, 30 to 34 for the last thread. If two
// changes loaded the same file before either wrote, the later write would drop the other's entry
// and the count would fall below 20.
TEST_F(SettingsFile, ConcurrentChangesAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(update_settings([&](PersistedSettings& s) {
          s.scene_switch_configs.push_back({std::to_string(t * 10 + i), "t", std::nullopt, false, std::nullopt, std::nullopt});
        }).wait());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_scene_switch_configs().size(), 20u);
}

// With no data folder, loads and changes report the same error, and the getter without an error
// result answers false.
TEST_F(SettingsFile, NoDataFolder) {
  use_folders(home, std::nullopt);
  EXPECT_EQ(load_settings().error(), "Could not find data directory");
  EXPECT_EQ(set_scene_switch_chaos_mode_setting(true).wait().error(), "Could not find data directory");
  EXPECT_FALSE(get_scene_switch_chaos_mode_setting());
}

using SmallFiles = corvane::testing::TempHome;

TEST_F(SmallFiles, ObsConfig) {
  EXPECT_EQ(get_saved_obs_config(), (ObsConfigData{"localhost", 4455, std::nullopt}));
  put(home_file("obs_config.json"), R"({"host":"pc","port":4444,"auto_connect":true})");
  EXPECT_EQ(get_saved_obs_config(), (ObsConfigData{"pc", 4444, std::nullopt}));
  // Without a port the file does not decode, and the result is the default record as a whole: the
  // host "pc" is not kept. The unknown auto_connect key above did no harm.
  put(home_file("obs_config.json"), R"({"host":"pc"})");
  EXPECT_EQ(get_saved_obs_config(), ObsConfigData{});

  ASSERT_TRUE(save_obs_config({"pc", 4455, std::nullopt}).wait());
  // An absent password is written as null here, whereas settings.json leaves the key out.
  EXPECT_EQ(slurp(home_file("obs_config.json")), "{\n  \"host\": \"pc\",\n  \"port\": 4455,\n  \"password\": null\n}");
  EXPECT_TRUE(fs::exists(home_file("obs_config.json.bad")));  // the unreadable one was kept
  ASSERT_TRUE(save_obs_config({"pc", 4455, "secret"}).wait());
  EXPECT_EQ(slurp(home_file("obs_config.json")).find("secret"), std::string::npos);
  EXPECT_EQ(get_saved_obs_config().password, "secret");
  ASSERT_TRUE(remove_obs_config().wait());
  // Removing a file that is already gone counts as success.
  ASSERT_TRUE(remove_obs_config().wait());
  EXPECT_EQ(get_saved_obs_config(), ObsConfigData{});
}

// Losses may be missing and read as empty, but wins may not: without them the whole board reads as
// empty. The next save first sets the unreadable file aside under .bad, byte for byte.
TEST_F(SmallFiles, Leaderboard) {
  put(home_file("leaderboard.json"), R"({"wins":{"amy":2}})");
  EXPECT_EQ(load_leaderboard(), (LeaderboardData{{{"amy", 2}}, {}}));
  put(home_file("leaderboard.json"), R"({"losses":{"amy":2}})");
  EXPECT_EQ(load_leaderboard(), LeaderboardData{});
  ASSERT_TRUE(save_leaderboard({{{"bob", 1}}, {}}).wait());
  EXPECT_EQ(slurp(home_file("leaderboard.json.bad")), R"({"losses":{"amy":2}})");
  EXPECT_EQ(load_leaderboard().wins.at("bob"), 1u);
}

TEST_F(SmallFiles, Timers) {
  EXPECT_EQ(load_timers().value(), nlohmann::json::array());
  // Loading must not create the folder; the first save does that.
  EXPECT_FALSE(fs::exists(data / "corvane"));

  // Kept as sent, fields the rules do not read included.
  ASSERT_TRUE(save_timers(nlohmann::json::parse(R"([{"type":"timer","name":"T","duration":0,"y":1.5}])")).wait());
  // Timers are kept as plain JSON, not as a record, so the keys come out in alphabetical order
  // rather than in the order sent.
  EXPECT_EQ(slurp(app_data_file("timers.json")),
            "[\n  {\n    \"duration\": 0,\n    \"name\": \"T\",\n    \"type\": \"timer\",\n    \"y\": 1.5\n  }\n]");
  EXPECT_EQ(load_timers().value().dump(), R"([{"duration":0,"name":"T","type":"timer","y":1.5}])");
  // A null list is refused and the one timer saved before is still there.
  EXPECT_FALSE(save_timers(nullptr).wait());
  EXPECT_EQ(load_timers().value().size(), 1u);

  // An empty file is a parse error, unlike a missing file, which reads as an empty list.
  put(app_data_file("timers.json"), "");
  EXPECT_EQ(load_timers().error(), "Failed to parse timers: EOF while parsing a value at line 1 column 0");
  use_folders(home, std::nullopt);
  EXPECT_EQ(load_timers().error(), "Could not find data directory");
}

}  // namespace
}  // namespace corvane::settings
