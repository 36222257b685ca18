// The EventSub frames and events as Twitch sends them, and the subscription
// bodies we post.
#include <gtest/gtest.h>

#include "records_testing/read_cases.hpp"
#include "commands/eventsub/records.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::eventsub;
using corvane::records::testing::expect_text_cases;
using corvane::records::testing::expect_read_cases;
namespace records = corvane::records;

// Frames are read from their whole text.
TEST(EventSubRecords, FramesReadFromText) {
  // Each pair is a text and the error it must give, "" for success. A null subscription_type is
  // accepted, but payload and message_type must be present, even in a welcome frame. Anything but
  // blanks after the closing brace is refused.
  expect_text_cases<EventSubMessage>({
      {R"({"metadata":{"message_id":"m","message_type":"session_keepalive","message_timestamp":"t"},"payload":{}})",
       ""},
      {R"({"metadata":{"message_type":"notification","subscription_type":null},"payload":{"event":{}}})", ""},
      {R"({"metadata":{"message_type":"session_welcome"}})", "missing field `payload`"},
      {R"({"metadata":{},"payload":{}})", "missing field `message_type`"},
      {R"({"metadata":{"message_type":"notification"},"payload":{}} x)", "trailing characters"},
  });
  // Blanks before and after the frame are allowed, unlike the stray x in the last case above.
  auto keepalive = records::read_text<EventSubMessage>(
      R"( {"metadata":{"message_type":"session_keepalive"},"payload":{}} )");
  ASSERT_TRUE(keepalive) << keepalive.error();
  EXPECT_EQ(keepalive->payload, nlohmann::json::object());
  // A missing key reads as empty, the same as the explicit null accepted above.
  EXPECT_FALSE(keepalive->metadata.subscription_type);
}

