// The raid finder's records: its four files, the command arguments and
// replies, and the Helix replies it reads.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "log/log.hpp"
#include "commands/raid/helix.hpp"
#include "commands/raid/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace corvane::raid {

// The id and the direction vary and the rest is fixed, so a mix-up of entries or lists shows in a
// comparison.
RaidRecord sample_raid(std::string id, std::string type) {
  return {std::move(id), std::move(type), "42", "Amy", "https://img/amy.png", 17, "2026-12-15T08:00:00Z"};
}
RaidStreamerEntry sample_entry() { return {"7", "Bob", "bob", "https://img/bob.png"}; }
RaidMatchingPreferences sample_prefs() {
  // Each value differs from the default record's, so a key lost in writing cannot be hidden by the
  // default filled in on reading. The numbers 1 to 9 also differ from one another, which exposes a
  // value that lands in the wrong field.
  return {true,   1,      2,      3,   4, true, {"drama*"}, {"chill"}, 5, 6, 7, 8, "followers", {"speedrun"},
          {"18+"}, "bob", true, 9};
}
RaidCandidate sample_candidate() {
  // Both optional times are set here; GoldenTexts resets them to cover the nulls.
  return {"7", "Bob", "bob", "p", "Title", "Chess", 12, "2026-12-01T10:00:00Z", 2, 88, "starred", {"en", "Chill"},
          "2026-12-15T07:00:00Z"};
}

// Lists hold at least one item wherever a record has them, so the nested types are exercised too.
// The status uses 12.25 and 35.25 because binary floating point holds them exactly and an equality
// check is fair.
CORVANE_ROUND_TRIP(RaidHistory, RaidHistory{{sample_raid("a", "outgoing")}, {sample_raid("b", "incoming")}})
CORVANE_ROUND_TRIP(RaidStreamerEntry, sample_entry())
CORVANE_ROUND_TRIP(RaidPreferences, RaidPreferences{{sample_entry()}, {{"8", "Cy", "cy", ""}}})
CORVANE_ROUND_TRIP(RaidMatchingPreferences, sample_prefs())
CORVANE_ROUND_TRIP(AutoRaidConfig, AutoRaidConfig{true, "04:30", "most_viewers"})
CORVANE_ROUND_TRIP(AutoRaidStatus, AutoRaidStatus{true, true, 12.25, 35.25})
CORVANE_ROUND_TRIP(RaidCandidate, sample_candidate())
CORVANE_ROUND_TRIP(TwitchFollowedStreamsResponse,
                   TwitchFollowedStreamsResponse{{{"1", "a", "A", "Chess", "t", 3, "thumb", {"x"}, "2026-12-15T07:00:00Z"}}})
CORVANE_ROUND_TRIP(FollowersResponse, FollowersResponse{{{"1", "A", "a"}, {"2", "B", "b"}}})
CORVANE_ROUND_TRIP(TwitchStreamsResponse,
                   TwitchStreamsResponse{{{"1", "a", "A", "Chess", "t", 3, "de", {"x"}, "2026-12-15T07:00:00Z"}}})
CORVANE_ROUND_TRIP(MyStreamResponse, MyStreamResponse{{{"509658", "Just Chatting", 40, "en", {"a", "b"}}}})
CORVANE_ROUND_TRIP(StreamResponse, StreamResponse{{{"2026-12-15T07:00:00Z"}}})
CORVANE_ROUND_TRIP(TwitchUsersResponse, TwitchUsersResponse{{{"1", "a", "A", "https://img/a.png"}}})

