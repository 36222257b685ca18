// The JSON forms of the Hue records: the services' replies and the saved
// credentials, the bodies sent to the bridge and the command replies.
#include <gtest/gtest.h>

#include "hue/records.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::hue {

// Pins down how the Hue records are read from and written to JSON. The round-trip rows pair each
// record type with a sample value, while the tests below cover what a round trip cannot show:
// replies in other shapes, exact error texts and the exact output. read_text takes raw text and
// can report a position, read_value takes JSON that is already parsed, and write_compact gives the
// text to compare.
CORVANE_ROUND_TRIP(DiscoveryResult, DiscoveryResult{"001788fffe", "192.168.1.20"})
CORVANE_ROUND_TRIP(LinkSuccess, LinkSuccess{"user-1"})
CORVANE_ROUND_TRIP(LinkError, LinkError{101, "link button not pressed"})
CORVANE_ROUND_TRIP(LinkResponse, LinkResponse{LinkErrorElement{{-3, "other"}}})
CORVANE_ROUND_TRIP(LinkRequest, LinkRequest{"vessrin_pro#app"})
CORVANE_ROUND_TRIP(SavedHueConfig, SavedHueConfig{"10.0.0.7", "key"})
CORVANE_ROUND_TRIP(HueOnBody, HueOnBody{true})
CORVANE_ROUND_TRIP(HueBrightnessBody, HueBrightnessBody{254, false})
CORVANE_ROUND_TRIP(HueColorBody, HueColorBody{65535, 254, false})
CORVANE_ROUND_TRIP(HueSceneBody, HueSceneBody{"abc"})
CORVANE_ROUND_TRIP(HueBridge, HueBridge{"b1", "10.0.0.7", "Philips Hue (10.0.0.7)"})
CORVANE_ROUND_TRIP(HueStatus, HueStatus{true, "10.0.0.7", 3, 2})
CORVANE_ROUND_TRIP(HueLight, HueLight{"1", "Desk", true, 100, 46920, 254, true, "Extended color light"})
CORVANE_ROUND_TRIP(HueRoom, HueRoom{"2", "Studio", {"1", "3"}, true, 40})
CORVANE_ROUND_TRIP(HueScene, HueScene{"s1", "Relax", "2"})

namespace {

// One element of the bridge's pairing reply.
TEST(HueLinkResponse, VariantsAreToldApartByTheirKey) {
  // The element also carries an "address" key that the record does not have; unknown keys are
  // skipped.
  auto refused = records::read_text<LinkResponse>(R"({"error":{"type":101,"address":"","description":"link button not pressed"}})");
  ASSERT_TRUE(refused) << refused.error();
  // Checked first because std::get throws if the other alternative is held.
  ASSERT_TRUE(std::holds_alternative<LinkErrorElement>(*refused));
  EXPECT_EQ(std::get<LinkErrorElement>(*refused).error.type, 101);

  // With both keys present the success wins, even though the error comes first in the text.
  auto both = records::read_text<LinkResponse>(R"({"error":{"type":1,"description":"x"},"success":{"username":"u"}})");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, LinkResponse{LinkSuccessElement{{"u"}}});
  // A record may also be written as an array of its fields in order, so ["u"] fills the user name.
  EXPECT_EQ(*records::read_text<LinkResponse>(R"({"success":["u"]})"), LinkResponse{LinkSuccessElement{{"u"}}});

  // Near misses: a missing description, a type given as text, an array in place of the element,
  // and an object with neither key. The third shows that the array form counts for the record
  // inside, not for the element around it.
  for (const char* text : {R"({"error":{"type":101}})", R"({"error":{"type":"101","description":"x"}})",
                           R"([{"username":"u"}])", R"({})"}) {
    auto r = records::read_value<LinkResponse>(nlohmann::json::parse(text));
    ASSERT_FALSE(r) << text;
    // One message serves all four, so it does not tell which variant came closest.
    EXPECT_EQ(r.error(), "data did not match any variant of untagged enum LinkResponse") << text;
  }
}

TEST(HueRecords, RequiredKeysAndSequenceForms) {
  // The errors are held as strings of their own, because each result they come from is a
  // temporary, gone before the loop runs. In the first row the extra port is accepted and the
  // second element lacks its address: column 63 is that element's closing brace, where the key is
  // known to be missing.
  const std::pair<std::string, const char*> rows[] = {
      {records::read_text<std::vector<DiscoveryResult>>(R"([{"id":"b","internalipaddress":"1.2.3.4","port":443},{"id":"c"}])")
           .error(),
       "missing field `internalipaddress` at line 1 column 63"},
      {records::read_value<LinkError>(nlohmann::json::array({101})).error(),
       "invalid length 1, expected struct LinkError with 2 elements"},
      {records::read_value<SavedHueConfig>(nlohmann::json::array({"1.2.3.4"})).error(),
       "invalid length 1, expected struct SavedHueConfig with 2 elements"},
      {records::read_value<DiscoveryResult>(nlohmann::json("b")).error(),
       "invalid type: string \"b\", expected struct DiscoveryResult"},
  };
  for (const auto& [error, expected] : rows) EXPECT_EQ(error, expected);
  // An array with all its fields is accepted, where the shorter ones above were refused.
  EXPECT_EQ(records::read_value<LinkSuccess>(nlohmann::json::array({"u"}))->username, "u");
}

// Replies write every key, none as null.
TEST(HueRecords, RepliesWriteNoneAsNull) {
  // Comparing text, not parsed JSON, fixes the order of the keys as well.
  EXPECT_EQ(records::write_compact(HueStatus{false, std::nullopt, 0, 0}),
            R"({"connected":false,"bridge_ip":null,"lights_count":0,"rooms_count":0})");
  // A brightness of 0 stays a number; only the absent hue and saturation become null.
  EXPECT_EQ(records::write_compact(HueLight{"1", "Plug", false, 0, std::nullopt, std::nullopt, true, "On/Off plug-in unit"}),
            R"({"id":"1","name":"Plug","on":false,"brightness":0,"hue":null,"saturation":null,"reachable":true,)"
            R"("light_type":"On/Off plug-in unit"})");
  EXPECT_EQ(records::write_compact(HueColorBody{100, 200, true}), R"({"hue":100,"sat":200,"on":true})");
}

}  // namespace
}  // namespace corvane::hue
