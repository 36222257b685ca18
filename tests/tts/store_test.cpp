// Settings, counters and history with their files.
#include <gtest/gtest.h>

#include "tts_fixture.hpp"

namespace corvane::tts {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has no chaos_mode, and differs from the defaults in enabled and the queue length, so a test can
// tell whether the file was used.
const char* kStoredOff =
    R"({"enabled":false,"voice_rate":0.7,"voice_pitch":1.2,"volume":0.3,"queue_enabled":true,)"
    R"("max_queue_length":2,"profanity_filter":false})";

using TtsSettings = TtsTest;

// Asking for the settings must not write them; the file appears only with a save.
TEST_F(TtsSettings, NoFileGivesTheDefaultsAndCreatesNoFile) {
  auto s = tts_get_settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, default_tts_settings());
  EXPECT_FALSE(fs::exists(app_data_file("tts_settings.json")));
}

TEST_F(TtsSettings, AStoredFileWithoutChaosModeLoads) {
  put_file("tts_settings.json", kStoredOff);
  auto s = tts_get_settings();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->enabled);
  EXPECT_EQ(s->max_queue_length, 2u);
  EXPECT_FALSE(s->chaos_mode);
  EXPECT_EQ(logs.count("[TTSSettings] Loaded from disk"), 1);
}

// One missing field rejects the whole file: enabled stays true although the file says false. The
// failed read still counts as the load, so the second query neither opens the file again nor logs
// a second failure.
TEST_F(TtsSettings, AFileWithoutVoiceRateKeepsTheDefaultsAndIsNotReadAgain) {
  put_file("tts_settings.json",
           R"({"enabled":false,"voice_pitch":1,"volume":1,"queue_enabled":true,"max_queue_length":2,)"
           R"("profanity_filter":true})");
  EXPECT_EQ(*tts_get_settings(), default_tts_settings());
  EXPECT_EQ(logs.count("[TTSSettings] Failed to parse: missing field `voice_rate`"), 1);
  put_file("tts_settings.json", kStoredOff);  // mended meanwhile: still not read in this process
  EXPECT_EQ(*tts_get_settings(), default_tts_settings());
  EXPECT_EQ(logs.count("[TTSSettings] Failed to parse"), 1);
}

// Nothing asks for the settings beforehand, so the enqueue has to load them itself. With the
// defaults in place the redemption would have been accepted.
TEST_F(TtsSettings, AStoredDisabledIsHonouredByTheFirstEnqueue) {
  put_file("tts_settings.json", kStoredOff);
  auto queued = tts_enqueue_redemption(redemption("r1"));
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error(), "TTS is disabled");
}

// The file on disk says disabled, and no query comes before the save. If the save did not count as
// the load, the next query would bring the old file back over the saved values.
TEST_F(TtsSettings, ASaveIsWrittenPrettyAndCountsAsTheFirstRead) {
  put_file("tts_settings.json", kStoredOff);
  auto chaos = settings_with([](TTSSettings& s) { s.chaos_mode = true; });
  ASSERT_TRUE(tts_save_settings(chaos).wait());
  EXPECT_EQ(*tts_get_settings(), chaos);
  EXPECT_EQ(slurp(app_data_file("tts_settings.json")), records::write_pretty(chaos));
  EXPECT_NE(slurp(app_data_file("tts_settings.json")).find("\n  \"enabled\": true,"), std::string::npos);
  EXPECT_EQ(logs.count("TTS settings saved"), 1);
}

// The settings in memory change only once the file has been written, so after a failed save the
// defaults are still in effect and the success line is not logged.
TEST_F(TtsSettings, ASaveThatCannotWriteRejectsAndChangesNothing) {
  fs::create_directories(app_data_file("tts_settings.json"));  // a folder: no rename can replace it, even as root
  auto off = settings_with([](TTSSettings& s) { s.enabled = false; });
  auto saved = tts_save_settings(off).wait();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save TTS settings: ")) << saved.error();
  EXPECT_EQ(*tts_get_settings(), default_tts_settings());
  EXPECT_EQ(logs.count("[TTSSettings] Failed to save: "), 1);
  EXPECT_EQ(logs.count("TTS settings saved"), 0);
}

