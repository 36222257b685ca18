/*
 * Checks the music queue's operations by their returned state, their log lines and the state file.
 * Most tests seed a file, call one operation and compare the answer with what was stored. Others
 * clear the memory or write the file by hand to check what survives a restart, damage or unknown
 * content.
 */
#include <gtest/gtest.h>

#include "music_fixture.hpp"

namespace corvane::music {
namespace {

TEST_F(MusicTest, FreshProcessAnswersTheEmptyState) {
  EXPECT_EQ(get_music_state(), MusicQueueState{});
  EXPECT_EQ(serialize_music_queue_state(get_music_state()),
            R"({"queue":[],"currentSong":null,"isPlaying":false,"volume":0,"streamMuted":false,"positionSeconds":0,"history":[]})");
}

// The index counts in the queue after the song has been taken out: moving A to 1 leaves B, C and
// inserts A between them. An index past the end, such as 99, puts the song last.
TEST_F(MusicTest, ReorderMovesWithinTheShortenedQueue) {
  struct Case {
    std::string id;
    std::uint64_t index;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"A", 1, {"B", "A", "C"}},
                                         {"A", 2, {"B", "C", "A"}},
                                         {"C", 0, {"C", "A", "B"}},
                                         {"A", 99, {"B", "C", "A"}}}) {
    // Each row starts from A, B, C again, because the previous row has changed the stored order.
    store({.queue = {song("A"), song("B"), song("C")}});
    EXPECT_EQ(ids(reorder_queue(c.id, c.index).queue), c.want) << c.id << " to " << c.index;
    EXPECT_EQ(ids(stored().queue), c.want);
  }
}

TEST_F(MusicTest, ReorderOfAnUnknownIdWritesNothing) {
  // Seeded in memory only: a write would create the file.
  reset_music_memory();
  // The unknown id gives the unchanged state back, not an error.
  EXPECT_TRUE(reorder_queue("nope", 0).queue.empty());
  EXPECT_FALSE(state_file_exists());
}

TEST_F(MusicTest, RemoveTouchesOnlyTheQueueAndAlwaysSaves) {
  MusicQueueState start{.queue = {song("A"), song("B")}, .current_song = song("C"), .is_playing = true};
  store(start);
  // C is the current song and is not queued, so nothing changes and it keeps playing. The log line
  // is written all the same.
  auto after = remove_song_from_queue("C");
  EXPECT_EQ(after, start);
  EXPECT_EQ(stored(), start);
  EXPECT_EQ(logs.count("[Music] Removed song: C"), 1);
  EXPECT_EQ(ids(remove_song_from_queue("A").queue), std::vector<std::string>{"B"});
}

TEST_F(MusicTest, ClearKeepsTheCurrentSongAndHistory) {
  store({.queue = {song("A")}, .current_song = song("C"), .is_playing = true, .history = {song("H")}});
  auto after = clear_queue();
  EXPECT_TRUE(after.queue.empty());
  EXPECT_EQ(after.current_song, song("C"));
  EXPECT_TRUE(after.is_playing);
  EXPECT_EQ(ids(after.history), std::vector<std::string>{"H"});
  EXPECT_EQ(logs.count("[Music] Queue cleared"), 1);
}

// Each row skips once from a seeded state. The next song comes from the head of the queue, and the
// skipped one goes to the end of the history.
TEST_F(MusicTest, SkipTable) {
  std::vector<Song> fifty;
  // Fills the history to its limit of 50, so that adding C makes 51 and h0 has to go.
  for (int i = 0; i < 50; ++i) fifty.push_back(song("h" + std::to_string(i)));
  struct Case {
    const char* name;
    MusicQueueState start;
    std::optional<std::string> current;
    bool playing;
    std::vector<std::string> queue;
    std::size_t history;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing at all", {.is_playing = true, .position_seconds = 7}, std::nullopt, false, {}, 0,
            "[Music] Queue empty, stopped playing"},
           {"no current, two queued", {.queue = {song("A"), song("B")}, .position_seconds = 7}, "A", true, {"B"}, 0,
            "[Music] Now playing: Title A by Artist A"},
           {"full history", {.queue = {song("A")}, .current_song = song("C"), .history = fifty}, "A", true, {}, 50,
            "[Music] Now playing: Title A by Artist A"},
       }) {
    store(c.start);
    auto after = skip_song();
    EXPECT_EQ(after.current_song ? std::optional(after.current_song->id) : std::nullopt, c.current) << c.name;
    EXPECT_EQ(after.is_playing, c.playing) << c.name;
    EXPECT_EQ(ids(after.queue), c.queue) << c.name;
    EXPECT_EQ(after.history.size(), c.history) << c.name;
    // The position returns to 0 when a new song starts; with nothing left to play, the 7 stays.
    EXPECT_EQ(after.position_seconds, c.current ? 0u : 7u) << c.name;
    // Log lines add up over the rows and two rows expect the same one, so an exact count would not
    // hold.
    EXPECT_GE(logs.count(c.line), 1) << c.name;
    EXPECT_EQ(stored(), after) << c.name;
  }
  // The oldest left, the skipped song came last.
  auto history = get_music_history();
  EXPECT_EQ(history.front().id, "h1");
  EXPECT_EQ(history.back().id, "C");
}

