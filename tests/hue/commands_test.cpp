// The fifteen commands through the dispatcher, against the fake bridge.
#include "dispatch/dispatcher.hpp"
#include "hue_test_support.hpp"
#include "invoke_helpers.hpp"
#include "net/endpoints.hpp"

namespace corvane::commands {
// Calls the Hue commands by name through a real dispatcher, with a fake bridge and a fake
// discovery service behind them. The fixture registers the same state object that HueTest creates,
// so a pairing made directly by pair() is seen by the commands. Tests compare the JSON replies
// with what the fake bridge holds or has recorded.
void bind_hue(dispatch::Bindings&);
}

namespace corvane::hue::testing {
namespace {

using corvane::testing::call;
using nlohmann::json;

class HueCommandsTest : public HueTest {
 protected:
  void SetUp() override {
    // Has to run first: it creates state_, which is registered below, and sets up the private
    // folders.
    HueTest::SetUp();
    auto bindings = std::make_shared<dispatch::Bindings>();
    commands::bind_hue(*bindings);
    auto states = std::make_shared<fw::StateRegistry>();
    states->manage(state_);
    dispatcher_.emplace(corvane::testing::make_dispatcher(bindings, states));
    // Makes discovery ask the fake service, whose answer each test sets through set_bridges().
    net::set_endpoint("hue_discovery", discovery_.url());
  }
  corvane::testing::Reply invoke(const std::string& name, json args = json::object()) {
    return call(*dispatcher_, name, std::move(args));
  }

  fakes::HueDiscovery discovery_;
  std::optional<dispatch::Dispatcher> dispatcher_;
};

TEST_F(HueCommandsTest, AllFifteenAreBound) {
  EXPECT_EQ(dispatcher_->bindings().size(), 15u);
}

TEST_F(HueCommandsTest, BeforePairing) {
  auto status = invoke("get_hue_status");
  ASSERT_TRUE(status.ok);
  // Without a bridge the address is an explicit null, not a missing key.
  EXPECT_EQ(status.value, json({{"connected", false}, {"bridge_ip", nullptr}, {"lights_count", 0}, {"rooms_count", 0}}));
  auto lights = invoke("hue_get_lights");
  EXPECT_FALSE(lights.ok);
  EXPECT_EQ(lights.value, "Not connected to any bridge");
  discovery_.set_bridges(json::array());
  EXPECT_EQ(invoke("hue_discover_bridges").value, json::array());
}

TEST_F(HueCommandsTest, ArgumentsThatDoNotDecodeSendNothing) {
  // Paired first, so a refusal cannot come from a missing connection. pair() also clears the
  // recorded requests, which lets the last check show that no command reached the bridge.
  pair();
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  // 256 and -1 lie just outside a byte and 65536 just outside 16 bits. The others give a fraction
  // for an integer, a string for a boolean, and no groupId at all.
  for (const auto& c : {Case{"hue_set_brightness", {{"lightId", "1"}, {"brightness", 256}}, "brightness"},
                        Case{"hue_set_room_brightness", {{"roomId", "1"}, {"brightness", -1}}, "brightness"},
                        Case{"hue_set_brightness", {{"lightId", "1"}, {"brightness", 1.5}}, "brightness"},
                        Case{"hue_set_color", {{"lightId", "1"}, {"hueDegrees", 65536}, {"saturation", 1}}, "hueDegrees"},
                        Case{"hue_toggle_light", {{"lightId", "1"}, {"on", "true"}}, "on"},
                        Case{"hue_activate_scene", {{"sceneId", "abc123"}}, "groupId"}}) {
    auto reply = invoke(c.command, c.args);
    ASSERT_FALSE(reply.ok) << c.command;
    std::string text = reply.value.get<std::string>();
    EXPECT_NE(text.find(c.key), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
  }
  EXPECT_TRUE(bridge_.requests().empty());
}

TEST_F(HueCommandsTest, DiscoverPairListAndControl) {
  discovery_.set_bridges(json::array({{{"id", "b1"}, {"internalipaddress", bridge_.address()}}}));
  auto found = invoke("hue_discover_bridges");
  ASSERT_TRUE(found.ok) << found.value;
  // The service's internalipaddress is returned as ip, and the display name is built from that
  // address.
  EXPECT_EQ(found.value, json::array({{{"id", "b1"}, {"ip", bridge_.address()},
                                       {"name", "Philips Hue (" + bridge_.address() + ")"}}}));

  // A Hue bridge hands out a key only after its button is pressed, so this must come before
  // linking.
  bridge_.press_link_button();
  auto linked = invoke("hue_link_bridge", {{"bridgeIp", bridge_.address()}});
  ASSERT_TRUE(linked.ok) << linked.value;
  ASSERT_TRUE(linked.value.is_string());

  auto lights = invoke("hue_get_lights");
  ASSERT_TRUE(lights.ok) << lights.value;
  // Third because ids sort as numbers, which puts 10 last. A plug has no colour, so hue and
  // saturation are null, and its brightness reads as 100.
  EXPECT_EQ(lights.value[2], json({{"id", "10"}, {"name", "Plug"}, {"on", true}, {"brightness", 100}, {"hue", nullptr},
                                   {"saturation", nullptr}, {"reachable", false}, {"light_type", "On/Off plug-in unit"}}));
  EXPECT_EQ(invoke("hue_get_rooms").value[0]["light_ids"], json({"1", "2"}));
  EXPECT_EQ(invoke("hue_get_scenes").value[0], json({{"id", "def456"}, {"name", "Bright"}, {"group", "1"}}));

  auto color = invoke("hue_set_color", {{"lightId", "1"}, {"hueDegrees", 90}, {"saturation", 100}});
  ASSERT_TRUE(color.ok) << color.value;
  EXPECT_EQ(color.value, nullptr);
  // 90 of 360 degrees is 16383.75 on the bridge's scale of 65535, rounded to 16384.
  EXPECT_EQ(bridge_.light("1")["state"]["hue"], 16384);
  EXPECT_TRUE(invoke("hue_toggle_room", {{"roomId", "1"}, {"on", false}}).ok);
  EXPECT_EQ(bridge_.group("1")["action"]["on"], false);
  // The fake bridge has no such scene, and its refusal must reach the caller as a failed command.
  auto refused = invoke("hue_activate_scene", {{"sceneId", "missing"}, {"groupId", "1"}});
  EXPECT_FALSE(refused.ok);

  auto restored = invoke("hue_restore");
  // Both counts are 0 here even though lights and rooms were listed earlier in this test.
  EXPECT_EQ(restored.value, json({{"connected", true}, {"bridge_ip", bridge_.address()}, {"lights_count", 0},
                                  {"rooms_count", 0}}));
  EXPECT_EQ(invoke("hue_disconnect").value, nullptr);
  EXPECT_EQ(invoke("get_hue_status").value["connected"], false);
}

}  // namespace
}  // namespace corvane::hue::testing
