// The scene-switch and smart-home reward registrations through the
// dispatcher: the fill from settings.json after a restart, replacement,
// rejected arguments and saves, and the other settings members kept.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/settings/settings.hpp"
#include "commands/twitch/reward_configs.hpp"
#include "invoke_helpers.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
void bind_twitch(dispatch::Bindings&);
}

namespace corvane::twitch {
namespace {

using nlohmann::json;

// The registrations live both in memory and in settings.json under a temporary home. Calling
// reset_reward_configs empties the memory and leaves the file, which is how these tests play a
// restart.
class RewardConfigs : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    reset_reward_configs();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_twitch(*b);
    dispatcher.emplace(corvane::testing::make_dispatcher(b));
  }
  // The lists in memory outlast the fixture, so they are emptied here or the next test would find
  // them filled.
  void TearDown() override {
    reset_reward_configs();
    TempHome::TearDown();
  }
  corvane::testing::Reply call(const std::string& name, json args = json::object()) {
    return corvane::testing::call(*dispatcher, name, std::move(args));
  }
  // Spells out the null members as well, so that the same value can be sent as an argument and
  // compared with what is listed and stored.
  static json scene(const std::string& id, json target = "Scene 2") {
    return {{"reward_id", id}, {"reward_title", "Title " + id}, {"target_scene", target},
            {"auto_fulfill", true}, {"duration_seconds", 5}, {"return_scene", nullptr}};
  }
  // The nulls are written out because a registration sent without these optional members is listed
  // and stored with them as null.
  static json home(const std::string& id) {
    return {{"reward_id", id},      {"reward_title", "Lights " + id}, {"hue_scene_id", "abc"},
            {"hue_group_id", nullptr}, {"auto_fulfill", false},       {"duration_seconds", nullptr},
            {"return_scene_id", nullptr}};
  }
  std::filesystem::path settings_path() const { return app_data_file("settings.json"); }
  json stored() const { return json::parse(slurp(settings_path())); }
  std::optional<dispatch::Dispatcher> dispatcher;
};

// Registering must load the stored list before it changes it. Here the file holds a and b and the
// memory is empty; registering a again gives b, then the new a. Without the load the file would be
// written back with a alone and b would be lost.
TEST_F(RewardConfigs, RegisterAfterRestartKeepsStoredAndMovesReRegisteredLast) {
  ASSERT_TRUE(call("register_scene_switch_reward", {{"config", scene("a")}}).ok);
  ASSERT_TRUE(call("register_scene_switch_reward", {{"config", scene("b")}}).ok);
  reset_reward_configs();  // a restart: nothing has listed the configurations yet
  auto again = scene("a", nullptr);
  auto r = call("register_scene_switch_reward", {{"config", again}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, true);
  EXPECT_EQ(call("get_scene_switch_configs").value, json::array({scene("b"), again}));
  EXPECT_EQ(stored()["scene_switch_configs"], json::array({scene("b"), again}));

  // A restart again: get fills from the file.
  reset_reward_configs();
  EXPECT_EQ(call("get_scene_switch_configs").value, json::array({scene("b"), again}));
}

// Both lists and the chaos mode share one file, so saving one of them must carry the others over
// unchanged.
TEST_F(RewardConfigs, SmartHomeListAndOtherMembersSurvive) {
  ASSERT_TRUE(settings::set_scene_switch_chaos_mode_setting(true).wait());
  ASSERT_TRUE(call("register_scene_switch_reward", {{"config", scene("s")}}).ok);
  // The two optional members are left out, and the result must equal home("h"), where they are
  // null.
  auto partial = home("h");
  partial.erase("hue_group_id");
  partial.erase("return_scene_id");
  ASSERT_TRUE(call("register_smart_home_reward", {{"config", partial}}).ok);
  EXPECT_EQ(call("get_smart_home_configs").value, json::array({home("h")}));
  auto file = stored();
  EXPECT_EQ(file["smart_home_configs"], json::array({home("h")}));
  EXPECT_EQ(file["scene_switch_configs"], json::array({scene("s")}));
  EXPECT_EQ(file["scene_switch_chaos_mode"], true);
}

// A rejected configuration must leave no trace, so the file is compared as raw text and both lists
// are read again at the end.
TEST_F(RewardConfigs, UndecodableConfigIsRejectedAndNothingWritten) {
  ASSERT_TRUE(call("register_scene_switch_reward", {{"config", scene("keep")}}).ok);
  const std::string before = slurp(settings_path());
  struct Case {
    const char* what;
    json config;
    const char* text;  // part of the rejection
  };
  auto without_title = scene("x");
  without_title.erase("reward_title");
  auto without_fulfil = home("x");
  without_fulfil.erase("auto_fulfill");
  // Takes the configuration by value, so each case changes a copy of its own.
  auto with = [](json c, json d) {
    c["duration_seconds"] = d;
    return c;
  };
  // The duration has to fit an unsigned 32-bit number: 4294967296 is one above the largest,
  // 4294967295. A duration of -1 or 1.5 is refused and not rounded or wrapped.
  const Case cases[] = {
      {"missing title", without_title, "missing field `reward_title`"},
      {"missing auto_fulfill", without_fulfil, "missing field `auto_fulfill`"},
      {"negative", with(scene("x"), -1), "config"},
      {"fraction", with(scene("x"), 1.5), "config"},
      {"too large", with(scene("x"), 4294967296LL), "config"},
      {"not an object", json::array({1}), "config"},
  };
  for (const auto& c : cases) {
    // The member hue_scene_id tells the two kinds apart. For the array case contains is simply
    // false, so it goes to the scene command.
    const char* command = c.config.contains("hue_scene_id") ? "register_smart_home_reward" : "register_scene_switch_reward";
    auto r = call(command, {{"config", c.config}});
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.value.dump().find(c.text), std::string::npos) << c.what << ": " << r.value;
    // The rejection must also name the command, so the caller can tell which call had the bad
    // argument.
    EXPECT_NE(r.value.dump().find(command), std::string::npos) << c.what << ": " << r.value;
  }
  EXPECT_EQ(slurp(settings_path()), before);
  EXPECT_EQ(call("get_scene_switch_configs").value, json::array({scene("keep")}));
  EXPECT_EQ(call("get_smart_home_configs").value, json::array());
}