// With no current song, toggling takes the head of the queue and plays it, and it resets nothing
// else that this table checks.
TEST_F(MusicTest, TogglePlaybackTable) {
  struct Case {
    const char* name;
    MusicQueueState start;
    bool playing;
    std::optional<std::string> current;
  };
  for (const Case& c : std::vector<Case>{
           {"playing pauses", {.queue = {song("Q")}, .current_song = song("C"), .is_playing = true}, false, "C"},
           {"paused plays", {.current_song = song("C")}, true, "C"},
           {"head of queue starts", {.queue = {song("Q")}, .position_seconds = 9}, true, "Q"},
           // Nothing to play stays paused (was: "playing" with nothing to play).
           {"nothing to play", {}, false, std::nullopt},
       }) {
    store(c.start);
    auto after = toggle_playback();
    EXPECT_EQ(after.is_playing, c.playing) << c.name;
    EXPECT_EQ(after.current_song ? std::optional(after.current_song->id) : std::nullopt, c.current) << c.name;
    EXPECT_EQ(stored(), after) << c.name;
  }
  // The last row left an empty state, so another toggle still has nothing to play. Together with
  // the first and last rows that makes three "paused" lines.
  EXPECT_FALSE(toggle_playback().is_playing);
  EXPECT_EQ(logs.count("[Music] Playback: paused"), 3);
}

TEST_F(MusicTest, VolumeIsCappedAndMuteFlips) {
  // 150 is held to 100, while 0 is a valid volume.
  EXPECT_EQ(set_music_volume(150).volume, 100u);
  EXPECT_EQ(set_music_volume(0).volume, 0u);
  EXPECT_TRUE(toggle_stream_mute().stream_muted);
  EXPECT_TRUE(stored().stream_muted);
}

TEST_F(MusicTest, PositionStaysInMemoryAcrossTheViewsRefresh) {
  store({.current_song = song("C"), .position_seconds = 3});
  update_playback_position(42);
  EXPECT_EQ(get_music_state().position_seconds, 42u);
  // Initialising again keeps the 42 from memory and does not fall back to the 3 in the file.
  EXPECT_EQ(init_music_state().position_seconds, 42u);
  EXPECT_EQ(stored().position_seconds, 3u);  // not saved by itself
  (void)toggle_stream_mute();
  // A save writes the whole state, so flipping the mute also stores the position.
  EXPECT_EQ(stored().position_seconds, 42u);
}

TEST_F(MusicTest, QueueAndSettingsSurviveARestart) {
  MusicSettings settings{10, 300, true, true, 5};
  // Waits for the save to finish, since the folder it creates is needed by the volume change that
  // follows.
  ASSERT_TRUE(save_music_settings(settings).wait().has_value());  // creates the folder
  (void)set_music_volume(30);
  reset_music_memory();  // a new process
  EXPECT_EQ(get_music_settings(), settings);
  EXPECT_EQ(init_music_state().volume, 30u);
}

TEST_F(MusicTest, StoredStateIsReadAtFirstUseNotReplacedByDefaults) {
  store({.queue = {song("A")}, .history = {song("H")}});
  // A skip from the overlay before the view ever opened keeps what was stored.
  auto after = skip_song();
  // There was no current song to retire, so A starts and the history keeps just H.
  EXPECT_EQ(after.current_song->id, "A");
  EXPECT_EQ(ids(stored().history), std::vector<std::string>{"H"});
}

TEST_F(MusicTest, DamagedFileIsSetAsideNotOverwritten) {
  std::filesystem::create_directories(data / "corvane");
  // Valid JSON, but the queued song lacks nearly all its fields, so the state as a whole cannot be
  // read.
  const std::string damaged = R"({"queue": [{"id": "x"}], "isPlaying": false})";
  std::ofstream(app_data_file("music_state.json")) << damaged;
  EXPECT_EQ(get_music_state(), MusicQueueState{});
  EXPECT_EQ(slurp(app_data_file("music_state.json.bad")), damaged);
  (void)set_music_volume(5);
  // The next save makes a fresh state file, and the damaged text stays in the .bad file for
  // recovery by hand.
  EXPECT_EQ(stored().volume, 5u);
  EXPECT_EQ(slurp(app_data_file("music_state.json.bad")), damaged);
}

TEST_F(MusicTest, UnknownKeysLoadAndLargeValuesStayAsStored) {
  std::filesystem::create_directories(data / "corvane");
  std::ofstream(app_data_file("music_state.json"))
      << R"({"queue":[],"isPlaying":false,"volume":250,"streamMuted":false,"positionSeconds":0,"history":[],"extra":1})";
  // The limit of 100 belongs to set_music_volume; a stored 250 is loaded unchanged.
  EXPECT_EQ(get_music_state().volume, 250u);
  // A missing currentSong reads as no song, unlike a missing field in a queued song.
  EXPECT_EQ(get_music_state().current_song, std::nullopt);
}

}  // namespace
}  // namespace corvane::music
