// Unit conversions, bridge addresses and the mapping of the bridge's listings.
#include <gtest/gtest.h>

#include "hue/bridge.hpp"

namespace corvane::hue {
namespace {

using nlohmann::json;

// Checks the plain functions behind the Hue commands, without a bridge or network. They turn
// percent and degrees into the bridge's integers and back, build addresses and URLs, map the
// bridge's JSON listings to sorted lists with defaults for bad values, and decide whether a change
// succeeded. Most cases are tables of inputs at and just past the limits.
TEST(HueConversions, BrightnessPercentToBridge) {
  // From 1 to 100 the expected numbers follow 1 + percent * 253 / 100, rounded: 25 gives 64.25, so
  // 64, and 99 gives 251.47, so 251.
  struct Case {
    int percent;
    std::optional<int> bri;
  };
  // 0 % is off; above 100 % stops at the bridge's 254.
  for (auto [percent, bri] : {Case{0, std::nullopt}, Case{1, 4}, Case{25, 64}, Case{50, 128}, Case{99, 251},
                              Case{100, 254}, Case{101, 254}, Case{255, 254}}) {
    auto got = percent_to_bri(static_cast<std::uint8_t>(percent));
    ASSERT_EQ(got.has_value(), bri.has_value()) << percent;
    if (bri) {
      EXPECT_EQ(*got, *bri) << percent;
    }
  }
}

TEST(HueConversions, BrightnessBridgeToPercent) {
  // The value is bri * 100 / 254, rounded, so this does not exactly undo the other direction: 1 %
  // is sent as 4, and 4 reads as 2 %. Null, negative and fractional values read as 100. 256 + 127
  // keeps only its low byte, 127, and gives 50.
  for (auto [bri, percent] : {std::pair{json(1), 0}, {json(2), 1}, {json(4), 2}, {json(127), 50}, {json(128), 50},
                              {json(254), 100}, {json(255), 100}, {json(), 100}, {json(-3), 100}, {json(12.5), 100},
                              {json(256 + 127), 50}})
    EXPECT_EQ(bri_to_percent(bri), percent) << bri.dump();
}

TEST(HueConversions, SaturationBothWays) {
  // 1 % is 2.54, rounded to 3; beyond 100 the result stays at 254.
  for (auto [percent, sat] : {std::pair{0, 0}, {1, 3}, {50, 127}, {100, 254}, {101, 254}, {200, 254}})
    EXPECT_EQ(percent_to_saturation(static_cast<std::uint8_t>(percent)), sat) << percent;
  for (auto [sat, percent] : {std::pair{0, 0}, {3, 1}, {127, 50}, {254, 100}, {255, 100}})
    EXPECT_EQ(saturation_to_percent(static_cast<std::uint8_t>(sat)), percent) << sat;
  // Saturation, unlike brightness, must survive the round trip. One percent is 2.54 steps on the
  // bridge's scale, so no two percentages share a value.
  for (int percent = 0; percent <= 100; ++percent)
    EXPECT_EQ(saturation_to_percent(percent_to_saturation(percent)), percent);
}

TEST(HueConversions, HueBothWays) {
  // One degree is 65535 / 360, about 182.04, and 180 degrees is 32767.5, which rounds up to 32768.
  // Anything past 360 stops at 65535 and does not wrap round.
  for (auto [degrees, hue] : {std::pair{0, 0}, {1, 182}, {90, 16384}, {180, 32768}, {360, 65535}, {361, 65535},
                              {720, 65535}, {65535, 65535}})
    EXPECT_EQ(degrees_to_hue(static_cast<std::uint16_t>(degrees)), hue) << degrees;
  for (auto [hue, degrees] : {std::pair{0, 0}, {182, 1}, {16384, 90}, {32768, 180}, {65535, 360}})
    EXPECT_EQ(hue_to_degrees(static_cast<std::uint16_t>(hue)), degrees) << hue;
  // With about 182 steps to a degree, rounding can never shift a whole degree.
  for (int degrees = 0; degrees <= 360; ++degrees) EXPECT_EQ(hue_to_degrees(degrees_to_hue(degrees)), degrees);
}

TEST(HueAddresses, OnlyIpLiteralsWithAnOptionalPort) {
  for (auto [address, authority] :
       {std::pair<std::string, std::string>{"192.168.1.20", "192.168.1.20"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"[fe80::1]:80", "[fe80::1]:80"},
        {"[::1]", "[::1]"},
        {"fe80::1", "[fe80::1]"}})
    EXPECT_EQ(bridge_authority(address), authority) << address;
  // Each of these could lead the URL to another host or path or leave it malformed: names, user
  // info, fragments, a zone id, ports outside 1 to 65535, and stray characters at either end.
  for (std::string address : {"", "bridge.local", "192.168.1.20/evil", "192.168.1.20:0", "192.168.1.20:65536",
                              "192.168.1.20:", "192.168.1.20:80x", "1.2.3", "user@192.168.1.20",
                              "192.168.1.20#x", "[::1]x", "fe80::1%eth0", " 192.168.1.20"})
    EXPECT_FALSE(bridge_authority(address)) << address;
}

TEST(HueAddresses, IdsStayInsideTheirPathSegment) {
  // Both the key and the id hold slashes and dots. Encoding them keeps "../../config" a single
  // segment, so it cannot climb to another resource.
  auto url = api_url({"10.0.0.2", "key/../x"}, {"lights", "../../config", "state"});
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "http://10.0.0.2/api/key%2F%2E%2E%2Fx/lights/%2E%2E%2F%2E%2E%2Fconfig/state");
  EXPECT_EQ(path_segment("a b?c#d%e"), "a%20b%3Fc%23d%25e");
  EXPECT_EQ(path_segment("Ab-9_~"), "Ab-9_~");
  EXPECT_EQ(api_url({"bridge.local", "k"}, {"lights"}).error(), kInvalidAddress);
}

TEST(HueListings, LightsMapDefaultsAndSortByNumericId) {
  // The JSON object keeps its keys in text order, where "10" comes before "2", so the mapping has
  // to sort for itself.
  json reply = {
      {"10", {{"name", "Ten"}, {"type", "Dimmable light"}, {"state", {{"on", true}, {"bri", 127}, {"reachable", true}}}}},
      {"2", {{"name", "Two"}, {"type", "Extended color light"},
             {"state", {{"on", false}, {"bri", 1}, {"hue", 70000}, {"sat", 300}, {"reachable", false}}}}},
      {"1", {{"name", 5}, {"state", "off"}}},
      {"abc", {{"name", "Letters"}}},
      {"-5", {{"name", "Negative"}, {"state", {{"on", "yes"}, {"hue", -1}, {"sat", 1.5}}}}},
  };
  auto lights = lights_from_bridge(reply);
  std::vector<std::string> order;
  for (const auto& l : lights) order.push_back(l.id);
  // Numeric ids go by value, with "-5" and "abc" ahead of 1.
  EXPECT_EQ(order, (std::vector<std::string>{"-5", "abc", "1", "2", "10"}));

  const auto& plug = lights[2];  // no usable name, state not an object
  EXPECT_EQ(plug.name, "Unknown");
  EXPECT_EQ(plug.light_type, "Unknown");
  EXPECT_FALSE(plug.on);
  EXPECT_FALSE(plug.reachable);
  EXPECT_EQ(plug.brightness, 100);
  EXPECT_FALSE(plug.hue);
  EXPECT_FALSE(plug.saturation);

  const auto& two = lights[3];
  EXPECT_EQ(two.brightness, 0);
  // Too large a number keeps its low bits and is not clamped: 70000 becomes 4464 here, and 300
  // becomes 44 for saturation.
  EXPECT_EQ(two.hue, 70000 & 0xFFFF);
  EXPECT_EQ(two.saturation, 300 & 0xFF);
  EXPECT_EQ(lights[4].brightness, 50);
  // A value of the wrong kind counts as missing: "yes" is no boolean, so the light is off, and a
  // negative hue or fractional saturation leaves the field empty.
  EXPECT_FALSE(lights[0].on);
  EXPECT_FALSE(lights[0].hue);
  EXPECT_FALSE(lights[0].saturation);
}

TEST(HueListings, RoomsNeedLightsAndSortByNumericId) {
  json reply = {
      {"12", {{"name", "Attic"}, {"lights", {"3", 4, "5"}}, {"action", {{"on", true}, {"bri", 254}}}}},
      {"3", {{"name", "Empty"}, {"lights", json::array()}}},
      {"4", {{"name", "No list"}}},
      {"2", {{"lights", {"1"}}}},
  };
  auto rooms = rooms_from_bridge(reply);
  // Rooms 3 and 4 are dropped, one for an empty list of lights and one for having none.
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0].id, "2");
  EXPECT_EQ(rooms[0].name, "Unknown");
  EXPECT_FALSE(rooms[0].on);
  EXPECT_EQ(rooms[0].brightness, 100);
  EXPECT_EQ(rooms[1].id, "12");
  // The number 4 in the list is skipped, since only strings are taken as light ids.
  EXPECT_EQ(rooms[1].light_ids, (std::vector<std::string>{"3", "5"}));
  EXPECT_TRUE(rooms[1].on);
}