// The list in memory changes only if the save succeeds; otherwise it would show a registration
// that is missing after the next restart.
TEST_F(RewardConfigs, FailedSaveRejectsAndLeavesListAndFile) {
  ASSERT_TRUE(call("register_scene_switch_reward", {{"config", scene("a")}}).ok);
  // An unreadable settings.json is never written over.
  std::ofstream(settings_path()) << "{ not json";
  // The temporary stream above is closed at the end of its statement, so the broken text is on
  // disk before this call reads it.
  auto r = call("register_scene_switch_reward", {{"config", scene("b")}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("Failed to parse settings"), std::string::npos) << r.value;
  EXPECT_EQ(slurp(settings_path()), "{ not json");
  // Still answered from memory, as the file can no longer be parsed.
  EXPECT_EQ(call("get_scene_switch_configs").value, json::array({scene("a")}));

  // No data folder at all.
  use_folders(TempHome::home, std::nullopt);
  // Emptied so that the next calls have to look for the file. Registering then reports the missing
  // folder, while listing gives an empty list and no error.
  reset_reward_configs();
  auto none = call("register_smart_home_reward", {{"config", home("h")}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "Could not find data directory");
  EXPECT_EQ(call("get_smart_home_configs").value, json::array());
}

// Looking up and removing load the file first, just as registering does.
TEST_F(RewardConfigs, LookupAndRemoveFollowTheFile) {
  ASSERT_TRUE(call("register_smart_home_reward", {{"config", home("h1")}}).ok);
  ASSERT_TRUE(call("register_smart_home_reward", {{"config", home("h2")}}).ok);
  reset_reward_configs();
  ASSERT_TRUE(find_smart_home_config("h2"));
  // Ids are compared exactly, upper and lower case included.
  EXPECT_FALSE(find_smart_home_config("H2"));
  // The removal is waited for because the file is read straight after it.
  ASSERT_TRUE(remove_smart_home_config("h1").wait());
  EXPECT_EQ(stored()["smart_home_configs"], json::array({home("h2")}));
  EXPECT_EQ(call("get_smart_home_configs").value, json::array({home("h2")}));
}

}  // namespace
}  // namespace corvane::twitch