namespace {
using nlohmann::json;

using records::testing::text_error;
using records::testing::value_error;

// The five keys without a default, which are also the first five in the record's order. Apart from
// the language flag the values differ from the defaults, so a default used in place of a given
// value would show.
json five_required() {
  return {{"requireSameLanguage", false}, {"viewerMin", 0}, {"viewerMax", 500}, {"tagWeight", 5}, {"languageBonus", 0}};
}
// Takes the base by value, so a test can derive many variants from one object. An existing key is
// overwritten and a new one is added.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}
json without(json base, std::initializer_list<const char*> keys) {
  // Erasing a key that is not there does nothing.
  for (const char* key : keys) base.erase(key);
  return base;
}

TEST(RaidMatchingPreferences, LaterKeysTakeTheirDefaultsTheFirstFiveAreRequired) {
  // Four fields are changed and requireSameLanguage is left alone, because the input's false is
  // the default as well.
  RaidMatchingPreferences expected = default_raid_matching_preferences();
  expected.viewer_min = 0;
  expected.viewer_max = 500;
  expected.tag_weight = 5;
  expected.language_bonus = 0;
  // Four spellings of one record: the required keys alone, an explicit null for the optional
  // target, an explicit empty list, and an array by position that stops after the fifth element.
  for (const json& value : {five_required(), with(five_required(), "selectedRaidTarget", nullptr),
                            with(five_required(), "excludedTagPatterns", json::array()),
                            json::array({false, 0, 500, 5, 0})}) {
    SCOPED_TRACE(value.dump());
    auto read = records::read_value<RaidMatchingPreferences>(value);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected);
  }

