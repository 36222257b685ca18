// Listings, control commands and the light functions of other features,
// against the fake bridge.
#include <functional>

#include "hue/config.hpp"
#include "hue_test_support.hpp"

namespace corvane::hue::testing {
namespace {

using nlohmann::json;

// Runs the listings, the control commands and the light functions against a fake bridge, checking
// both what each call returns and which requests the bridge recorded. Calls that take the AppState
// use the pairing held in it; the light functions take no state and work from the saved
// credentials file. Tests of the first kind therefore start with pair(), tests of the second with
// save_hue_config and a user known to the bridge. Recorded requests pile up until clear_requests,
// and pair() itself adds none, so the exact counts after it belong to the call under test.
TEST_F(HueTest, ListingsBeforePairing) {
  EXPECT_EQ(run(hue_get_lights(*state_)).error(), "Not connected to any bridge");
  // An address without a key is a half-made pairing: the next listing gets past the address check
  // and stops at the missing key.
  ASSERT_TRUE(state_->hue_state.with([&](HueState& s) { s.bridge_ip = bridge_.address(); }));
  EXPECT_EQ(run(hue_get_rooms(*state_)).error(), "Not authenticated with bridge");
  EXPECT_TRUE(bridge_.requests().empty());
}

TEST_F(HueTest, ListingShapesAndOrder) {
  pair();
  // The ids are chosen so that text order ("10", "3", "7") differs from the order expected below,
  // 7 before 10. Group 3 has no lights and must be left out, so three groups give two rooms.
  bridge_.set_groups({{"7", {{"name", "Den"}, {"lights", {"2"}}, {"action", {{"on", false}, {"bri", 127}}}}},
                      {"10", {{"name", "Hall"}, {"lights", {"1", "10"}}, {"action", {{"on", true}}}}},
                      {"3", {{"name", "Empty"}, {"lights", json::array()}}}});
  auto lights = run(hue_get_lights(*state_));
  ASSERT_TRUE(lights) << lights.error();
  ASSERT_EQ(lights->size(), 3u);
  EXPECT_EQ((*lights)[0].id, "1");
  EXPECT_EQ((*lights)[0].hue, 8418);  // the listing keeps the bridge's units
  EXPECT_EQ((*lights)[0].saturation, 140);
  EXPECT_EQ((*lights)[1].id, "2");
  EXPECT_EQ((*lights)[1].brightness, 50);
  // Ids sort by number: as text, "10" would come before "2".
  EXPECT_EQ((*lights)[2].id, "10");
  EXPECT_EQ((*lights)[2].light_type, "On/Off plug-in unit");
  EXPECT_EQ((*lights)[2].brightness, 100);
  EXPECT_FALSE((*lights)[2].reachable);

  auto rooms = run(hue_get_rooms(*state_));
  ASSERT_TRUE(rooms) << rooms.error();
  ASSERT_EQ(rooms->size(), 2u);
  EXPECT_EQ((*rooms)[0].id, "7");
  // Rooms report percent: 127 on the bridge's scale up to 254 is 50.
  EXPECT_EQ((*rooms)[0].brightness, 50);
  EXPECT_EQ((*rooms)[1].light_ids, (std::vector<std::string>{"1", "10"}));

  auto scenes = run(hue_get_scenes(*state_));
  ASSERT_TRUE(scenes) << scenes.error();
  ASSERT_EQ(scenes->size(), 2u);
  EXPECT_EQ((*scenes)[0].name, "Bright");
  EXPECT_EQ((*scenes)[1].id, "abc123");
  EXPECT_EQ((*scenes)[1].group, "1");
}

TEST_F(HueTest, ErrorInsideA200ReplyFailsTheListing) {
  pair();
  // The state still holds the key, so the calls do go out. The refusal arrives in the body of a
  // 200 reply, so the HTTP status alone cannot decide success; the bridge's own description
  // follows the prefix of the failed command.
  bridge_.revoke_user("key-1");
  EXPECT_EQ(run(hue_get_lights(*state_)).error(), "Failed to get lights: unauthorized user");
  EXPECT_EQ(run(hue_get_scenes(*state_)).error(), "Failed to get scenes: unauthorized user");
}

// One row of the table: a command and the single request it must cause. The command is a function
// rather than a finished task, so it is created only at its turn, when the state is paired and the
// request list is empty.
struct ControlCase {
  const char* name;
  std::function<Task<void>(AppState&)> command;
  std::string target;
  json body;
};

TEST_F(HueTest, EachControlCommandSendsItsBody) {
  // Hue 180 of 360 degrees is 32767.5 on the 65535 scale and is sent as 32768. Hue 720 is capped
  // at 65535 instead of wrapping round to 0. Half brightness is 128 but half saturation is 127, so
  // the two percentages do not share one conversion. Brightness 0 sends "on": false without a
  // "bri", and a scene without a group goes to group 0.
  std::vector<ControlCase> cases = {
      {"brightness", [](AppState& s) { return hue_set_brightness(s, "1", 50); }, "/api/key-1/lights/1/state",
       {{"bri", 128}, {"on", true}}},
      {"brightness 0 is off", [](AppState& s) { return hue_set_brightness(s, "1", 0); }, "/api/key-1/lights/1/state",
       {{"on", false}}},
      {"brightness above 100", [](AppState& s) { return hue_set_brightness(s, "2", 255); },
       "/api/key-1/lights/2/state", {{"bri", 254}, {"on", true}}},
      {"room brightness", [](AppState& s) { return hue_set_room_brightness(s, "1", 100); },
       "/api/key-1/groups/1/action", {{"bri", 254}, {"on", true}}},
      {"toggle light", [](AppState& s) { return hue_toggle_light(s, "2", false); }, "/api/key-1/lights/2/state",
       {{"on", false}}},
      {"toggle room", [](AppState& s) { return hue_toggle_room(s, "1", true); }, "/api/key-1/groups/1/action",
       {{"on", true}}},
      {"color", [](AppState& s) { return hue_set_color(s, "1", 180, 50); }, "/api/key-1/lights/1/state",
       {{"hue", 32768}, {"sat", 127}, {"on", true}}},
      {"color clamped", [](AppState& s) { return hue_set_color(s, "1", 720, 200); }, "/api/key-1/lights/1/state",
       {{"hue", 65535}, {"sat", 254}, {"on", true}}},
      {"scene", [](AppState& s) { return hue_activate_scene(s, "abc123", "1"); }, "/api/key-1/groups/1/action",
       {{"scene", "abc123"}}},
      {"scene without group", [](AppState& s) { return hue_activate_scene(s, "abc123", ""); },
       "/api/key-1/groups/0/action", {{"scene", "abc123"}}},
  };
  pair();
  for (const auto& c : cases) {
    // With the list emptied for each row, a count of one also shows that no command sends a lookup
    // or a second request.
    bridge_.clear_requests();
    auto done = run(c.command(*state_));
    EXPECT_TRUE(done) << c.name << ": " << done.error();
    auto requests = bridge_.requests();
    // ASSERT here, as the lines below index the first request; a failed command above is only
    // noted.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "PUT") << c.name;
    EXPECT_EQ(requests[0].target, c.target) << c.name;
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(json::parse(requests[0].body), c.body) << c.name;
  }
  // The clamped color row was the last to send light 1 a hue, replacing the 32768 of the row
  // before it.
  EXPECT_EQ(bridge_.light("1")["state"]["hue"], 65535);
  EXPECT_EQ(bridge_.light("2")["state"]["on"], true);  // the room was switched on last
}

TEST_F(HueTest, BridgeErrorsFailControlCommands) {
  pair();
  EXPECT_EQ(run(hue_set_brightness(*state_, "99", 10)).error(),
            "Failed to set brightness: resource, /lights/99/state, not available");
  EXPECT_EQ(run(hue_activate_scene(*state_, "nope", "1")).error(),
            "Failed to activate scene: invalid value, \"nope\", for parameter, scene");
  bridge_.revoke_user("key-1");
  EXPECT_EQ(run(hue_toggle_room(*state_, "1", true)).error(), "Failed to toggle room: unauthorized user");
}

TEST_F(HueTest, IdsArePercentEncoded) {
  pair();
  // Pasted in raw, this id would climb out of the lights path. With dots and slashes both encoded
  // it stays a single path segment.
  EXPECT_FALSE(run(hue_toggle_light(*state_, "../../config", true)));
  auto requests = bridge_.requests();
  // The request is still sent: odd ids are encoded, not refused beforehand.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/key-1/lights/%2E%2E%2F%2E%2E%2Fconfig/state");
}

TEST_F(HueTest, SilentBridgeIsBoundedAndItsErrorHidesTheKey) {
  const std::string key = "very-secret-key-1234";
  pair(key);
  bridge_.set_silent(true);
  auto started = std::chrono::steady_clock::now();
  auto lights = run(hue_get_lights(*state_));
  auto failed = run(hue_set_brightness(*state_, "1", 20));
  // The two calls ran one after the other, so both waits together have to fit into the 5 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  bridge_.set_silent(false);
  ASSERT_FALSE(lights);
  ASSERT_FALSE(failed);
  // Only the prefix is fixed here; what follows depends on how the transport failed.
  EXPECT_TRUE(lights.error().starts_with("Failed to get lights: ")) << lights.error();
  EXPECT_TRUE(failed.error().starts_with("Failed to set brightness: ")) << failed.error();
  // The key is part of every request path (/api/<key>/...), so an error text that quoted the URL
  // would give it away.
  for (const auto& text : {lights.error(), failed.error()}) EXPECT_EQ(text.find(key), std::string::npos) << text;

  // Nothing listening at all.
  ASSERT_TRUE(run(hue_set_credentials(*state_, "127.0.0.1:1", key)));
  // A second way to fail: the connection cannot be made at all, where above it was left without an
  // answer. This error must leave out the key too.
  auto refused = run(hue_get_scenes(*state_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find(key), std::string::npos) << refused.error();
}

TEST_F(HueTest, LightFunctionsNeedTheSavedFile) {
  pair();
  storage::drain_writes();  // the pairing's save, handed over by its worker
  // Removed only after the drain, since a save still waiting could put the file back and the calls
  // below would find credentials.
  std::filesystem::remove(config_file());
  // The state is still paired at this point, which does not help: these functions see only the
  // file.
  EXPECT_EQ(run(hue_set_light_on("1", true)).error(), "No saved Hue credentials found");
  EXPECT_EQ(run(hue_get_light_state("1")).error(), "No saved Hue credentials found");
  EXPECT_EQ(run(hue_activate_scene_saved("abc123", "1")).error(), "No saved Hue credentials found");
  EXPECT_TRUE(bridge_.requests().empty());
}

TEST_F(HueTest, LightFunctionsUseTheFileAlone) {
  bridge_.add_user("key-1");
  // wait() holds the test until the save has finished, so the calls below find the file.
  ASSERT_TRUE(save_hue_config(bridge_.address(), "key-1").wait());
  ASSERT_TRUE(run(hue_set_light_color("1", 90, 100)));
  ASSERT_TRUE(run(hue_set_light_brightness("2", 0)));
  ASSERT_TRUE(run(hue_activate_scene_saved("def456", "")));
  auto requests = bridge_.requests();
  // Three calls, three requests: none of them looks the light or scene up first.
  ASSERT_EQ(requests.size(), 3u);
  // 90 degrees is 16383.75 on the 65535 scale, rounded to 16384.
  EXPECT_EQ(json::parse(requests[0].body), json({{"hue", 16384}, {"on", true}, {"sat", 254}}));
  EXPECT_EQ(json::parse(requests[1].body), json({{"on", false}}));
  EXPECT_EQ(requests[2].target, "/api/key-1/groups/0/action");
  EXPECT_EQ(run(hue_set_light_on("99", true)).error(), "Failed to toggle light: resource, /lights/99/state, not available");
}

TEST_F(HueTest, LightStateReadsBackInTheSettersUnits) {
  bridge_.add_user("key-1");
  ASSERT_TRUE(save_hue_config(bridge_.address(), "key-1").wait());
  ASSERT_TRUE(run(hue_set_light_color("1", 180, 50)));
  ASSERT_TRUE(run(hue_set_light_brightness("1", 50)));
  // The values must survive the trip through the bridge's units: brightness 50 is stored as 128,
  // and 128 of 254 is 50.4, read back as 50; hue 180 is stored as 32768 and comes back as 180. The
  // listing, by contrast, hands out the stored hue and saturation.
  auto light = run(hue_get_light_state("1"));
  ASSERT_TRUE(light) << light.error();
  EXPECT_EQ(light->id, "1");
  EXPECT_EQ(light->name, "Desk lamp");
  EXPECT_TRUE(light->on);
  EXPECT_EQ(light->hue, 180);
  EXPECT_EQ(light->saturation, 50);
  EXPECT_EQ(light->brightness, 50);

  // An unknown light is an error, never a light that is off.
  EXPECT_EQ(run(hue_get_light_state("99")).error(), "Failed to get light state: resource, /lights/99, not available");
}

}  // namespace
}  // namespace corvane::hue::testing
