// The JSON forms of the mouse-tracker settings and the saved transform.
#include "commands/mouse_tracker/records.hpp"

#include <gtest/gtest.h>

#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::mouse_tracker;
using corvane::records::read_text;
using corvane::records::read_value;
using corvane::records::write_compact;
using nlohmann::json;

// Each of the nine values differs from its default (3.5 against 2.0, 48 against 24), so a field
// lost on the round trip and filled from the defaults would show.
MouseTrackerSettings sample_settings() {
  return MouseTrackerSettings{3.5f, false, 0.3f, false, 48, "#fff", 12, 2560, 1440};
}

TEST(MouseTrackerRecords, SettingsReading) {
  const json base = corvane::records::write_value(default_mouse_tracker_settings());
  struct Row {
    json change;                       // merged into the defaults
    std::vector<const char*> removed;  // then these keys taken out
    std::string error;                 // "" when it reads
  };
  // With two keys gone, the error names the one declared first: zoom_level, not screen_height. A
  // float field takes the integer 2, while a u32 field refuses 24.0 even though it is whole.
  const Row rows[] = {
      {json::object(), {"border_radius"}, "missing field `border_radius`"},
      {json::object(), {"screen_height", "zoom_level"}, "missing field `zoom_level`"},
      {{{"zoom_level", 2}}, {}, ""},
      {{{"cursor_size", 24.0}}, {}, "invalid type: floating point `24.0`, expected u32"},
      {{{"cursor_size", -1}}, {}, "invalid value: integer `-1`, expected u32"},
      {{{"follow_speed", "fast"}}, {}, R"(invalid type: string "fast", expected f32)"},
  };
  for (const auto& row : rows) {
    json value = base;
    value.update(row.change);
    for (const char* key : row.removed) value.erase(key);
    auto read = read_value<MouseTrackerSettings>(value);
    EXPECT_EQ(read ? "" : read.error(), row.error) << value.dump();
    // For the text form just success or failure is compared, because its errors can also carry a
    // line and column, as the next test shows.
    EXPECT_EQ(read_text<MouseTrackerSettings>(value.dump()).has_value(), row.error.empty());
  }
  // An array is read by position in declaration order and must have all nine elements; with eight
  // there is no filling in from the defaults.
  EXPECT_EQ(read_value<MouseTrackerSettings>(json::parse(R"([2,true,0.15,true,24,"#8b5cf6",0,1920,1080])")).value(),
            default_mouse_tracker_settings());
  EXPECT_EQ(read_value<MouseTrackerSettings>(json::parse(R"([2,true,0.15,true,24,"#8b5cf6",0,1920])")).error(),
            "invalid length 8, expected struct MouseTrackerSettings with 9 elements");
  EXPECT_EQ(write_compact(default_mouse_tracker_settings()),
            R"({"zoom_level":2.0,"smooth_follow":true,"follow_speed":0.15,"show_cursor":true,"cursor_size":24,)"
            R"("cursor_color":"#8b5cf6","border_radius":0,"screen_width":1920,"screen_height":1080})");
}

// The transform is held as plain JSON, so a member the tracker does not know, such as futureKey,
// survives reading and writing.
TEST(MouseTrackerRecords, OriginalTransformKeptAsGiven) {
  const char* text =
      R"({"scene_name":"Main","scene_item_id":3,"transform":{"positionX":10.5,"cropLeft":0,"futureKey":[1,{"a":null}]}})";
  const auto read = read_text<PersistedOriginal>(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->transform["futureKey"], json::parse(R"([1,{"a":null}])"));
  // The outer keys come out in declaration order, but those inside the transform are sorted by
  // name, as nlohmann::json keeps objects: positionX moves behind cropLeft and futureKey.
  EXPECT_EQ(
      write_compact(*read),
      R"({"scene_name":"Main","scene_item_id":3,"transform":{"cropLeft":0,"futureKey":[1,{"a":null}],"positionX":10.5}})");
  // Column 39 is the last digit of -1 in the first text and the closing brace in the second, where
  // the missing field is noticed.
  const std::pair<const char*, std::string> bad[] = {
      {R"({"scene_name":"Main","scene_item_id":-1,"transform":{}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 39"},
      {R"({"scene_name":"Main","scene_item_id":1})", "missing field `transform` at line 1 column 39"},
  };
  for (const auto& [t, error] : bad) EXPECT_EQ(read_text<PersistedOriginal>(t).error(), error);
}

// The second record uses the largest 64-bit unsigned id, which would not survive a trip through a
// signed integer or a double.
CORVANE_ROUND_TRIP(MouseTrackerSettings, sample_settings())
CORVANE_ROUND_TRIP(PersistedOriginal, PersistedOriginal{"Scene 2", 18446744073709551615u,
                                                        json::parse(R"({"scaleX":1.25,"bounds":{"type":"none"}})")})

}  // namespace