  // With several keys missing, the first in record order is named, not the first one erased. A
  // snake_case key is no substitute for the camelCase one. Null is refused where the field has a
  // default but is not optional. 4294967296 is 2 to the 32nd, one above the largest u32, and
  // 10000.0 is refused for being a floating point number although it is whole.
  const std::pair<json, const char*> rows[] = {
      {without(five_required(), {"viewerMin"}), "missing field `viewerMin`"},
      {without(five_required(), {"languageBonus", "requireSameLanguage"}), "missing field `requireSameLanguage`"},
      {with(without(five_required(), {"viewerMin"}), "viewer_min", 0), "missing field `viewerMin`"},
      {with(five_required(), "priorityPreset", nullptr), "invalid type: null, expected a string"},
      {with(five_required(), "excludedTagPatterns", nullptr), "invalid type: null, expected a sequence"},
      {with(five_required(), "excludedTagPatterns", {"a", 1}), "invalid type: integer `1`, expected a string"},
      {with(five_required(), "viewerMax", 4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {with(five_required(), "viewerMax", 10000.0), "invalid type: floating point `10000.0`, expected u32"},
      {json::array({false, 0, 500, 5}), "invalid length 4, expected struct RaidMatchingPreferences with 18 elements"},
  };
  for (const auto& [value, error] : rows) EXPECT_EQ(value_error<RaidMatchingPreferences>(value), error) << value.dump();
}

// The record used without a file, as the file and the reply write it.
TEST(RaidMatchingPreferences, DefaultRecordWritesEveryKeyInOrder) {
  // Compared as text, since a comparison of parsed objects would not notice a changed key order.
  // The empty target is written as null and not left out.
  EXPECT_EQ(records::write_compact(default_raid_matching_preferences()),
            R"({"requireSameLanguage":false,"viewerMin":10,"viewerMax":10000,"tagWeight":10,"languageBonus":30,)"
            R"("autoRaidOnEnd":false,"excludedTagPatterns":[],"includedTagPatterns":[],"exclusionPenalty":25,)"
            R"("followerWeight":15,"followedWeight":20,"reciprocityWeight":20,"priorityPreset":"mutual",)"
            R"("titleIncludePatterns":[],"titleExcludePatterns":[],"selectedRaidTarget":null,)"
            R"("autoEndStreamAfterRaid":false,"autoEndDelaySeconds":5})");
}

TEST(RaidArguments, StreamerEntryAndAutoRaidConfigHaveNoDefaults) {
  const json entry = {{"userId", "7"}, {"displayName", "Bob"}, {"login", "bob"}, {"profileImageUrl", ""}};
  // An empty string from value_error means that the value was read without an error.
  EXPECT_EQ(value_error<RaidStreamerEntry>(entry), "");
  EXPECT_EQ(value_error<AutoRaidConfig>(json::array({true, "03:00", "recent_raiders"})), "");
  EXPECT_EQ(records::read_value<AutoRaidConfig>(json::array({false, "03:00", "recent_raiders"})).value(),
            default_auto_raid_config());

  // An array that is too short is reported with the record's name and its element count, while one
  // that is too long gets a different message. As the null and snake_case rows show, an empty
  // image must be given as "".
  const std::pair<std::string, const char*> rows[] = {
      {value_error<RaidStreamerEntry>(with(entry, "profileImageUrl", nullptr)), "invalid type: null, expected a string"},
      {value_error<RaidStreamerEntry>(with(without(entry, {"userId"}), "user_id", "7")), "missing field `userId`"},
      {value_error<RaidStreamerEntry>(json::array({"7", "Bob", "bob"})),
       "invalid length 3, expected struct RaidStreamerEntry with 4 elements"},
      {value_error<AutoRaidConfig>(json::object()), "missing field `enabled`"},
      {value_error<AutoRaidConfig>(json::array({true, "03:00"})),
       "invalid length 2, expected struct AutoRaidConfig with 3 elements"},
      {value_error<AutoRaidConfig>(json::array({true, "03:00", "recent_raiders", 1})),
       "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& [error, expected] : rows) EXPECT_EQ(error, expected);
}

// Pins the replies' key orders and their nulls.
TEST(RaidReplies, GoldenTexts) {
  // Empty optionals keep their keys and are written as null, so a reader finds the same set of
  // keys in each reply.
  EXPECT_EQ(records::write_compact(AutoRaidStatus{true, false, std::nullopt, std::nullopt}),
            R"({"enabled":true,"isRunning":false,"streamUptimeHours":null,"hoursUntilTrigger":null})");
  RaidCandidate fresh = sample_candidate();
  fresh.last_raided_at.reset();
  fresh.started_at.reset();
  EXPECT_EQ(records::write_compact(fresh),
            R"({"userId":"7","displayName":"Bob","login":"bob","profileImageUrl":"p","streamTitle":"Title",)"
            R"("gameName":"Chess","viewerCount":12,"lastRaidedAt":null,"raidedYouCount":2,"score":88,)"
            R"("reason":"starred","tags":["en","Chill"],"startedAt":null})");
  // The indented form uses two spaces, keeps an empty list on one line as [] and ends without a
  // newline.
  EXPECT_EQ(records::write_pretty(RaidHistory{{sample_raid("a", "outgoing")}, {}}),
            "{\n  \"outgoing\": [\n    {\n      \"id\": \"a\",\n      \"raidType\": \"outgoing\",\n"
            "      \"userId\": \"42\",\n      \"displayName\": \"Amy\",\n"
            "      \"profileImageUrl\": \"https://img/amy.png\",\n      \"viewerCount\": 17,\n"
            "      \"timestamp\": \"2026-12-15T08:00:00Z\"\n    }\n  ],\n  \"incoming\": []\n}");
}

// Captures what the raid logger writes while a history is read. The logger is shared with the rest
// of the process, so the sink and the level are put back after each test.
class RaidHistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    log::add_sink(*logger_, sink_);
    level_ = logger_->level();
    // Lets warnings and above through, so that the line count in the test is not disturbed by
    // informational messages.
    logger_->set_level(spdlog::level::warn);
  }
  void TearDown() override {
    log::remove_sink(*logger_, sink_);
    logger_->set_level(level_);
  }
  std::shared_ptr<spdlog::logger> logger_ = log::module("raid");
  // Holds the last 16 messages, well above the two that the test expects.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::level::level_enum level_ = spdlog::level::info;
};

// A damaged entry costs only itself and is logged; the history is kept.
TEST_F(RaidHistoryFile, DamagedEntriesAreLeftOutAndLogged) {
  // One entry lacks a required key and the other has a fraction where a u32 belongs, so both kinds
  // of damage are covered, one in each list.
  json bad_image = records::write_value(sample_raid("b", "outgoing"));
  bad_image.erase("profileImageUrl");
  json bad_count = with(records::write_value(sample_raid("d", "incoming")), "viewerCount", 1.5);
  const json file = {{"outgoing", {records::write_value(sample_raid("a", "outgoing")), bad_image,
                                   records::write_value(sample_raid("c", "outgoing"))}},
                     {"incoming", {bad_count}}};
  auto read = read_raid_history(file.dump(2));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->history, (RaidHistory{{sample_raid("a", "outgoing"), sample_raid("c", "outgoing")}, {}}));
  // The index is the entry's place in the file, counted from 0, so b is item 1 although a and c
  // end up next to each other. These messages carry no line and column, unlike the failures of the
  // whole file below.
  EXPECT_EQ(read->skipped, (std::vector<std::string>{"outgoing item 1: missing field `profileImageUrl`",
                                                      "incoming item 0: invalid type: floating point `1.5`, expected u32"}));
  const auto lines = sink_->last_formatted();
  // One warning for each skipped entry, with the outgoing list reported first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[Raid] Skipped a damaged raid history entry: outgoing item 1: missing field `profileImageUrl`"),
            std::string::npos);