// Payloads and events are read from the already parsed frame, by key or by position.
TEST(EventSubRecords, EventsReadFromValues) {
  // In [["s1"]] the outer array is the payload and the inner one its session, both read by
  // position. A bare text in place of either is a type error that names the struct expected there.
  expect_read_cases<WelcomePayload>({
      {R"({"session":{"id":"s1","status":"connected","keepalive_timeout_seconds":10}})", ""},
      {R"([["s1"]])", ""},
      {R"([])", "invalid length 0, expected struct WelcomePayload with 1 element"},
      {R"({"session":"s1"})", R"(invalid type: string "s1", expected struct SessionData)"},
      {R"("s1")", R"(invalid type: string "s1", expected struct WelcomePayload)"},
  });
  // Unknown keys such as cost are ignored. By position four elements are enough, because id and
  // status have defaults; with three the error still names the full count of 6.
  expect_read_cases<RedemptionEvent>({
      {R"({"broadcaster_user_id":"1","user_name":"V","reward":{"id":"r","title":"T","cost":5},"id":"x"})", ""},
      {R"({"broadcaster_user_id":"1","user_name":"V","reward":{"id":"r","title":"T"},"user_input":null})", ""},
      {R"(["1","V",["r","T"],"hello"])", ""},
      // user_input has no default: the array must still hold it
      {R"(["1","V",["r","T"]])", "invalid length 3, expected struct RedemptionEvent with 6 elements"},
      {R"({"broadcaster_user_id":"1","user_name":"V","reward":{"id":"r"}})", "missing field `title`"},
      {R"(7)", "invalid type: integer `7`, expected struct RedemptionEvent"},
  });
  // The text stops right after "viewers": so that each case can put in its own number and close
  // the object.
  const char* raid = R"({"from_broadcaster_user_id":"2","from_broadcaster_user_name":"R",)"
                     R"("from_broadcaster_user_login":"r","to_broadcaster_user_id":"1","viewers":)";
  auto with_viewers = [&](const char* viewers) { return std::string(raid) + viewers + "}"; };
  // The count must fit in 32 unsigned bits: 4294967295 is the largest accepted and one more is
  // refused. 12.0 is refused as well, since a floating point value is not taken as an integer even
  // when it is whole.
  expect_read_cases<RaidEvent>({
      {with_viewers("0"), ""},
      {with_viewers("4294967295"), ""},
      {with_viewers("12.0"), "invalid type: floating point `12.0`, expected u32"},
      {with_viewers("-1"), "invalid value: integer `-1`, expected u32"},
      {with_viewers("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {R"(["2","R","r","1"])", "invalid length 4, expected struct RaidEvent with 5 elements"},
  });

  auto redemption = records::read_value<RedemptionEvent>(nlohmann::json::parse(
      R"({"broadcaster_user_id":"1","user_name":"V","reward":{"id":"r","title":"T"}})"));
  ASSERT_TRUE(redemption);
  // The expected value leaves out id and status, so this also checks that both keep their defaults
  // when the keys are absent.
  EXPECT_EQ(*redemption, (RedemptionEvent{"1", "V", {"r", "T"}, std::nullopt}));
  // Here id comes first, though it is a later field of the struct: by key the order does not
  // matter.
  auto full = records::read_value<RedemptionEvent>(nlohmann::json::parse(
      R"({"id":"e1","broadcaster_user_id":"1","user_name":"V","reward":{"id":"r","title":"T"},"status":"unfulfilled"})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "e1");
  EXPECT_EQ(full->status, "unfulfilled");
  auto meta = records::read_text<EventSubMessage>(
      R"({"metadata":{"message_id":"m1","message_type":"notification","message_timestamp":"2023-07-19T14:56:51.634234626Z"},"payload":{}})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->metadata.message_id, "m1");
  // The timestamp is kept as the text that came, with all nine digits of its fraction. Reading the
  // frame does not parse it.
  EXPECT_EQ(meta->metadata.message_timestamp, "2023-07-19T14:56:51.634234626Z");
}

// The bodies are exactly these four keys in this order, the version a text.
TEST(EventSubRecords, SubscriptionBodies) {
  // Compared as text, because comparing parsed objects would not show a changed key order.
  EXPECT_EQ(records::write_compact(raid_subscription("42", "sess")),
            R"({"type":"channel.raid","version":"1","condition":{"to_broadcaster_user_id":"42"},)"
            R"("transport":{"method":"websocket","session_id":"sess"}})");
  // The condition key differs between the two: a raid is matched by to_broadcaster_user_id, a
  // redemption by broadcaster_user_id.
  EXPECT_EQ(records::write_compact(redemption_subscription("42", "sess")),
            R"({"type":"channel.channel_points_custom_reward_redemption.add","version":"1",)"
            R"("condition":{"broadcaster_user_id":"42"},"transport":{"method":"websocket","session_id":"sess"}})");
}

// The payload mixes nested objects, an array, an integer, a fraction and a null, so a loss in any
// of these kinds of value would show. Message id and timestamp are left unset.
EventSubMessage sample_message() {
  return {{"notification", std::string(kRaidSubscriptionType)},
          nlohmann::json::parse(R"({"subscription":{"id":"x"},"event":{"viewers":3,"b":[1,2.5,null]}})")};
}
// Gives all six fields a value, including the two with defaults, so a field dropped on the way
// would make the result differ.
RedemptionEvent sample_redemption() {
  return {"11", "Viewer", {"reward-1", "Switch"}, "hello", "redemption-1", "unfulfilled"};
}

}  // namespace

// All four metadata fields are set here, while sample_message below covers the form with two. The
// raid case uses 4294967295 viewers, the upper end of the range.
CORVANE_ROUND_TRIP(EventSubMetadata, EventSubMetadata{"notification", std::string(kRedemptionSubscriptionType),
                                                      "m-1", "2023-07-19T14:56:51.634234626Z"})
CORVANE_ROUND_TRIP(EventSubMessage, sample_message())
CORVANE_ROUND_TRIP(SessionData, SessionData{"session-9", 10u, "wss://127.0.0.1:1/ws"})
CORVANE_ROUND_TRIP(WelcomePayload, WelcomePayload{{"session-9"}})
CORVANE_ROUND_TRIP(RewardData, RewardData{"reward-1", "Switch"})
CORVANE_ROUND_TRIP(RedemptionEvent, sample_redemption())
CORVANE_ROUND_TRIP(RaidEvent, RaidEvent{"22", "Raider", "raider", "11", 4294967295u})
CORVANE_ROUND_TRIP(SubscriptionCondition, SubscriptionCondition{"11"})
CORVANE_ROUND_TRIP(RaidSubscriptionCondition, RaidSubscriptionCondition{"11"})
CORVANE_ROUND_TRIP(AnySubscriptionCondition, AnySubscriptionCondition(RaidSubscriptionCondition{"11"}))
CORVANE_ROUND_TRIP(SubscriptionTransport, SubscriptionTransport{"websocket", "session-9"})
CORVANE_ROUND_TRIP(SubscriptionRequest, raid_subscription("11", "session-9"))
