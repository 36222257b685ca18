/*
 * Checks what a broadcast receiver is told when it falls behind, when the last sender goes, and
 * when it subscribes late.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/twitch_chat/broadcast.hpp"
#include "fw/runtime.hpp"

namespace corvane::twitch_chat {
namespace {

using B = Broadcast<int>;

// Blocks the test thread until the runtime finishes the receive, so one that never completes hangs
// the test.
B::Received next(B::Receiver& r) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), r.receive(), boost::asio::use_future).get();
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItMissed) {
  auto sender = B::open(500);
  auto receiver = sender.subscribe(fw::Runtime::global().executor());
  sender.send(0);
  EXPECT_EQ(next(receiver).item, 0);  // the listener busy with message 0 ...
  for (int i = 1; i <= 600; ++i) sender.send(i);  // ... while 600 more arrive
  auto lagged = next(receiver);
  EXPECT_EQ(lagged.kind, B::Received::Lagged);
  // Of 1 to 600 the newest 500 stay, 101 to 600; item 0 was already taken and is not counted.
  EXPECT_EQ(lagged.missed, 100u);
  EXPECT_EQ(next(receiver).item, 101);  // the oldest still kept
}

TEST(Broadcast, ClosesWithItsLastSenderAfterTheQueuedItems) {
  auto sender = B::open(500);
  auto receiver = sender.subscribe(fw::Runtime::global().executor());
  {
    auto copy = sender;
    copy.send(7);
  }
  auto waiting = boost::asio::co_spawn(fw::Runtime::global().executor(), receiver.receive(), boost::asio::use_future);
  EXPECT_EQ(waiting.get().item, 7);
  // Nothing is queued and a sender still lives, so this ends only when gone is destroyed below.
  auto closing = boost::asio::co_spawn(fw::Runtime::global().executor(), receiver.receive(), boost::asio::use_future);
  { B::Sender gone = std::move(sender); }
  EXPECT_EQ(closing.get().kind, B::Received::Closed);
}

TEST(Broadcast, AReceiverSeesOnlyLaterItems) {
  auto sender = B::open(4);
  sender.send(1);
  auto receiver = sender.subscribe(fw::Runtime::global().executor());
  sender.send(2);
  // A replayed backlog would give 1 here, as capacity 4 had room for both.
  EXPECT_EQ(next(receiver).item, 2);
}

}  // namespace
}  // namespace corvane::twitch_chat
