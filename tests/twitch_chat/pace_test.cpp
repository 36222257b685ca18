// Twitch's pace as the sender keeps it, on a clock the test moves.
#include <gtest/gtest.h>

#include "commands/twitch_chat/pace.hpp"

namespace corvane::twitch_chat {
namespace {

using namespace std::chrono_literals;
using Clock = ChatPacer::Clock;

class Pace : public ::testing::Test {
 protected:
  const Clock::time_point t0 = Clock::time_point() + 1h;
  Clock::time_point now = t0;
  ChatPacer pace{[this] { return now; }};
  const ChatPacer::Rules rules{30s, 1s, 20, 3};

  void write(std::size_t lines) {
    for (std::size_t i = 0; i < lines; ++i) pace.note_written();
  }
};

TEST_F(Pace, AWindowIsCountedLongerByTheMargin) {
  write(10);
  now += 10s;
  write(10);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 31s);
  now = t0 + 31s - 1ms;
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 31s);
  now = t0 + 31s;  // the first ten have left the counted window
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), std::nullopt);
  write(10);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 41s);
}

TEST_F(Pace, RepliesLeaveTheReservedPlacesToTheStreamer) {
  write(16);
  EXPECT_EQ(pace.busy_until(ChatRoad::viewer_reply, rules), std::nullopt);
  write(1);
  EXPECT_EQ(pace.busy_until(ChatRoad::viewer_reply, rules), t0 + 31s);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), std::nullopt);
  write(3);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 31s);
  pace.clear();
  EXPECT_EQ(pace.busy_until(ChatRoad::viewer_reply, rules), std::nullopt);
}

TEST_F(Pace, ReservedPlacesNeverTakeTheLastOneFromReplies) {
  const ChatPacer::Rules one{30s, 1s, 1, 3};
  EXPECT_EQ(pace.busy_until(ChatRoad::viewer_reply, one), std::nullopt);
  write(1);
  EXPECT_EQ(pace.busy_until(ChatRoad::viewer_reply, one), t0 + 31s);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, one), t0 + 31s);
}

}  // namespace
}  // namespace corvane::twitch_chat
