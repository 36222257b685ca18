// Twitch's pace as the sender keeps it, on a clock the test moves.
#include <gtest/gtest.h>

#include "commands/twitch_chat/pace.hpp"

namespace corvane::twitch_chat {
namespace {

using namespace std::chrono_literals;
using Clock = ChatPacer::Clock;

class Pace : public ::testing::Test {
 protected:
  // An hour past the clock's zero, so that times before t0, such as t0 - 40s, stay positive.
  const Clock::time_point t0 = Clock::time_point() + 1h;
  Clock::time_point now = t0;
  ChatPacer pace{[this] { return now; }};
  // Window, margin, limit and reserved places: 20 lines in a counted 31 seconds, of which viewers'
  // roads may fill 17.
  const ChatPacer::Rules rules{30s, 1s, 20, 3};

  void write(std::size_t lines) {
    for (std::size_t i = 0; i < lines; ++i) pace.note_written();
  }
};

TEST_F(Pace, AWindowIsCountedLongerByTheMargin) {
  write(10);
  now += 10s;
  write(10);
  // All 20 places are taken, and the next one frees when the lines of t0 leave, at t0 + 31s, not
  // 31 seconds after the latest write.
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 31s);
  now = t0 + 31s - 1ms;
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 31s);
  now = t0 + 31s;  // the first ten have left the counted window
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), std::nullopt);
  // Ten lines from t0 + 10s still count, so these ten fill the window again until t0 + 41s.
  write(10);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 41s);
}

TEST_F(Pace, ViewersEventsAndRepliesLeaveTheReservedPlacesToTheStreamer) {
  write(16);
  for (auto road : {ChatRoad::viewer_event, ChatRoad::viewer_reply})
    EXPECT_EQ(pace.busy_until(road, rules), std::nullopt);
  // The 17th line uses up the viewers' share (20 - 3), while the streamer still has three places.
  write(1);
  for (auto road : {ChatRoad::viewer_event, ChatRoad::viewer_reply})
    EXPECT_EQ(pace.busy_until(road, rules), t0 + 31s);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), std::nullopt);
  write(3);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 31s);
}

TEST_F(Pace, AWriteCountsFromItsEndWhenItEndsLater) {
  const ChatPacer::Rules one{30s, 1s, 1, 0};
  write(1);
  now += 8s;  // a write the network held
  pace.note_write_ended();
  // Eight seconds of writing plus the counted 31 give t0 + 39s.
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, one), t0 + 39s);
}

TEST_F(Pace, RestoredWritesAndAHeldWindowCount) {
  ChatPacer restored{[this] { return now; }};
  restored.restore({t0 - 20s, t0 - 40s});  // the older one has left the counted window
  const ChatPacer::Rules one{30s, 1s, 1, 0};
  // The write of t0 - 20s counts until t0 + 11s; the one of t0 - 40s stopped counting at t0 - 9s.
  EXPECT_EQ(restored.busy_until(ChatRoad::streamer, one), t0 + 11s);
  EXPECT_EQ(restored.written(one), (std::vector<Clock::time_point>{t0 - 20s}));
  pace.hold_until(t0 + 31s);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), t0 + 31s);
  now = t0 + 31s;
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, rules), std::nullopt);
}

TEST(StoredPace, ReadsWhatItWroteAndNothingElse) {
  // An account without writes must survive the round trip too.
  const StoredPace pace{{"amy", {1, 2}}, {"bot", {}}};
  EXPECT_EQ(decode_stored_pace(encode_stored_pace(pace)), pace);
  for (const char* bad : {"", "{", "[]", R"({"accounts":[]})", R"({"accounts":{"amy":[1.5]}})",
                          R"({"accounts":{"amy":"1"}})"})
    EXPECT_EQ(decode_stored_pace(bad), std::nullopt) << bad;
}

TEST_F(Pace, ReservedPlacesNeverTakeTheLastOneFromReplies) {
  // More places are reserved than exist, yet replies still keep one; taking 3 from 1 without a
  // floor would block them for good.
  const ChatPacer::Rules one{30s, 1s, 1, 3};
  EXPECT_EQ(pace.busy_until(ChatRoad::viewer_reply, one), std::nullopt);
  write(1);
  EXPECT_EQ(pace.busy_until(ChatRoad::viewer_reply, one), t0 + 31s);
  EXPECT_EQ(pace.busy_until(ChatRoad::streamer, one), t0 + 31s);
}

}  // namespace
}  // namespace corvane::twitch_chat
