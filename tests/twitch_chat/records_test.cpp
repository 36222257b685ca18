// The chat connection and chat sender status replies.
#include <gtest/gtest.h>

#include "commands/twitch_chat/records.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::twitch_chat;
namespace records = corvane::records;

// Before any connection both replies carry every key, empty ones as null.
TEST(TwitchChatRecords, StatusBeforeAnyConnection) {
  EXPECT_EQ(records::write_compact(ChatStatus{}), R"({"connected":false,"channel":null})");
  EXPECT_EQ(records::write_compact(ChatBotStatus{}), R"({"ready":false,"reconnect_count":0,"last_error":null})");
}

}  // namespace

CORVANE_ROUND_TRIP(ChatStatus, ChatStatus{true, "streamer"})
CORVANE_ROUND_TRIP(ChatBotStatus, ChatBotStatus{true, 3, "Connection reset"})
