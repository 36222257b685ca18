// The four raid files: history limits and order, timestamps, parallel
// inserts, the star and exclude rules, the matching and auto-raid files.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "raid_test_support.hpp"
#include "records/rfc3339.hpp"

namespace corvane::raid::testing {
namespace {

using nlohmann::json;

// Each test works on its own temporary home, and the log member collects the raid module's lines
// so that tests can count them.
class RaidFiles : public corvane::testing::TempHome {
 protected:
  // Plants raw text past the normal save path, which is how tests get damaged files. The folder is
  // made first because ofstream does not create it, and the temporary stream closes at the end of
  // the statement, so the text is on disk before the next read.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(data / "corvane");
    std::ofstream(app_data_file(name)) << text;
  }
  // Entries are named "o0", "o1" and so on from the front, where the newest belongs. The single
  // incoming entry "keep" is there to show that the other list is left alone.
  RaidHistory with_outgoing(std::size_t n) {
    RaidHistory h;
    for (std::size_t i = 0; i < n; ++i)
      h.outgoing.push_back({"o" + std::to_string(i), "outgoing", "u", "N", "", 1, "2026-01-01T00:00:00+00:00"});
    h.incoming.push_back({"keep", "incoming", "u", "N", "", 1, "2026-01-01T00:00:00+00:00"});
    return h;
  }
  corvane::testing::LogLines log{"corvane_pro_lib::commands::raid"};
};

TEST_F(RaidFiles, HistoryKeepsTheNewestHundredOfTheListThatGrows) {
  // Each pair is the outgoing count before and after one insert: the first entry, the one that
  // fills the list, one that pushes a single entry out, and an overlong list cut from 151 to 100.
  for (auto [before, after] : {std::pair<std::size_t, std::size_t>{0, 1}, {99, 100}, {100, 100}, {150, 100}}) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(save_raid_history(with_outgoing(before)).wait());
    // The count is the largest 32-bit unsigned value, so a signed or narrower type on the way
    // through the file would show.
    ASSERT_TRUE(run(record_raid("42", "Zed", "https://img/z.png", 4294967295u, "outgoing")));
    auto h = get_raid_history();
    ASSERT_EQ(h.outgoing.size(), after);
    EXPECT_EQ(h.outgoing[0].user_id, "42");
    EXPECT_EQ(h.outgoing[0].viewer_count, 4294967295u);
    if (before) { EXPECT_EQ(h.outgoing[1].id, "o0"); }
    // The new record plus "o0" to "o98" makes 100, so "o99" and anything after it is dropped.
    if (before >= 100) { EXPECT_EQ(h.outgoing.back().id, "o98"); }
    ASSERT_EQ(h.incoming.size(), 1u);
    EXPECT_EQ(h.incoming[0].id, "keep");
  }
  EXPECT_EQ(log.count("[Raid] Recorded outgoing raid"), 4);
}

TEST_F(RaidFiles, AnyOtherRaidTypeGoesToIncomingAsSent) {
  // Only the exact text "outgoing" selects the outgoing list. Other spellings and the empty text
  // go to incoming, and the text is stored unchanged.
  ASSERT_TRUE(run(record_raid("1", "A", "", 3, "Outgoing")));
  ASSERT_TRUE(run(record_raid("2", "B", "", 3, "")));
  ASSERT_TRUE(add_incoming_raid("3", "C", "https://img/c.png", 9).wait());
  auto h = get_raid_history();
  ASSERT_EQ(h.incoming.size(), 3u);
  // New entries go to the front, so the list reads in the reverse order of the calls.
  EXPECT_EQ(h.incoming[0].raid_type, "incoming");
  EXPECT_EQ(h.incoming[1].raid_type, "");
  EXPECT_EQ(h.incoming[2].raid_type, "Outgoing");
  EXPECT_TRUE(h.outgoing.empty());
  // This is the form of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(h.incoming[0].id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(h.incoming[0].timestamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
}

TEST_F(RaidFiles, TimestampDigits) {
  using namespace std::chrono;
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120 ms gives .120,
  // while 123456700 ns does not fit in six digits and gets nine.
  const sys_seconds base = sys_days{2025y / 3 / 1} + 20h + 15min + 7s;
  EXPECT_EQ(records::rfc3339_utc(base), "2025-03-01T20:15:07+00:00");
  EXPECT_EQ(records::rfc3339_utc(base + milliseconds(120)), "2025-03-01T20:15:07.120+00:00");
  EXPECT_EQ(records::rfc3339_utc(base + microseconds(123456)), "2025-03-01T20:15:07.123456+00:00");
  // The value is a multiple of 100 ns, so the cast to the system clock's tick keeps it exact even
  // where that tick is 100 ns.
  EXPECT_EQ(records::rfc3339_utc(time_point_cast<system_clock::duration>(base + nanoseconds(123456700))),
            "2025-03-01T20:15:07.123456700+00:00");
}