// The save is the first call to touch the file here, so it has to notice by itself that the old
// content cannot be parsed and keep it under the .bad name before writing.
TEST_F(TtsSettings, AnUnreadableFileIsSetAsideByTheNextSave) {
  put_file("tts_settings.json", "{not json");
  ASSERT_TRUE(tts_save_settings(default_tts_settings()).wait());
  EXPECT_EQ(slurp(app_data_file("tts_settings.json.bad")), "{not json");
}

using TtsStatsTest = TtsTest;

// Checks the file and the counters in memory separately, as a reset of only one of them would come
// undone or go unnoticed until the next start.
TEST_F(TtsStatsTest, AResetWritesFourZerosThatReadBack) {
  put_file("tts_stats.json", R"({"total_redemptions":5,"pending_count":0,"completed_count":4,"total_points_spent":9})");
  ASSERT_TRUE(tts_reset_stats());
  EXPECT_EQ(records::read_text<TTSStats>(slurp(app_data_file("tts_stats.json"))), TTSStats{});
  EXPECT_EQ(*tts_get_stats(), TTSStats{});
  EXPECT_EQ(logs.count("TTS stats reset"), 1);
}

// The enqueue must load the file before it counts. Total goes from 5 to 6, completed stays 4,
// points become 9 + 250 = 259, and pending starts again from 0 and becomes 1. Counting first would
// lose the stored numbers.
TEST_F(TtsStatsTest, StoredCountsSurviveARedemptionCountedBeforeTheFirstQuery) {
  put_file("tts_stats.json", R"({"total_redemptions":5,"pending_count":3,"completed_count":4,"total_points_spent":9})");
  auto queued = tts_enqueue_redemption(redemption("r1", 250));
  ASSERT_TRUE(queued);
  // The stored pending 3 counted items of a queue that did not survive.
  EXPECT_EQ(*queued, (TTSStats{6, 1, 4, 259}));
  EXPECT_EQ(*tts_get_stats(), (TTSStats{6, 1, 4, 259}));
}

// Only the pending count is dropped on loading; the other three are kept as stored.
TEST_F(TtsStatsTest, AStoredPendingCountReadsAsZero) {
  put_file("tts_stats.json", R"({"total_redemptions":5,"pending_count":3,"completed_count":2,"total_points_spent":9})");
  EXPECT_EQ(*tts_get_stats(), (TTSStats{5, 0, 2, 9}));
}

using TtsHistory = TtsTest;

// Builds n entries, newest first: with n = 3 they are h0, h1 and h2, completed at 1000, 999 and
// 998. The subtraction is unsigned, so first_at must be at least n - 1.
std::string history_file(int n, std::uint64_t first_at = 1000) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < n; ++i)
    list.push_back({{"id", "h" + std::to_string(i)}, {"user_name", "u"}, {"text", "t"}, {"reward_title", "Speak"},
                    {"cost", 1}, {"completed_at", first_at - i}});
  return list.dump(2);
}

std::vector<std::string> ids(const std::vector<TTSHistoryEntry>& history) {
  std::vector<std::string> out;
  for (const auto& e : history) out.push_back(e.id);
  return out;
}

// h1 is already in the history, so its completion adds no second entry and does not move the old
// one. The file is removed first to show that it is written even though the list is the same. The
// counters go up by one regardless.
TEST_F(TtsHistory, AKnownIdLeavesTheListRewritesTheFileAndStillCounts) {
  put_file("tts_history.json", history_file(2));
  const auto before = *tts_get_history();
  std::filesystem::remove(app_data_file("tts_history.json"));
  ASSERT_TRUE(tts_enqueue_redemption(redemption("h1")));
  ASSERT_TRUE(tts_process_next());
  EXPECT_EQ(*tts_get_history(), before);
  EXPECT_EQ(records::read_text<std::vector<TTSHistoryEntry>>(slurp(app_data_file("tts_history.json"))), before);
  EXPECT_EQ(*tts_get_stats(), (TTSStats{1, 0, 1, 0}));
}

