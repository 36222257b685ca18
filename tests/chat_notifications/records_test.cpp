// The chat pop-up notification settings and one pending notification.
#include <gtest/gtest.h>

#include "records_testing/read_cases.hpp"
#include "commands/chat_notifications/records.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::chat_notifications;
using corvane::records::testing::expect_both_cases;
namespace records = corvane::records;

TEST(ChatNotificationRecords, SettingsReadTable) {
  // A negative duration is accepted on reading. max_lines may be missing but not null. In the
  // array form only this last element may be dropped, so three values read and two do not, though
  // the message speaks of 4.
  expect_both_cases<ChatNotificationSettings>({
      {R"({"enabled":true,"duration_secs":-2,"max_visible":3})", ""},
      {R"({"enabled":true,"duration_secs":8})", "missing field `max_visible`"},
      {R"({"enabled":true,"duration_secs":8,"max_visible":3,"max_lines":null})", "invalid type: null, expected u64"},
      {R"({"enabled":1,"duration_secs":8,"max_visible":3})", "invalid type: integer `1`, expected a boolean"},
      {R"([true,8,3])", ""},
      {R"([true,8])", "invalid length 2, expected struct ChatNotificationSettings with 4 elements"},
  });
  // Checks the values behind the accepted rows: an absent max_lines becomes 2, and a whole number
  // is taken for the float duration.
  struct Case {
    const char* json;
    float duration;
    std::uint64_t max_lines;
  };
  for (const auto& c : {Case{R"({"enabled":true,"duration_secs":8,"max_visible":3})", 8.0f, 2},
                        Case{R"({"enabled":true,"duration_secs":7.5,"max_visible":3,"max_lines":4})", 7.5f, 4}}) {
    auto read = records::read_value<ChatNotificationSettings>(nlohmann::json::parse(c.json));
    ASSERT_TRUE(read) << read.error();
    // Exact comparison works because 8 and 7.5 have exact binary forms.
    EXPECT_EQ(read->duration_secs, c.duration) << c.json;
    EXPECT_EQ(read->max_lines, c.max_lines) << c.json;
  }
}

TEST(ChatNotificationRecords, FallbackSettings) {
  // A whole float keeps its fraction as 8.0, and the keys follow the declaration order.
  EXPECT_EQ(records::write_compact(default_chat_notification_settings()),
            R"({"enabled":false,"duration_secs":8.0,"max_visible":3,"max_lines":2})");
}

// A notification reaches its page as a JSON value: keys sorted, unlike the chat line.
TEST(ChatNotificationRecords, NotificationKeysSorted) {
  // nlohmann's default object type sorts its keys, so "color" comes first although id is declared
  // first. The timestamp does not fit in 32 bits.
  const ChatNotification n{"u-1", "youtube", "Viewer", "hi", "#FF0000", 1765785600000};
  EXPECT_EQ(records::write_value(n).dump(),
            R"({"color":"#FF0000","id":"u-1","message":"hi","platform":"youtube","timestamp":1765785600000,)"
            R"("username":"Viewer"})");
}

}  // namespace

// 4.5 survives the float conversion exactly, and max_lines is 3 rather than the fallback 2, so a
// dropped field would be noticed.
CORVANE_ROUND_TRIP(ChatNotificationSettings, ChatNotificationSettings{true, 4.5f, 5, 3})
CORVANE_ROUND_TRIP(ChatNotification, ChatNotification{"u-1", "twitch", "Viewer", "hi", "#123ABC", 1765785600000})
