// The JSON forms of the watch-together queue, its settings and its state.
#include "commands/watch_together/records.hpp"

#include <gtest/gtest.h>

#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::watch_together;
using corvane::records::read_text;
using corvane::records::read_value;
using corvane::records::write_compact;
using nlohmann::json;

// Pins how the watch-together records are read and written: defaults for absent keys, exact error
// texts, key order, and which entry counts as current. The small builders here supply samples
// shared by the tests and the round-trip checks at the end. Reading from text and reading from a
// parsed value are both covered; only errors from text carry a line and column.
VideoEntry entry(std::string id, bool approved, bool played) {
  return VideoEntry{id, "https://youtu.be/" + id, id, Platform::YouTube, std::nullopt, "amy", approved, played};
}

// Each field differs from its default, so a field lost in a round trip shows up. 255 is the
// largest duck volume accepted.
WatchSettings sample_settings() { return WatchSettings{"!w", false, true, "Mic", "Desktop", true, false, "F9", 255}; }

VideoQueue sample_queue() {
  VideoQueue q;
  // The settings are a base class of the queue, so this assignment fills just that part and leaves
  // the queue's own fields.
  static_cast<WatchSettings&>(q) = sample_settings();
  q.queue = {entry("a", true, true), VideoEntry{"b", "u", "v", Platform::Unknown, "Title", "bob", true, false}};
  // Deliberately beyond the two entries: the index is kept as data and does not have to point at
  // one.
  q.current_index = 7;
  q.is_playing = true;
  q.volume = 0;
  return q;
}

// An empty string stands for a successful read, so good and bad values can share one table.
std::string failure(const json& value) {
  auto r = read_value<WatchSettings>(value);
  return r ? "" : r.error();
}

TEST(WatchRecords, QueueFileWithOnlyTheFirstSixKeys) {
  const auto read = read_text<VideoQueue>(
      R"({"queue":[],"current_index":2,"is_playing":true,"volume":70,"trigger_command":"!w","require_approval":false})");
  ASSERT_TRUE(read) << read.error();
  // Only the six given keys are set; the comparison then requires the other settings to have their
  // defaults.
  VideoQueue expected;
  expected.current_index = 2;
  expected.is_playing = true;
  expected.volume = 70;
  expected.trigger_command = "!w";
  expected.require_approval = false;
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(
      write_compact(default_video_queue()),
      R"({"queue":[],"current_index":0,"is_playing":false,"volume":50,"trigger_command":"!watch",)"
      R"("require_approval":true,"auto_mute_mic":false,"mic_source_name":"Mic/Aux","audio_source_name":"Browser",)"
      R"("auto_restore_audio":false,"ptt_enabled":true,"ptt_hotkey":"Control+Shift+Space","ptt_duck_volume":20})");

  // The column is where reading stopped. For 256, one more than a u8 holds, that is the number's
  // last digit at column 61; an absent field is noticed only at the closing brace, column 83.
  const std::pair<const char*, std::string> bad[] = {
      {R"({"queue":[],"current_index":0,"is_playing":false,"volume":256,"trigger_command":"!w","require_approval":true})",
       "invalid value: integer `256`, expected u8 at line 1 column 61"},
      {R"({"queue":[],"current_index":0,"is_playing":false,"volume":5,"trigger_command":"!w"})",
       "missing field `require_approval` at line 1 column 83"},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(read_text<VideoQueue>(text).error(), error);
}

TEST(WatchRecords, Entries) {
  const auto read = read_text<VideoEntry>(
      R"({"id":"x","url":"u","video_id":"v","platform":"YouTube","submitted_by":"amy","approved":true,"played":false})");
  ASSERT_TRUE(read) << read.error();
  // The title key is absent from the input, which is accepted, yet it is written back as null.
  EXPECT_EQ(read->title, std::nullopt);
  EXPECT_EQ(write_compact(*read),
            R"({"id":"x","url":"u","video_id":"v","platform":"YouTube","title":null,"submitted_by":"amy",)"
            R"("approved":true,"played":false})");
  // A name outside the list is an error; it does not fall back to Unknown.
  EXPECT_EQ(read_value<VideoEntry>(json::parse(R"({"id":"x","url":"u","video_id":"v","platform":"Vimeo",)"
                                               R"("submitted_by":"amy","approved":true,"played":false})"))
                .error(),
            "unknown variant `Vimeo`, expected `YouTube` or `Unknown`");
}

TEST(WatchRecords, CurrentEntry) {
  // The current entry is the first that is approved and not yet played. In the last row "a" lacks
  // approval, so "b" is chosen, and "c" is not reached although it would qualify.
  const std::pair<std::vector<VideoEntry>, std::optional<std::string>> rows[] = {
      {{}, std::nullopt},
      {{entry("a", true, true), entry("b", false, false)}, std::nullopt},
      {{entry("a", true, true), entry("b", true, false), entry("c", false, false)}, "b"},
      {{entry("a", false, false), entry("b", true, false), entry("c", true, false)}, "b"},
  };
  for (const auto& [queue, current] : rows) {
    const auto found = current_entry(queue);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, current);
  }
  // The sample's index is 7, yet the current entry is "b" at position 1: it is found by its flags,
  // not by the index.
  VideoQueue q = sample_queue();
  const WatchState state = watch_state(q);
  // Cuts the text at the end of the queue array, so the entries before it need not be repeated
  // here.
  EXPECT_EQ(write_compact(state).substr(write_compact(state).find("],\"current\"")),
            R"(],"current":{"id":"b","url":"u","video_id":"v","platform":"Unknown","title":"Title",)"
            R"("submitted_by":"bob","approved":true,"played":false},"is_playing":true,"volume":0})");
  // With "b" removed only the played "a" remains, so current becomes null.
  q.queue.pop_back();
  EXPECT_TRUE(write_compact(watch_state(q)).ends_with(R"(,"current":null,"is_playing":true,"volume":0})"));
}