  // Damage to a list itself is not skipped: a missing or null list fails the whole read. Column 15
  // is the closing brace, where the missing key becomes certain, and column 16 is the end of null.
  EXPECT_EQ(read_raid_history(R"({"outgoing":[]})").error(), "missing field `incoming` at line 1 column 15");
  EXPECT_EQ(read_raid_history(R"({"outgoing":null,"incoming":[]})").error(),
            "invalid type: null, expected a sequence at line 1 column 16");
}

// The followed-stream and stream items differ in `game_name` and the seventh key.
TEST(RaidHelixReplies, ItemRulesAndWholeReplyFailures) {
  // Has no game_name and carries an extra "type" key. The followed-stream record accepts it with
  // an empty game name, while the stream record refuses it further down.
  const std::string followed = R"({"user_id":"1","user_login":"a","user_name":"A","title":"t","viewer_count":0,"type":"live"})";
  auto streams = records::read_text<TwitchFollowedStreamsResponse>(R"({"data":[)" + followed +
                                                                   R"(],"pagination":{"cursor":"x"}})");
  ASSERT_TRUE(streams) << streams.error();
  // The absent game name, thumbnail, tags and start time all come out empty, and the unknown
  // "type" and "pagination" keys are ignored.
  EXPECT_EQ(streams->data, (std::vector<TwitchFollowedStream>{{"1", "a", "A", "", "t", 0, "", {}, ""}}));
  // By position, the seventh element and the follower's second pin their orders.
  EXPECT_EQ(records::read_text<TwitchStreamsResponse>(R"({"data":[["1","a","A","Chess","t",3,"de"]]})")->data,
            (std::vector<TwitchStreamData>{{"1", "a", "A", "Chess", "t", 3, "de", {}, ""}}));
  EXPECT_EQ(records::read_text<TwitchFollowedStreamsResponse>(R"({"data":[["1","a","A","Chess","t",3,"thumb"]]})")->data,
            (std::vector<TwitchFollowedStream>{{"1", "a", "A", "Chess", "t", 3, "thumb", {}, ""}}));
  EXPECT_EQ(records::read_text<FollowersResponse>(R"({"data":[["1","Amy","amy"]]})")->data,
            (std::vector<FollowerData>{{"1", "Amy", "amy"}}));
  // A user without a picture key is still read, with an empty address.
  EXPECT_EQ(records::read_text<TwitchUsersResponse>(R"({"data":[{"id":"1","login":"a","display_name":"A"}]})")
                ->data[0].profile_image_url,
            "");
  // An empty list is a valid reply: it is what a channel that is not live gets.
  EXPECT_TRUE(records::read_text<MyStreamResponse>(R"({"data":[]})")->data.empty());

  // A single bad item fails the whole reply here, unlike in the history file. A missing key is
  // reported at the item's closing brace: the 9 characters before the item and its own 91 give
  // column 100. An error reply from Helix has no data key, so it fails as well and is not taken
  // for an empty list.
  const std::pair<std::string, const char*> rows[] = {
      {text_error<TwitchStreamsResponse>(R"({"data":[)" + followed + "]}"), "missing field `game_name` at line 1 column 100"},
      {text_error<TwitchFollowedStreamsResponse>(R"({"data":[{"user_id":"1","user_login":"a","user_name":"A","title":"t","viewer_count":0,"tags":null}]})"),
       "invalid type: null, expected a sequence at line 1 column 97"},
      {text_error<TwitchFollowedStreamsResponse>(R"({"data":[{"user_id":"1","user_login":"a","user_name":"A","title":"t","viewer_count":1.5}]})"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 87"},
      {text_error<FollowersResponse>(R"({"error":"Unauthorized","status":401})"), "missing field `data` at line 1 column 37"},
      {text_error<StreamResponse>(R"({"data":[{}]})"), "missing field `started_at` at line 1 column 11"},
      {text_error<MyStreamResponse>(R"({"data":[["1","Chess"]]})"),
       "invalid length 2, expected struct MyStreamData with 5 elements at line 1 column 22"},
  };
  for (const auto& [error, expected] : rows) EXPECT_EQ(error, expected);
}

}  // namespace
}  // namespace corvane::raid