TEST_F(RaidFiles, ParallelInsertsKeepEveryRecord) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      for (int j = 0; j < 5; ++j) {
        // Odd threads record outgoing raids and even ones incoming, four threads of five inserts
        // each, hence 20 per list. Both lists live in one file, so an insert that did not hold
        // others off between its read and its write would lose records.
        if (i % 2) { ASSERT_TRUE(run(record_raid(std::to_string(i * 10 + j), "N", "", 1, "outgoing"))); }
        else { ASSERT_TRUE(add_incoming_raid(std::to_string(i * 10 + j), "N", "", 1).wait()); }
      }
    });
  for (auto& t : threads) t.join();
  auto h = get_raid_history();
  EXPECT_EQ(h.outgoing.size(), 20u);
  EXPECT_EQ(h.incoming.size(), 20u);
}

TEST_F(RaidFiles, DamagedHistoryReadsAsEmptyAndIsKeptAsideByTheNextSave) {
  // A missing file and a damaged one read the same, as an empty history.
  EXPECT_EQ(get_raid_history(), RaidHistory{});
  write("raid_history.json", "{not json");
  EXPECT_EQ(get_raid_history(), RaidHistory{});
  ASSERT_TRUE(run(record_raid("1", "A", "", 3, "outgoing")));
  EXPECT_EQ(get_raid_history().outgoing.size(), 1u);
  // The save keeps the damaged text under a .bad name before the new file takes its place.
  EXPECT_EQ(slurp(app_data_file("raid_history.json.bad")), "{not json");
  // A damaged entry costs only itself: the file is not set aside again.
  json file = records::write_value(with_outgoing(1));
  // Only this entry is lost on the next read, so afterwards incoming holds just the new record and
  // outgoing still has its own.
  file["incoming"][0].erase("timestamp");
  write("raid_history.json", file.dump());
  ASSERT_TRUE(add_incoming_raid("2", "B", "", 1).wait());
  auto h = get_raid_history();
  EXPECT_EQ(h.outgoing.size(), 1u);
  EXPECT_EQ(h.incoming.size(), 1u);
  EXPECT_EQ(slurp(app_data_file("raid_history.json.bad")), "{not json");
}

TEST_F(RaidFiles, StarAndExcludeTakeAChannelOffTheOtherList) {
  // A fresh install: no corvane folder yet.
  ASSERT_FALSE(std::filesystem::exists(data / "corvane"));
  RaidStreamerEntry bob{"7", "Bob", "bob", "p"};
  auto prefs = exclude_streamer(bob).wait();
  ASSERT_TRUE(prefs) << prefs.error();
  // The first list is the starred one, the second the excluded one. Starring below moves the
  // channel across, so it is never in both.
  EXPECT_EQ(*prefs, (RaidPreferences{{}, {bob}}));
  prefs = star_streamer(bob).wait();
  EXPECT_EQ(*prefs, (RaidPreferences{{bob}, {}}));
  prefs = star_streamer({"7", "Robert", "bob", "q"}).wait();  // already starred: the stored entry stays
  EXPECT_EQ(*prefs, (RaidPreferences{{bob}, {}}));
  EXPECT_EQ(log.count("[Raid] Starred streamer: Bob"), 1);
  EXPECT_EQ(log.count("[Raid] Starred streamer: Robert"), 0);
  EXPECT_EQ(get_raid_preferences(), *prefs);
  prefs = unstar_streamer("nobody").wait();
  // Removing an unknown id changes nothing, but it still succeeds and is logged, with the id since
  // there is no name.
  EXPECT_EQ(*prefs, (RaidPreferences{{bob}, {}}));
  EXPECT_EQ(log.count("[Raid] Unstarred streamer: nobody"), 1);
  prefs = unstar_streamer("7").wait();
  EXPECT_EQ(*prefs, RaidPreferences{});
  prefs = unexclude_streamer("7").wait();
  EXPECT_EQ(log.count("[Raid] Unexcluded streamer: 7"), 1);
  const auto text = slurp(app_data_file("raid_preferences.json"));
  // Empty lists are written out, with two-space indents and no newline at the end.
  EXPECT_EQ(text, "{\n  \"starred\": [],\n  \"excluded\": []\n}");
}

TEST_F(RaidFiles, AnUnreadablePreferencesFileIsSetAsideBeforeTheSave) {
  // The entry lacks its other fields. Unlike in the history, one such entry makes the whole file
  // unreadable, so the starred list reads as empty and survives only in the .bad copy.
  write("raid_preferences.json", R"({"starred":[{"userId":"1"}],"excluded":[]})");
  EXPECT_EQ(get_raid_preferences(), RaidPreferences{});
  ASSERT_TRUE(exclude_streamer({"2", "B", "b", ""}).wait());
  EXPECT_EQ(slurp(app_data_file("raid_preferences.json.bad")), R"({"starred":[{"userId":"1"}],"excluded":[]})");
  EXPECT_EQ(get_raid_preferences().excluded.size(), 1u);
}