TEST(HueListings, ScenesSortByNameInByteOrder) {
  json reply = {{"s1", {{"name", "b"}, {"group", "1"}}}, {"s2", {{"name", "A"}, {"group", ""}}}, {"s3", {{"name", "a"}}}};
  auto scenes = scenes_from_bridge(reply);
  ASSERT_EQ(scenes.size(), 3u);
  // Byte order puts 'A' (65) before 'a' (97), and 'a' before 'b'.
  EXPECT_EQ(scenes[0].name, "A");
  // An empty group is kept as an empty string, while a missing one, as in the next scene, gives no
  // value.
  EXPECT_EQ(scenes[0].group, "");
  EXPECT_EQ(scenes[1].name, "a");
  EXPECT_FALSE(scenes[1].group);
  EXPECT_EQ(scenes[2].id, "s1");
  EXPECT_TRUE(lights_from_bridge(json::object()).empty());
}

TEST(HueReplies, AnyErrorElementFailsAChange) {
  auto response = [](long status, std::string body) {
    http::Response r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Not Found";
    r.body = std::move(body);
    return r;
  };
  EXPECT_TRUE(check_change_reply(response(200, R"([{"success":{"/lights/1/state/on":true}}])")));
  // The bridge reports errors inside a 200 reply, so the status is not enough; one error fails the
  // change even after a success element, and its description becomes the error text.
  EXPECT_EQ(check_change_reply(response(200, R"([{"success":{"/lights/1/state/on":true}},)"
                                              R"({"error":{"type":7,"address":"/lights/1/state/bri","description":"invalid value"}}])"))
                .error(),
            "invalid value");
  EXPECT_EQ(check_change_reply(response(404, "nothing here")).error(), "bridge answered 404 Not Found");
  // A 200 whose body is not JSON confirms nothing and counts as failed.
  EXPECT_FALSE(check_change_reply(response(200, "<html>")));
}

}  // namespace
}  // namespace corvane::hue
