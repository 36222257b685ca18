// The chat line every platform's chat becomes, and the chat overlay's
// settings and state.
#include <gtest/gtest.h>

#include "records_testing/read_cases.hpp"
#include "commands/chat/records.hpp"
#include "records/chat_message.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::chat;
using corvane::records::testing::expect_both_cases;
namespace records = corvane::records;

// Pins down the JSON form of the chat records: which settings texts are accepted, the exact error
// for those that are not, and the exact text written back. The settings rows share this head, the
// first five of seven fields without braces, and settings_with() closes it with each row's own
// ending. The sample records at the end feed the round trips.
constexpr const char* kHead =
    R"("show_timestamps":false,"show_badges":true,"font_size":16,"max_messages":50,"overlay_theme":"light")";

// `rest` must bring its own leading comma; an empty one gives an object with just the five head
// fields.
std::string settings_with(const std::string& rest) { return std::string("{") + kHead + rest + "}"; }

// chat_settings.json and the argument of save_chat_settings read alike.
TEST(ChatRecords, SettingsReadTable) {
  // message_max_width may be absent but not null. The -1 row is spelled out in full because the
  // head already fixes max_messages at 50. Arrays are read in declaration order, so six elements
  // lack only message_max_width, while five lack the required overlay_opacity too.
  expect_both_cases<ChatSettings>({
      {settings_with(R"(,"overlay_opacity":0.5)"), ""},
      {settings_with(R"(,"overlay_opacity":0.5,"message_max_width":null)"), "invalid type: null, expected u32"},
      {settings_with(""), "missing field `overlay_opacity`"},
      {settings_with(R"(,"overlay_opacity":"0.8")"), R"(invalid type: string "0.8", expected f32)"},
      {R"({"show_timestamps":true,"show_badges":true,"font_size":14,"max_messages":-1,"overlay_theme":"dark",)"
       R"("overlay_opacity":1})",
       "invalid value: integer `-1`, expected u64"},
      // only the last element may be left off
      {R"([true,true,14,100,"dark",0.5])", ""},
      {R"([true,true,14,100,"dark"])", "invalid length 5, expected struct ChatSettings with 7 elements"},
  });
  // What is written differs from what was read: the integer 1 comes back as 1.0, and the absent
  // width as its default, 300.
  auto read = records::read_text<ChatSettings>(settings_with(R"(,"overlay_opacity":1)"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->message_max_width, 300u);
  EXPECT_EQ(records::write_compact(*read), settings_with(R"(,"overlay_opacity":1.0,"message_max_width":300)"));
}

// The settings in effect without a readable file.
TEST(ChatRecords, FallbackSettings) {
  EXPECT_EQ(records::write_pretty(default_chat_settings()),
            "{\n  \"show_timestamps\": true,\n  \"show_badges\": true,\n  \"font_size\": 14,\n"
            "  \"max_messages\": 100,\n  \"overlay_theme\": \"dark\",\n  \"overlay_opacity\": 0.0,\n"
            "  \"message_max_width\": 300\n}");
}

// The "chat-message" payload keeps declaration order.
TEST(ChatRecords, MessageKeepsDeclarationOrder) {
  // The empty badge list must be written as [], not left out.
  const records::ChatMessage line{"u-1", records::kTwitchPlatform, "Viewer", "hi", "#9146FF",
                                  "2026-12-15T08:00:00Z", {}};
  EXPECT_EQ(records::write_compact(line),
            R"({"id":"u-1","platform":"twitch","username":"Viewer","message":"hi","color":"#9146FF",)"
            R"("timestamp":"2026-12-15T08:00:00Z","badges":[]})");
}

records::ChatMessage sample_line() {
  return {"0b7e-4c1f", records::kYouTubePlatform, "Viewer", "hello", "#FF0000", "2026-12-15T08:00:00Z",
          {"moderator", "subscriber"}};
}
// Each value differs from default_chat_settings(), so a field lost on the way and filled from the
// defaults would show. 0.75 is exact in binary, so it survives the trip through text unchanged.
ChatSettings sample_settings() { return {false, false, 20, 250, "light", 0.75f, 420}; }

}  // namespace

// The last of these cases nests the other two records, covering a list of lines and a settings
// object inside another record.
CORVANE_ROUND_TRIP(ChatMessage, sample_line())
CORVANE_ROUND_TRIP(ChatSettings, sample_settings())
CORVANE_ROUND_TRIP(ChatOverlayData, ChatOverlayData{{sample_line(), sample_line()}, sample_settings()})
