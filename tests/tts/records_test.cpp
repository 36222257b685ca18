// Text-to-speech records: settings file and argument, queued requests, the
// history read entry by entry, and the overlay state.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "commands/tts/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::tts {
namespace {

using nlohmann::json;
using records::read_value;
using records::write_compact;

// The cost is 4294967295, the largest 32-bit unsigned value, so narrowing it to a signed type
// would show up in the round trips and in the field order test.
TTSRedemption sample_redemption() { return {"r1", "amy", "hello there", "rw", "Speak", 4294967295u, 1765790000}; }
// Each value differs from the one in default_tts_settings(), so a field that was lost and refilled
// with its default would not compare equal. The fractions 0.75, 1.5 and 0.25 are exact in binary,
// which lets the floats be compared directly after passing through text.
TTSSettings sample_settings() { return {false, 0.75f, 1.5f, 0.25f, false, 3, false, true}; }

CORVANE_ROUND_TRIP(TTSSettings, sample_settings())
CORVANE_ROUND_TRIP(TTSRedemption, sample_redemption())
CORVANE_ROUND_TRIP(TTSStats, TTSStats{1, 2, 3, 4})
CORVANE_ROUND_TRIP(TTSHistoryEntry, TTSHistoryEntry{"r1", "amy", "hi", "Speak", 100, 1765790000})
CORVANE_ROUND_TRIP(TtsOverlayState, TtsOverlayState{{sample_redemption(), sample_redemption()}, sample_settings(),
                                                    TTSStats{5, 6, 7, 8}})

TEST(TTSSettingsRecord, ReadFromAnArgument) {
  // Leaves out max_queue_length and chaos_mode, so a case can add either one, or a wrong value for
  // it, and nothing else changes.
  const std::string head =
      R"("enabled":true,"voice_rate":0.5,"voice_pitch":1,"volume":1.0,"queue_enabled":true,"profanity_filter":false)";
  // In the object form chaos_mode may be absent but not null. The array form takes the fields by
  // position, so seven elements leave out just chaos_mode, while six also lose profanity_filter
  // and are refused.
  records::testing::expect_read_cases<TTSSettings>({
      {"{" + head + R"(,"max_queue_length":10})", ""},
      {"{" + head + "}", "missing field `max_queue_length`"},
      {"{" + head + R"(,"max_queue_length":10,"chaos_mode":null})", "invalid type: null, expected a boolean"},
      {"{" + head + R"(,"max_queue_length":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"([true,0.5,1,1,true,10,true])", ""},
      {R"([true,0.5,1,1,true,10])", "invalid length 6, expected struct TTSSettings with 8 elements"},
  });

  // The missing eighth element becomes false, and the integer 1 is accepted for a float field.
  auto s = read_value<TTSSettings>(json::parse(R"([true,0.5,1,1,true,10,true])"));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->chaos_mode);
  EXPECT_EQ(s->volume, 1.0f);
}

// The whole text is compared, which pins the field order as well as the values, and a float of one
// must be written as 1.0.
TEST(TTSSettingsRecord, SettingsInEffectBeforeAnyFile) {
  EXPECT_EQ(write_compact(default_tts_settings()),
            R"({"enabled":true,"voice_rate":0.5,"voice_pitch":1.0,"volume":1.0,"queue_enabled":true,)"
            R"("max_queue_length":10,"profanity_filter":true,"chaos_mode":false})");
}

// The first case holds the largest values that fit, 4294967295 for cost and 18446744073709551615
// for queued_at, plus an unknown key that is ignored. One more on the cost, 4294967296, is out of
// range.
TEST(TTSRedemptionRecord, ReadFromAnArgument) {
  const std::string ids = R"("id":"r1","user_name":"amy","text":"hi","reward_id":"rw","reward_title":"Speak")";
  records::testing::expect_read_cases<TTSRedemption>({
      {"{" + ids + R"(,"cost":4294967295,"queued_at":18446744073709551615,"enabled":true})", ""},
      {"{" + ids + R"(,"cost":4294967296,"queued_at":1})", "invalid value: integer `4294967296`, expected u32"},
      {"{" + ids + R"(,"cost":-1,"queued_at":1})", "invalid value: integer `-1`, expected u32"},
      {"{" + ids + R"(,"cost":1,"queued_at":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + ids + R"(,"cost":"100","queued_at":1})", R"(invalid type: string "100", expected u32)"},
      {R"({"id":"r1","text":"hi","reward_id":"rw","cost":1,"queued_at":1})", "missing field `user_name`"},
      {R"("r1")", R"(invalid type: string "r1", expected struct TTSRedemption)"},
  });
}

TEST(TTSRecords, DeclarationOrders) {
  // The history entry has no reward_id, and the overlay's empty queue is still an array.
  EXPECT_EQ(write_compact(sample_redemption()),
            R"({"id":"r1","user_name":"amy","text":"hello there","reward_id":"rw","reward_title":"Speak",)"
            R"("cost":4294967295,"queued_at":1765790000})");
  EXPECT_EQ(write_compact(TTSHistoryEntry{"r1", "amy", "hi", "Speak", 100, 0}),
            R"({"id":"r1","user_name":"amy","text":"hi","reward_title":"Speak","cost":100,"completed_at":0})");
  EXPECT_EQ(overlay_state_text({{}, default_tts_settings(), TTSStats{1, 0, 1, 50}}),
            R"({"queue":[],"settings":{"enabled":true,"voice_rate":0.5,"voice_pitch":1.0,"volume":1.0,)"
            R"("queue_enabled":true,"max_queue_length":10,"profanity_filter":true,"chaos_mode":false},)"
            R"("stats":{"total_redemptions":1,"pending_count":0,"completed_count":1,"total_points_spent":50}})");
}

// JSON has no way to write NaN, so a single such float makes the whole state unwritable.
TEST(TtsOverlayStateRecord, AnUnwritableStateAnswersAnEmptyObject) {
  TtsOverlayState state{{sample_redemption()}, default_tts_settings(), {}};
  state.settings.volume = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(overlay_state_text(state), "{}");
}

// Skipped entries are named by their zero-based position in the input, so the second and third
// elements are reported as item 1 and item 2. The kept entries stay in their order.
TEST(TTSHistory, ADamagedEntryIsSkippedAndTheOthersKept) {
  auto history = read_tts_history(R"([
    {"id":"a","user_name":"amy","text":"one","reward_title":"Speak","cost":10,"completed_at":3},
    {"id":"b","user_name":"bob","text":"two","reward_title":"Speak","cost":4294967296,"completed_at":2},
    "not an entry",
    {"id":"c","user_name":"cat","text":"three","reward_title":"Speak","cost":30,"completed_at":1}
  ])");
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->items.size(), 2u);
  EXPECT_EQ(history->items[0].id, "a");
  EXPECT_EQ(history->items[1].id, "c");
  ASSERT_EQ(history->skipped.size(), 2u);
  EXPECT_TRUE(history->skipped[0].starts_with("item 1: invalid value: integer `4294967296`, expected u32"))
      << history->skipped[0];
  EXPECT_TRUE(history->skipped[1].starts_with("item 2: ")) << history->skipped[1];

  // Skipping works only inside a readable array. An object at the top level, or text that is not
  // JSON, fails the whole read.
  EXPECT_FALSE(read_tts_history(R"({"id":"a"})"));
  EXPECT_FALSE(read_tts_history("[{]"));
}

}  // namespace
}  // namespace corvane::tts
