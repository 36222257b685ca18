// The member records of settings.json and the voice-command and history
// records, beyond what the file tests cover.
#include <gtest/gtest.h>

#include "commands/database/database.hpp"
#include "commands/settings/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::settings {

// Checks how the member records of the settings, voice-command and history stores turn into JSON
// and back. The round trips use a value in every optional field, so a field dropped on the way
// shows up as a difference. The tests after them cover what full values cannot: records given as
// arrays, the wording of decoding errors, and absent optionals. These samples are built by
// position, so a change in a record's field order has to be followed here.
CORVANE_ROUND_TRIP(OBSSettings, OBSSettings{"10.0.0.2", 4456, "pw", true})
CORVANE_ROUND_TRIP(TwitchSettings, TwitchSettings{"tok", "1", "streamer"})
CORVANE_ROUND_TRIP(TwitchBotSettings, TwitchBotSettings{"bot-tok", "2", "bot"})
CORVANE_ROUND_TRIP(SceneSwitchConfigPersisted, SceneSwitchConfigPersisted{"r1", "BRB", "Scene 2", true, 30, "Main"})
CORVANE_ROUND_TRIP(SmartHomeConfigPersisted, SmartHomeConfigPersisted{"r2", "Lights", "s", "g", true, 10, "back"})
CORVANE_ROUND_TRIP(VoiceCommandEntry, database::VoiceCommandEntry{"v1", {"go live", "start"}, "obs", "{\"a\":1}", true})
CORVANE_ROUND_TRIP(ActionHistoryEntry, database::ActionHistoryEntry{-3, "hue", "Lights", "voice", "9", "amy", "failed",
                                                                    "bridge offline", "2026-12-15T08:00:00Z"})

namespace {
using nlohmann::json;

using records::testing::value_error;

// A record may also come as an array holding its fields in declaration order. A null in it still
// takes up a place: the scene-switch row has five elements, two of them null, and fails because
// six are needed.
TEST(SettingsRecords, ArrayFormsAndErrorNames) {
  // Only the smart-home record may end after auto_fulfill.
  auto lights = records::read_value<SmartHomeConfigPersisted>(json::array({"r", "t", nullptr, "g", true}));
  // Five elements fill the fields up to auto_fulfill and the two after it stay empty. One element
  // fewer is refused below with "invalid length 4".
  ASSERT_TRUE(lights) << lights.error();
  EXPECT_EQ(*lights, (SmartHomeConfigPersisted{"r", "t", std::nullopt, "g", true, std::nullopt, std::nullopt}));

  // The values here are already parsed, so the errors carry no line or column. The struct named in
  // an error can differ from the C++ type: VoiceCommandEntry reports itself as VoiceCommand. Its
  // action_config has to be a string that holds JSON; an object in its place is refused as a map.
  const std::pair<std::string, const char*> rows[] = {
      {value_error<SceneSwitchConfigPersisted>(json::array({"r", "t", nullptr, true, nullptr})),
       "invalid length 5, expected struct SceneSwitchConfigPersisted with 6 elements"},
      {value_error<SmartHomeConfigPersisted>(json::array({"r", "t", nullptr, nullptr})),
       "invalid length 4, expected struct SmartHomeConfigPersisted with 7 elements"},
      {value_error<TwitchBotSettings>(json("x")), "invalid type: string \"x\", expected struct TwitchBotSettings"},
      {value_error<TwitchSettings>(json::array({"tok", "1"})), "invalid length 2, expected struct TwitchSettings with 3 elements"},
      {value_error<PersistedSettings>({{"scene_switch_configs", nullptr}}), "invalid type: null, expected a sequence"},
      {value_error<OBSSettings>({{"host", "h"}, {"port", 1}}), "missing field `auto_connect`"},
      {value_error<database::VoiceCommandEntry>(
           {{"id", "1"}, {"trigger_phrases", {"go"}}, {"action_type", "obs"}, {"action_config", {{"a", 1}}}, {"enabled", true}}),
       "invalid type: map, expected a string"},
      {value_error<database::VoiceCommandEntry>(json(1)), "invalid type: integer `1`, expected struct VoiceCommand"},
  };
  for (const auto& [error, expected] : rows) EXPECT_EQ(error, expected);
}

// Optional keys of these records are written as null, never left out.
TEST(SettingsRecords, NoneIsWrittenAsNull) {
  // Comparing the whole text pins the key order as well as the nulls, which a comparison of parsed
  // values would let pass.
  EXPECT_EQ(records::write_compact(SceneSwitchConfigPersisted{"r", "t", std::nullopt, false, std::nullopt, std::nullopt}),
            R"({"reward_id":"r","reward_title":"t","target_scene":null,"auto_fulfill":false,"duration_seconds":null,)"
            R"("return_scene":null})");
  EXPECT_EQ(records::write_compact(database::ActionHistoryEntry{1, "obs", "Scene switch to BRB", "voice", std::nullopt,
                                                                std::nullopt, "completed", std::nullopt,
                                                                "2024-01-15T12:34:00Z"}),
            R"({"id":1,"action_type":"obs","action_name":"Scene switch to BRB","triggered_by":"voice","user_id":null,)"
            R"("user_name":null,"status":"completed","error_message":null,"created_at":"2024-01-15T12:34:00Z"})");
}

}  // namespace
}  // namespace corvane::settings