TEST(WatchRecords, SettingsArgument) {
  // These two settings are the required ones; all others have defaults.
  const json only_two = json::parse(R"({"trigger_command":"!w","require_approval":false})");
  WatchSettings expected;
  expected.trigger_command = "!w";
  expected.require_approval = false;
  EXPECT_EQ(read_value<WatchSettings>(only_two).value(), expected);
  expected.require_approval = true;
  // Settings can also come as an array, filled by position. Two elements cover the required
  // fields, while one is too short and gives the length error checked below.
  EXPECT_EQ(read_value<WatchSettings>(json::parse(R"(["!w",true])")).value(), expected);

  // Each change is laid over the valid two-key object. 255 passes and 256 does not, and 20.0 is
  // refused although it is whole, because a floating point number is not taken as an integer.
  const std::pair<json, std::string> rows[] = {
      {{{"ptt_duck_volume", 255}}, ""},
      {{{"ptt_duck_volume", 256}}, "invalid value: integer `256`, expected u8"},
      {{{"ptt_duck_volume", 300}}, "invalid value: integer `300`, expected u8"},
      {{{"ptt_duck_volume", -1}}, "invalid value: integer `-1`, expected u8"},
      {{{"ptt_duck_volume", 20.0}}, "invalid type: floating point `20.0`, expected u8"},
      {{{"ptt_enabled", nullptr}}, "invalid type: null, expected a boolean"},
      // members are read in sorted key order: the first bad one by key is named
      {{{"trigger_command", 1}, {"audio_source_name", 2}}, "invalid type: integer `2`, expected a string"},
  };
  for (const auto& [change, error] : rows) {
    // A new copy for each row keeps one row's bad value out of the next.
    json value = only_two;
    value.update(change);
    EXPECT_EQ(failure(value), error) << value.dump();
  }
  EXPECT_EQ(failure(json::parse(R"({"require_approval":true})")), "missing field `trigger_command`");
  EXPECT_EQ(failure("!watch"), R"(invalid type: string "!watch", expected struct WatchSettings)");
  EXPECT_EQ(failure(json::parse(R"(["!w"])")), "invalid length 1, expected struct WatchSettings with 9 elements");
  EXPECT_EQ(write_compact(sample_settings()),
            R"({"trigger_command":"!w","require_approval":false,"auto_mute_mic":true,"mic_source_name":"Mic",)"
            R"("audio_source_name":"Desktop","auto_restore_audio":true,"ptt_enabled":false,"ptt_hotkey":"F9",)"
            R"("ptt_duck_volume":255})");
}

// The samples use values other than the defaults where they can, such as a set title and Unknown
// as the platform.
CORVANE_ROUND_TRIP(Platform, Platform::Unknown)
CORVANE_ROUND_TRIP(VideoEntry, VideoEntry{"id", "url", "vid", Platform::Unknown, "t", "bob", true, true})
CORVANE_ROUND_TRIP(VideoQueue, sample_queue())
CORVANE_ROUND_TRIP(WatchSettings, sample_settings())
CORVANE_ROUND_TRIP(WatchState, watch_state(sample_queue()))

}  // namespace