// Completions go to the front and the list is cut to 50 from the back. After r0 to r50, the
// newest, r50, is first, r0 is gone and r1 is last.
TEST_F(TtsHistory, The51stCompletionDropsTheOldest) {
  testing::set_tts_clock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  for (int i = 0; i < 51; ++i) {
    ASSERT_TRUE(tts_enqueue_redemption(redemption("r" + std::to_string(i))));
    ASSERT_TRUE(tts_process_next());
  }
  auto history = *tts_get_history();
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front().id, "r50");
  EXPECT_EQ(history.back().id, "r1");
  EXPECT_EQ(history.front().completed_at, 1700000000u);
}

// Loading does not apply the limit of 50, only a completion does. The new entry plus the first 49
// of the file, h0 to h48, make up the 50.
TEST_F(TtsHistory, ALongerFileIsAnsweredWholeAndCutByTheNextCompletion) {
  put_file("tts_history.json", history_file(60));
  EXPECT_EQ(tts_get_history()->size(), 60u);
  ASSERT_TRUE(tts_enqueue_redemption(redemption("new")));
  ASSERT_TRUE(tts_process_next());
  auto history = *tts_get_history();
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front().id, "new");
  EXPECT_EQ(history.back().id, "h48");
  EXPECT_EQ(records::read_text<std::vector<TTSHistoryEntry>>(slurp(app_data_file("tts_history.json")))->size(), 50u);
}

// The clock gives -5 seconds, which would wrap to a huge number if it were simply converted to the
// unsigned field.
TEST_F(TtsHistory, AClockBefore1970StampsZero) {
  testing::set_tts_clock([] { return std::chrono::system_clock::time_point(-std::chrono::seconds(5)); });
  ASSERT_TRUE(tts_enqueue_redemption(redemption("r1")));
  ASSERT_TRUE(tts_process_next());
  EXPECT_EQ(tts_get_history()->at(0).completed_at, 0u);
}

TEST_F(TtsHistory, ADamagedEntryIsSkippedAndLogged) {
  auto list = nlohmann::json::parse(history_file(3));
  // Damages only the middle entry, h1, which is at zero-based position 1 and so is reported as
  // item 1.
  list[1].erase("cost");
  put_file("tts_history.json", list.dump());
  EXPECT_EQ(ids(*tts_get_history()), (std::vector<std::string>{"h0", "h2"}));
  EXPECT_EQ(logs.count("[TTSHistory] Skipped a damaged entry: item 1: missing field `cost`"), 1);
  EXPECT_EQ(logs.count("[TTSHistory] Loaded 2 items"), 1);
}

// A file that is not an array gives an empty history but is not touched by the query. The next
// completion moves its exact text to the .bad name, and the new list starts with that completion
// alone.
TEST_F(TtsHistory, ANonArrayFileIsSetAsideAtTheNextSave) {
  put_file("tts_history.json", R"({"id":"h0"})");
  EXPECT_TRUE(tts_get_history()->empty());
  EXPECT_EQ(logs.count("[TTSHistory] Failed to parse: "), 1);
  ASSERT_TRUE(tts_enqueue_redemption(redemption("r1")));
  ASSERT_TRUE(tts_process_next());
  EXPECT_EQ(slurp(app_data_file("tts_history.json.bad")), R"({"id":"h0"})");
  EXPECT_EQ(ids(*tts_get_history()), std::vector<std::string>{"r1"});
}

}  // namespace
}  // namespace corvane::tts
