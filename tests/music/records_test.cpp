// The JSON forms of the song queue, its settings and the song lookups.
#include <gtest/gtest.h>

#include "commands/music/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::music;
using corvane::records::read_text;
using corvane::records::testing::expect_read_cases;
using corvane::records::write_compact;

// Keys stand in the written order with no spaces between them, because WrittenForms reads this
// text and expects write_compact to give back the same bytes.
constexpr const char* kSong =
    R"({"id":"7d1f0b7e-3c4a-4b8e-9f00-1a2b3c4d5e6f","title":"Song","artist":"Band","durationSeconds":212,)"
    R"("thumbnailUrl":"https://i.ytimg.com/t.jpg","sourceUrl":"https://www.youtube.com/watch?v=abc",)"
    R"("sourceType":"youtube","requestedBy":"viewer","requestedAt":"2026-12-15T08:00:00+00:00"})";

// Only the id varies, so songs built here for one state differ in nothing else.
Song sample_song(std::string id) {
  return {std::move(id), "Title", "Artist", 245, "https://t/1.jpg", "https://www.youtube.com/watch?v=x1",
          "youtube", "viewer", "2026-12-15T08:00:00.123+00:00"};
}

TEST(MusicRecords, EdgeCases) {
  const std::string song = kSong;
  const std::string without_thumbnail = R"({"id":"a","title":"t","artist":"a","durationSeconds":1,)"
                                        R"("sourceUrl":"u","sourceType":"youtube","requestedBy":"v","requestedAt":"r"})";
  // Dropping the last character removes the closing brace, so the unknown key can be appended; the
  // last brace of the added text closes the song again.
  const std::string with_extra = song.substr(0, song.size() - 1) + R"(,"likes":{"n":[1,2]}})";
  // Each case pairs a text with the expected error, and an empty error means the read succeeds.
  // The last text lacks several keys, yet the error names durationSeconds, the first one missing
  // in field order.
  expect_read_cases<Song>({{without_thumbnail, "missing field `thumbnailUrl`"},
                      {with_extra, ""},
                      // snake_case keys are not this record's keys
                      {R"({"id":"a","title":"t","artist":"a","duration_seconds":1})", "missing field `durationSeconds`"}});

  // The fragment has no outer braces or commas, so each state below adds its own.
  const std::string flags = R"("isPlaying":true,"volume":40,"streamMuted":false,"positionSeconds":3)";
  const std::string null_current = "{\"queue\":[],\"currentSong\":null," + flags + ",\"history\":[]}";
  const std::string no_current = "{\"queue\":[" + song + "]," + flags + ",\"history\":[]}";
  const std::string no_history = "{\"queue\":[],\"currentSong\":" + song + "," + flags + "}";
  // A current song may be null or absent, but history must be there. The last text also lacks
  // history, yet the negative volume is what gets reported: values are checked as they are read,
  // before missing keys.
  expect_read_cases<MusicQueueState>({{null_current, ""},
                                 {no_current, ""},
                                 {no_history, "missing field `history`"},
                                 {R"({"queue":[],"isPlaying":false,"volume":-1})", "invalid value: integer `-1`, expected u32"}});
  EXPECT_FALSE(read_text<MusicQueueState>(null_current)->current_song);

  // Settings can also be read from an array by position, which must then hold all five values.
  expect_read_cases<MusicSettings>(
      {{"{}", "missing field `maxQueueSize`"},
       {R"({"max_queue_size":5,"max_song_duration":60,"allow_duplicates":true,"require_channel_points":false,)"
        R"("channel_point_cost":1})",
        "missing field `maxQueueSize`"},
       {"[50,900,false,false]", "invalid length 4, expected struct MusicSettings with 5 elements"},
       {"[50,900,false,false,100]", ""}});

  // Whole and fractional numbers both read as a duration, but a number inside a string is not
  // converted.
  expect_read_cases<YtDlpOutput>({{R"({"duration":212})", ""},
                             {R"({"duration":212.5})", ""},
                             {R"({"duration":"212"})", R"(invalid type: string "212", expected f64)"}});
  EXPECT_EQ(read_text<YtDlpOutput>(R"({"duration":212.5,"formats":[{"id":1}]})")->duration, 212.5);
  // Comparing the whole record shows that absent keys leave their fields empty instead of failing
  // the read.
  EXPECT_EQ(read_text<YtDlpOutput>(R"({"title":"Only"})").value(), (YtDlpOutput{"Only", {}, {}, {}, {}}));
  EXPECT_EQ(read_text<YouTubeOEmbedResponse>(R"({"author_name":"Band","version":"1.0"})").value(),
            (YouTubeOEmbedResponse{{}, "Band", {}}));
}

// The written key orders; the empty state is also the missing-file state.
TEST(MusicRecords, WrittenForms) {
  EXPECT_EQ(write_compact(default_music_settings()),
            R"({"maxQueueSize":50,"maxSongDuration":900,"allowDuplicates":false,"requireChannelPoints":false,)"
            R"("channelPointCost":100})");
  // An absent current song is written as null, not left out.
  EXPECT_EQ(write_compact(default_music_queue_state()),
            R"({"queue":[],"currentSong":null,"isPlaying":false,"volume":0,"streamMuted":false,"positionSeconds":0,)"
            R"("history":[]})");
  EXPECT_EQ(write_compact(read_text<Song>(kSong).value()), kSong);
}

// The samples fill every field with something other than its default, so a field lost on the way
// could not pass unnoticed.
CORVANE_ROUND_TRIP(Song, sample_song("a6f1c2d3-0000-4000-8000-000000000001"))
CORVANE_ROUND_TRIP(MusicQueueState,
                   MusicQueueState{{sample_song("q1"), sample_song("q2")}, sample_song("now"), true, 70, true, 31,
                                   {sample_song("h1")}})
CORVANE_ROUND_TRIP(MusicSettings, MusicSettings{10, 300, true, true, 500})
CORVANE_ROUND_TRIP(YtDlpOutput, YtDlpOutput{"Title", "Uploader", 212.5, "https://t/1.jpg", "https://y/w?v=1"})
CORVANE_ROUND_TRIP(YouTubeOEmbedResponse, YouTubeOEmbedResponse{"Title", "Author", "https://t/1.jpg"})

}  // namespace