TEST_F(RaidFiles, MatchingPreferences) {
  EXPECT_EQ(get_matching_preferences(), default_raid_matching_preferences());
  // The raid target is absent here and may be. A minimum above the maximum is also taken as it
  // stands: the two are not checked against each other.
  write("raid_matching_prefs.json",
        R"({"requireSameLanguage":true,"viewerMin":500,"viewerMax":100,"tagWeight":1,"languageBonus":2})");
  RaidMatchingPreferences five = default_raid_matching_preferences();
  five.require_same_language = true;
  five.viewer_min = 500;
  five.viewer_max = 100;
  five.tag_weight = 1;
  five.language_bonus = 2;
  EXPECT_EQ(get_matching_preferences(), five);
  // A missing field, a negative count and a fractional weight each discard the whole file for the
  // defaults; the good fields beside them are not kept.
  for (const char* bad : {R"({"requireSameLanguage":true,"viewerMax":100,"tagWeight":1,"languageBonus":2})",
                          R"({"requireSameLanguage":true,"viewerMin":-1,"viewerMax":100,"tagWeight":1,"languageBonus":2})",
                          R"({"requireSameLanguage":true,"viewerMin":1,"viewerMax":100,"tagWeight":2.5,"languageBonus":2})"}) {
    write("raid_matching_prefs.json", bad);
    EXPECT_EQ(get_matching_preferences(), default_raid_matching_preferences()) << bad;
  }
  five.selected_raid_target = "7";
  ASSERT_TRUE(save_matching_prefs(five).wait());
  // The set-aside text is the last of the bad ones, since that was the file in place when the save
  // ran.
  EXPECT_EQ(slurp(app_data_file("raid_matching_prefs.json.bad")), R"({"requireSameLanguage":true,"viewerMin":1,"viewerMax":100,"tagWeight":2.5,"languageBonus":2})");
  EXPECT_EQ(get_matching_preferences(), five);
  EXPECT_EQ(log.count("[Raid] Saved matching preferences"), 1);
}

TEST_F(RaidFiles, AutoRaidConfig) {
  EXPECT_EQ(get_auto_raid_config(), default_auto_raid_config());
  ASSERT_TRUE(save_auto_raid_config({true, "04:00", "most"}).wait());  // the first save creates the folder
  EXPECT_EQ(get_auto_raid_config(), (AutoRaidConfig{true, "04:00", "most"}));
  EXPECT_EQ(log.count("[Raid] Saved auto-raid config: enabled=true"), 1);
  write("auto_raid_config.json", R"({"enabled":true,"scheduleTime":"03:00"})");
  // Here an incomplete file is an error, where the matching preferences would fall back to
  // defaults. Saving still works and sets the bad file aside.
  EXPECT_EQ(get_auto_raid_config().error(), "Failed to load auto-raid config");
  ASSERT_TRUE(save_auto_raid_config({false, "03:00", "recent_raiders"}).wait());
  EXPECT_EQ(slurp(app_data_file("auto_raid_config.json.bad")), R"({"enabled":true,"scheduleTime":"03:00"})");
}

TEST_F(RaidFiles, NoAppDataFolder) {
  // With no data directory the history still reads as empty, but the auto-raid config and every
  // save here report the error.
  use_folders(home, std::nullopt);
  EXPECT_EQ(get_raid_history(), RaidHistory{});
  EXPECT_EQ(run(record_raid("1", "A", "", 3, "outgoing")).error(), "Could not find data directory");
  EXPECT_EQ(star_streamer({"1", "A", "a", ""}).wait().error(), "Could not find data directory");
  EXPECT_EQ(save_matching_prefs({}).wait().error(), "Could not find data directory");
  EXPECT_EQ(get_auto_raid_config().error(), "Could not find data directory");
}

TEST_F(RaidFiles, AFolderThatCannotBeMadeNamesTheReason) {
  std::filesystem::create_directories(data);
  // A plain file with the folder's name makes creating the folder fail. Only the start of the
  // message is compared, as the rest is the reason for the failure.
  std::ofstream(data / "corvane") << "a file where the folder goes";
  auto saved = run(record_raid("1", "A", "", 3, "outgoing"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to create data directory: ")) << saved.error();
  EXPECT_TRUE(star_streamer({"1", "A", "a", ""}).wait().error().starts_with("Failed to create data directory: "));
  EXPECT_EQ(get_raid_history(), RaidHistory{});
}

}  // namespace
}  // namespace corvane::raid::testing
