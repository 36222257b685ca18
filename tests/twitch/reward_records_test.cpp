// Custom reward requests, Helix rewards and redemptions, the redemption list.
#include <gtest/gtest.h>

#include "commands/twitch/reward_records.hpp"
#include "read_outcome.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::twitch {
namespace {
using namespace testing;
using records::write_compact;

// Checks the records for managing channel point rewards and listing their redemptions. Create and
// update requests are read as arguments, Helix replies are read from text, and redemption_entry
// turns a Helix redemption into the flat entry of the list. The request table concentrates on
// which fields may be absent and on element order, the reply table on which keys survive and which
// mistakes fail a whole list. This reward has the largest u32 as its cost, and its two flags
// before the colour are enabled, then user input.
const TwitchCustomRewardFull kFull{"r1", "Hydrate", 4294967295u, "Drink!", true, true, "#00FF00", true};
// The reward is nested here with its id, title and cost, while the list entry holds them side by
// side. The last value is the viewer's input, an optional that the list test clears on a copy.
const TwitchRedemption kRedemption{"x1", "amy", {"r1", "Hydrate", 100}, "UNFULFILLED", "2026-12-15T08:00:00Z", "hi"};

// The create and update requests do not share an order. After the prompt, create has the input
// flag, colour and enabled flag, while update has the enabled flag and then the colour. Mixing up
// two flags would still compile. The update sample uses cost 0 and false on purpose-worthy ground:
// they are set values and must not turn into null.
CORVANE_ROUND_TRIP(CreateRewardRequest, CreateRewardRequest{"Hydrate", 100, "Drink!", true, "#00FF00", true, true})
CORVANE_ROUND_TRIP(UpdateRewardRequest, UpdateRewardRequest{"r1", "Hydrate", 0, "p", false, "#000", true})
CORVANE_ROUND_TRIP(TwitchCustomRewardFull, kFull)
CORVANE_ROUND_TRIP(TwitchCreateRewardResponse, TwitchCreateRewardResponse{{kFull}})
CORVANE_ROUND_TRIP(TwitchCustomReward, TwitchCustomReward{"r1", "Hydrate", 100})
CORVANE_ROUND_TRIP(TwitchRewardsResponse, TwitchRewardsResponse{{{"r1", "Hydrate", 100}}})
CORVANE_ROUND_TRIP(TwitchReward, TwitchReward{"r1", "Hydrate", 100})
CORVANE_ROUND_TRIP(TwitchRedemption, kRedemption)
CORVANE_ROUND_TRIP(TwitchRedemptionsResponse, TwitchRedemptionsResponse{{kRedemption}})
CORVANE_ROUND_TRIP(RedemptionEntry, RedemptionEntry{"x1", "r1", "amy", "Hydrate", 100, "FULFILLED", "t", "hi"})

TEST(TwitchRewardRecords, Requests) {
  // Null means different things in the two requests. Create needs its three flags and allows null
  // only for prompt and colour, while update needs just the id. A cost of 0 or a false flag in an
  // update is a real value and is written back as such. The object form of an update may leave
  // keys out, but the array form needs all 7 elements, so ["r1"] is refused. When a cost is 1.5 or
  // -5 the bad number is reported, although the flags are missing too.
  const Row rows[] = {
      // the create request's own order: input flag before colour before enabled
      argument<CreateRewardRequest>(
          R"(["Hydrate",5,null,true,null,false,true])",
          R"({"title":"Hydrate","cost":5,"prompt":null,"is_user_input_required":true,"background_color":null,)"
          R"("is_enabled":false,"should_redemptions_skip_request_queue":true})"),
      argument<CreateRewardRequest>(R"(["Hydrate",5,null,true,null,false])",
                                    "invalid length 6, expected struct CreateRewardRequest with 7 elements"),
      argument<CreateRewardRequest>(
          R"({"title":"t","cost":1,"is_user_input_required":false,"should_redemptions_skip_request_queue":false})",
          "missing field `is_enabled`"),
      argument<CreateRewardRequest>(
          R"({"title":"t","cost":1,"is_enabled":true,"should_redemptions_skip_request_queue":false})",
          "missing field `is_user_input_required`"),
      argument<CreateRewardRequest>(R"({"title":"t","cost":1.5})", "invalid type: floating point `1.5`, expected u32"),
      argument<CreateRewardRequest>(R"({"title":"t","cost":-5})", "invalid value: integer `-5`, expected u32"),
      // the update request's order: enabled before colour; absent and null both leave a property alone
      argument<UpdateRewardRequest>(
          R"(["r1","New",0,null,false,"#fff",null])",
          R"({"id":"r1","title":"New","cost":0,"prompt":null,"is_enabled":false,"background_color":"#fff",)"
          R"("should_redemptions_skip_request_queue":null})"),
      argument<UpdateRewardRequest>(
          R"({"id":"r1","cost":null})",
          R"({"id":"r1","title":null,"cost":null,"prompt":null,"is_enabled":null,"background_color":null,)"
          R"("should_redemptions_skip_request_queue":null})"),
      argument<UpdateRewardRequest>(R"(["r1"])", "invalid length 1, expected struct UpdateRewardRequest with 7 elements"),
      argument<UpdateRewardRequest>(R"({"title":"New","cost":10})", "missing field `id`"),
      argument<UpdateRewardRequest>(R"({"id":"r1","cost":4294967296})",
                                    "invalid value: integer `4294967296`, expected u32"),
      argument<UpdateRewardRequest>(R"({"id":"r1","cost":2.5})", "invalid type: floating point `2.5`, expected u32"),
  };
  // Where two rows want the same text, such as a cost of null and an absent one, the input printed
  // with a mismatch shows which of them went wrong.
  check(rows);
}

// These replies nest records up to three deep: a list of redemptions, each holding a reward. An
// error in the innermost one fails the outer read, and the message names only the inner field or
// type.
TEST(TwitchRewardRecords, HelixReplies) {
  // How much of a reward is kept depends on the record read. The create reply keeps the prompt and
  // writes null when it is absent, while the rewards list drops a prompt that was sent, because
  // its smaller record has only id, title and cost. Keys unknown to a record, such as is_paused or
  // user_login, disappear on writing. Text is not converted to a number, so a cost of "5" is an
  // error.
  const Row rows[] = {
      // a reward without a prompt is written with prompt null
      reply<TwitchCreateRewardResponse>(
          R"({"data":[{"id":"r1","title":"t","cost":5,"is_enabled":true,"is_user_input_required":false,)"
          R"("background_color":"#fff","should_redemptions_skip_request_queue":false,"is_paused":false}]})",
          R"({"data":[{"id":"r1","title":"t","cost":5,"prompt":null,"is_enabled":true,"is_user_input_required":false,)"
          R"("background_color":"#fff","should_redemptions_skip_request_queue":false}]})"),
      reply<TwitchRewardsResponse>(R"({"data":[{"id":"r1","title":"t","cost":5,"prompt":"p"}]})",
                                   R"({"data":[{"id":"r1","title":"t","cost":5}]})"),
      reply<TwitchRedemptionsResponse>(
          R"({"data":[{"id":"x1","user_name":"amy","user_login":"amy","reward":{"id":"r1","title":"t","cost":5},)"
          R"("status":"UNFULFILLED","redeemed_at":"2026-12-15T08:00:00Z"}]})",
          R"({"data":[{"id":"x1","user_name":"amy","reward":{"id":"r1","title":"t","cost":5},"status":"UNFULFILLED",)"
          R"("redeemed_at":"2026-12-15T08:00:00Z","user_input":null}]})"),
      // a reward without a cost, or with it as text, fails the whole list
      reply<TwitchRedemptionsResponse>(
          R"({"data":[{"id":"x1","user_name":"amy","reward":{"id":"r1","title":"t"},"status":"s","redeemed_at":"t"}]})",
          "missing field `cost`"),
      reply<TwitchRedemptionsResponse>(
          R"({"data":[{"id":"x1","user_name":"amy","reward":{"id":"r1","title":"t","cost":"5"},"status":"s","redeemed_at":"t"}]})",
          R"(invalid type: string "5", expected u32)"),
      reply<TwitchRedemptionsResponse>(
          R"({"data":[{"id":"x1","user_name":"amy","reward":"r1","status":"s","redeemed_at":"t"}]})",
          R"(invalid type: string "r1", expected struct TwitchReward)"),
  };
  // Failure rows compare the complete message once the position is removed, so rewording a
  // reader's error text means updating the wanted texts here.
  check(rows);
}

// redemption_entry copies the nested reward's id, title and cost into reward_id, reward_title and
// reward_cost, next to the redemption's own fields. For kRedemption that gives r1, Hydrate and
// 100.
TEST(TwitchRewardRecords, RedemptionListEntry) {
  // Works on a copy, since the shared constant must keep its input for the last check of this
  // test.
  TwitchRedemption no_input = kRedemption;
  // A redemption without input is an unset optional, not an empty text, and the difference shows
  // in the written entry.
  no_input.user_input.reset();
  // The full text is compared because it also fixes the key order: the reward's id comes before
  // the user name, its title and cost after it.
  EXPECT_EQ(write_compact(redemption_entry(no_input)),
            R"({"id":"x1","reward_id":"r1","user_name":"amy","reward_title":"Hydrate","reward_cost":100,)"
            R"("status":"UNFULFILLED","redeemed_at":"2026-12-15T08:00:00Z","user_input":null})");
  // Comparing the optional directly with a text is false when it is unset, so this one line checks
  // both that the input was carried over and what it says.
  EXPECT_EQ(redemption_entry(kRedemption).user_input, "hi");
}

}  // namespace
}  // namespace corvane::twitch
