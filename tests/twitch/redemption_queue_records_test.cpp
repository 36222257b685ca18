// Reward configurations, scene-switch and smart-home queue records, history
// files and the two queue-status replies.
#include <gtest/gtest.h>

#include "commands/twitch/redemption_queue_records.hpp"
#include "commands/twitch/reward_config_records.hpp"
#include "read_outcome.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::twitch {
namespace {
using namespace testing;
using records::write_compact;

// Covers the path of reward redemptions through their records: configurations read as arguments,
// queue entries and status replies written out, a running scene change turned into a countdown,
// and history files read back. Configurations and status replies are checked as exact text,
// whereas the history tests compare the records and the reports of skipped entries. kSwitch is
// used in the round trips, the status replies and the history file, so a change to it must be
// carried into the expected strings. Its id joins the redemption id and the queue time: x1 and
// 1765785600.
const QueuedSceneSwitch kSwitch{"x1_1765785600", "x1", "r1", "BRB", "amy", "Be Right Back", 30, 1765785600,
                                std::string(switch_status::queued)};
// The completion time is the largest u64, 18446744073709551615. It fits neither a signed 64-bit
// integer nor, exactly, a double, so a detour through either type would change it.
const SceneChangeHistoryEntry kChange{"x2_1765785700", "x2", "bob", "scene-9", 60, 18446744073709551615u, true};
// The activated scene comes before the previous one, and both are plain texts, so swapping them
// would still compile. The 12 is the number of seconds left.
const ActiveSceneChangeView kView{"x3", "scene-9", "scene-1", 12, "cat"};

// The voice settings 1.5, 0.75 and 0.25 are exact in binary, so rounding cannot disturb the
// comparison. In the scene-switch status the bare kSwitch is the one active switch, and the three
// braced ones are the queue, the pending approvals and the history, in that order.
CORVANE_ROUND_TRIP(TTSRewardConfig, TTSRewardConfig{"r1", "Speak", true, 1.5f, 0.75f, 0.25f, true})
CORVANE_ROUND_TRIP(SceneSwitchConfig, SceneSwitchConfig{"r1", "BRB", "Be Right Back", true, 30, "Main"})
CORVANE_ROUND_TRIP(SmartHomeConfig, SmartHomeConfig{"r2", "Red", "scene-9", "group-1", true, 60, "scene-1"})
CORVANE_ROUND_TRIP(QueuedSceneSwitch, kSwitch)
CORVANE_ROUND_TRIP(SceneChangeHistoryEntry, kChange)
CORVANE_ROUND_TRIP(ActiveSceneChangeView, kView)
CORVANE_ROUND_TRIP(SceneSwitchQueueStatus, SceneSwitchQueueStatus{"Main", "BRB", kSwitch, {kSwitch}, {kSwitch}, {kSwitch}})
CORVANE_ROUND_TRIP(SmartHomeQueueStatus, SmartHomeQueueStatus{"scene-1", "scene-9", {kView}, {kChange}})

TEST(TwitchRewardConfigRecords, Arguments) {
  // The two configurations treat the array form differently, although both allow absent optional
  // keys in the object form. A scene switch needs exactly 6 elements, so 5 is an error even when
  // the last would be null. A smart-home array may have 5 to 7: with 5 the duration and return
  // scene become null, with 6 only the return scene does, and with 4 the message still names the
  // full 7. Extra elements get their own message in both.
  const Row rows[] = {
      // a whole number is a float too
      argument<TTSRewardConfig>(
          R"({"reward_id":"r","reward_title":"t","auto_fulfill":true,"voice_rate":1,"voice_pitch":0.5,"volume":1e0,)"
          R"("profanity_filter":false})",
          R"({"reward_id":"r","reward_title":"t","auto_fulfill":true,"voice_rate":1.0,"voice_pitch":0.5,"volume":1.0,)"
          R"("profanity_filter":false})"),
      argument<TTSRewardConfig>(R"(["r","t",true,1,1,1])",
                                "invalid length 6, expected struct TTSRewardConfig with 7 elements"),
      argument<TTSRewardConfig>(R"(["r","t",true,null,1,1,false])", "invalid type: null, expected f32"),
      // only the id, title and auto_fulfill are required; nones are written as null
      argument<SceneSwitchConfig>(
          R"({"reward_id":"r","reward_title":"t","auto_fulfill":true})",
          R"({"reward_id":"r","reward_title":"t","target_scene":null,"auto_fulfill":true,"duration_seconds":null,)"
          R"("return_scene":null})"),
      argument<SceneSwitchConfig>(R"({"reward_id":"r","reward_title":"t","target_scene":"s"})",
                                  "missing field `auto_fulfill`"),
      // every position of the array form is required
      argument<SceneSwitchConfig>(R"(["r","t","s",false,null])",
                                  "invalid length 5, expected struct SceneSwitchConfig with 6 elements"),
      argument<SceneSwitchConfig>(R"(["r","t","s",false,null,null,1])",
                                  "invalid length 7, expected fewer elements in array"),
      argument<SceneSwitchConfig>(R"({"reward_id":"r","reward_title":"t","auto_fulfill":true,"duration_seconds":1.5})",
                                  "invalid type: floating point `1.5`, expected u32"),
      // the smart-home array form may stop after auto_fulfill
      argument<SmartHomeConfig>(
          R"(["r","t",null,null,false])",
          R"({"reward_id":"r","reward_title":"t","hue_scene_id":null,"hue_group_id":null,"auto_fulfill":false,)"
          R"("duration_seconds":null,"return_scene_id":null})"),
      argument<SmartHomeConfig>(
          R"(["r","t","s","g",true,60])",
          R"({"reward_id":"r","reward_title":"t","hue_scene_id":"s","hue_group_id":"g","auto_fulfill":true,)"
          R"("duration_seconds":60,"return_scene_id":null})"),
      argument<SmartHomeConfig>(R"(["r","t",null,null])",
                                "invalid length 4, expected struct SmartHomeConfig with 7 elements"),
      argument<SmartHomeConfig>(R"(["r","t",null,null,true,null,null,1])",
                                "invalid length 8, expected fewer elements in array"),
      argument<SmartHomeConfig>(
          R"({"reward_id":"r","reward_title":"t","hue_scene_id":null,"auto_fulfill":true,"duration_seconds":null})",
          R"({"reward_id":"r","reward_title":"t","hue_scene_id":null,"hue_group_id":null,"auto_fulfill":true,)"
          R"("duration_seconds":null,"return_scene_id":null})"),
      argument<SmartHomeConfig>(R"({"reward_id":"r","reward_title":"t","hue_scene_id":"s"})",
                                "missing field `auto_fulfill`"),
  };
  // Wanted texts show floats with a decimal point, so an input of 1 must come back as 1.0 to
  // match.
  check(rows);
}

// Readers of these replies can rely on a fixed set of keys: an unset optional is written as null
// and an empty list as [], and neither is left out.
TEST(TwitchRedemptionQueueRecords, RepliesKeepEveryKey) {
  // A copy is changed because kSwitch is const and other tests need its duration of 30.
  QueuedSceneSwitch permanent = kSwitch;
  // Clearing the optional is different from setting it to 0: the written duration becomes null.
  permanent.duration_seconds.reset();
  // In the smart-home status the same empty braces mean two things: for the current scene they are
  // an unset optional, written as null, and for the history an empty list, written as [].
  const std::pair<std::string, std::string> written[] = {
      {write_compact(permanent),
       R"({"id":"x1_1765785600","redemption_id":"x1","reward_id":"r1","reward_title":"BRB","user_name":"amy",)"
       R"("target_scene":"Be Right Back","duration_seconds":null,"queued_at":1765785600,"status":"queued"})"},
      {write_compact(SceneSwitchQueueStatus{}),
       R"({"master_scene":null,"current_scene":null,"active_switch":null,"queue":[],"pending_approval":[],"history":[]})"},
      {write_compact(SmartHomeQueueStatus{"scene-1", {}, {kView}, {}}),
       R"({"master_scene":"scene-1","current_scene":null,"active_changes":[{"redemption_id":"x3",)"
       R"("activated_scene_id":"scene-9","previous_scene_id":"scene-1","remaining_seconds":12,"user_name":"cat"}],)"
       R"("history":[]})"},
      {write_compact(kChange),
       R"({"id":"x2_1765785700","redemption_id":"x2","user_name":"bob","scene_id":"scene-9","duration_seconds":60,)"
       R"("completed_at":18446744073709551615,"was_temporary":true})"},
  };
  for (const auto& [got, want] : written) EXPECT_EQ(got, want);
}

// view_of takes the current time as a parameter, so the countdown can be tested without sleeping.
TEST(TwitchRedemptionQueueRecords, ActiveChangeCountsWholeSecondsLeft) {
  using namespace std::chrono_literals;
  // One reading of the clock serves both the end time and the call. With a second reading, the 3 s
  // case would have slightly less than 3 s left and would give 2.
  const auto now = std::chrono::steady_clock::now();
  // Partial seconds are cut off, not rounded: 2900 ms gives 2. A change already past its end gives
  // 0; converting -5 directly to the unsigned result would wrap to 4294967291.
  const std::pair<std::chrono::steady_clock::duration, std::uint32_t> cases[] = {
      {2900ms, 2}, {3s, 3}, {0s, 0}, {-5s, 0}};
  for (const auto& [left, seconds] : cases) {
    // The time after the group is when the change ends. The group and the last time have no
    // counterpart in the view, so they do not show in the result.
    const ActiveSceneChange change{"x3", "scene-9", "scene-1", "group-1", now + left, "cat", now - 1s};
    // The extra parentheses around the expected view keep the macro from taking the commas inside
    // its braces as argument separators.
    EXPECT_EQ(view_of(change, now), (ActiveSceneChangeView{"x3", "scene-9", "scene-1", seconds, "cat"}));
  }
}

// A history read has two results: the entries that could be read, in file order, and a text for
// each one skipped. Damage inside an entry costs only that entry, while damage to the list itself
// fails the read.
TEST(TwitchRedemptionQueueRecords, HistoryFilesSkipDamagedEntries) {
  // The valid entry comes from the writer, so the file text follows the record when its fields
  // change.
  const std::string good = write_compact(kSwitch);
  // Counting from zero, the list holds a valid entry at 0 and 2, and damaged ones at 1 (negative
  // time), 3 (fractional time) and 4 (a text in place of an object).
  const std::string text = "[" + good + R"(,{"id":"a","queued_at":-1},)" + good + R"(,{"queued_at":1.5},"x"])";
  auto history = read_redemption_history(text);
  // Must stop the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(history) << history.error();
  // The same entry appears twice and both are kept: reading does not merge entries with equal ids.
  EXPECT_EQ(history->items, (std::vector{kSwitch, kSwitch}));
  // The size is asserted first because the next checks index the list.
  ASSERT_EQ(history->skipped.size(), 3u);
  // The item number is the position in the file, counted from zero with valid entries included,
  // which is why the next report says item 3. Only the start of the text is compared, leaving its
  // ending open. The entry also lacks other keys, but the bad value is what gets reported.
  EXPECT_TRUE(history->skipped[0].starts_with("item 1: invalid value: integer `-1`, expected u64")) << history->skipped[0];
  EXPECT_TRUE(history->skipped[1].starts_with("item 3: invalid type: floating point `1.5`, expected u64"))
      << history->skipped[1];
  EXPECT_TRUE(history->skipped[2].starts_with(R"(item 4: invalid type: string "x", expected struct QueuedSceneSwitch)"))
      << history->skipped[2];

  // The valid entry carries the largest u64 as its completion time, so it is kept only if the
  // reader accepts the full range.
  auto changes = read_smart_home_history("[" + write_compact(kChange) + R"(,{"id":"b","completed_at":"now"}])");
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_EQ(changes->items, std::vector{kChange});
  ASSERT_EQ(changes->skipped.size(), 1u);
  EXPECT_TRUE(changes->skipped[0].starts_with(R"(item 1: invalid type: string "now", expected u64)"))
      << changes->skipped[0];

  // a file that is not a list at all is still a failure of the whole read
  EXPECT_FALSE(read_redemption_history(R"({"history":[]})"));
  // The list is never closed, so this is broken JSON and not a damaged entry, and nothing from it
  // is kept.
  EXPECT_FALSE(read_smart_home_history("[" + good));
}

}  // namespace
}  // namespace corvane::twitch
