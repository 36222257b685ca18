// Song requests: the video id, yt-dlp (a stand-in script on PATH), the
// oEmbed fallback against the fake, and the admission rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/youtube_oembed.hpp"
#include "fw/platform/fake_child_process.hpp"
#include "music_fixture.hpp"
#include "net/endpoints.hpp"
#include "support/held_disk.hpp"

namespace corvane::music {
namespace {

// An id is taken from the path or from the v parameter, and only when the host itself is a YouTube
// one. Having youtube.com in the query, as the front of a longer host name or before an @ does not
// count: in the @ case the host is 192.168.1.1.
TEST(ExtractYoutubeVideoId, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> id;
  };
  // Eleven characters, the one length accepted: the table also tries this id with its last letter
  // dropped (10) and with one added (12). The dev=1&v= case shows that the parameter name must
  // match whole, since a plain search for "v=" would stop inside dev=1.
  const std::string id = "dQw4w9WgXcQ";
  for (const Case& c : std::vector<Case>{
           {"https://youtu.be/dQw4w9WgXcQ?t=3", id},
           {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123", id},
           {"https://www.youtube.com/watch?dev=1&v=dQw4w9WgXcQ", id},
           {"https://m.youtube.com/watch?v=dQw4w9WgXcQ#t=1", id},
           {"http://music.youtube.com/watch?v=dQw4w9WgXcQ", id},
           {"https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1", id},
           {"https://youtube.com/v/dQw4w9WgXcQ", id},
           {"https://www.youtube.com/shorts/dQw4w9WgXcQ", id},
           {"HTTPS://WWW.YOUTUBE.COM/watch?v=dQw4w9WgXcQ", id},
           {"https://evil.example/watch?v=dQw4w9WgXcQ&x=youtube.com", std::nullopt},
           {"http://192.168.1.1/?youtube.com", std::nullopt},
           {"https://youtube.com.evil.example/watch?v=dQw4w9WgXcQ", std::nullopt},
           {"https://www.youtube.com@192.168.1.1/watch?v=dQw4w9WgXcQ", std::nullopt},
           {"https://www.youtube.com/@SomeChannel", std::nullopt},
           {"https://www.youtube.com/watch?v=dQw4w9WgXc", std::nullopt},     // 10
           {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", std::nullopt},   // 12
           {"https://youtu.be/", std::nullopt},
           {"file:///youtu.be/dQw4w9WgXcQ", std::nullopt},
           {"please add https://youtu.be/dQw4w9WgXcQ", std::nullopt},
       }) {
    EXPECT_EQ(extract_youtube_video_id(c.url), c.id) << c.url;
  }
}

// Puts a directory of its own at the front of PATH, so that a yt-dlp script written there is found
// before another program of that name, and points the oEmbed endpoint at the fake server. Tests
// choose what yt-dlp does by installing a script, or leave the directory empty.
class SongRequestTest : public MusicTest {
 protected:
  void SetUp() override {
    MusicTest::SetUp();
    bin = root / "bin";
    std::filesystem::create_directories(bin);
    args_file = root / "ytdlp-args";
    // Copied into a string before setenv changes PATH, as the pointer getenv returned may not stay
    // valid after that; an unset PATH becomes an empty string, because a string cannot be built
    // from null.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("YTDLP_ARGS", args_file.c_str(), 1);
    net::set_endpoint(kOEmbedEndpoint, oembed.url());
    // With no launcher set, requests start real processes, which is how the scripts in bin get
    // run.
    set_ytdlp_launcher(nullptr);
    set_ytdlp_time_limit(std::chrono::seconds(30));
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    // Launcher and time limit outlive the test object, so a fake launcher or a 500 ms limit left
    // here would carry over into the next test.
    set_ytdlp_launcher(nullptr);
    set_ytdlp_time_limit(std::chrono::seconds(30));
    MusicTest::TearDown();
  }
  // A yt-dlp that records its arguments, then runs `body`.
  void install_ytdlp(const std::string& body) {
    auto path = bin / "yt-dlp";
    // The arguments go one per line into a file that each run overwrites, so it shows the last
    // run. The temporary stream closes at the end of this statement, which matters because Linux
    // refuses to execute a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$YTDLP_ARGS\"\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The quoted EOF keeps the shell from expanding a dollar sign or backquote in the JSON.
  void print_json(const std::string& json) { install_ytdlp("cat <<'EOF'\n" + json + "\nEOF"); }
  std::expected<Song, std::string> request(std::string url, std::string by = "viewer") {
    return run(add_song_from_url(std::move(url), std::move(by)));
  }

  fakes::FakeYouTubeOEmbed oembed;
  std::filesystem::path bin, args_file;
  // PATH as it was before SetUp, put back by TearDown.
  std::string old_path;
};

TEST_F(SongRequestTest, YtDlpGetsOnlyTheWatchAddressOfTheId) {
  print_json(R"({"title":"Song","uploader":"Up","duration":212.9,"thumbnail":"https://i.ytimg.com/t.jpg","webpage_url":"https://elsewhere.example/"})");
  auto got = request("https://youtu.be/dQw4w9WgXcQ?t=3", "ann");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The address is rebuilt from the id, so the short host and t=3 are gone. The "--" ends the
  // options, so what follows cannot be taken for one.
  EXPECT_EQ(slurp(args_file), "-j\n--no-download\n--no-playlist\n--\nhttps://www.youtube.com/watch?v=dQw4w9WgXcQ\n");
  EXPECT_EQ(got->title, "Song");
  EXPECT_EQ(got->artist, "Up");
  // The fraction is cut off, not rounded: 212.9 gives 212.
  EXPECT_EQ(got->duration_seconds, 212u);
  EXPECT_EQ(got->thumbnail_url, "https://i.ytimg.com/t.jpg");
  // The webpage_url that yt-dlp reported is ignored in favour of the address built from the id.
  EXPECT_EQ(got->source_url, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(got->source_type, "youtube");
  EXPECT_EQ(got->requested_by, "ann");
  // The length of a UUID in text form: 32 hex digits and 4 dashes.
  EXPECT_EQ(got->id.size(), 36u);
  EXPECT_EQ(ids(get_music_state().queue), std::vector<std::string>{got->id});
  EXPECT_EQ(ids(stored().queue), std::vector<std::string>{got->id});
  // yt-dlp gave an answer, so the fallback was not asked.
  EXPECT_TRUE(oembed.asked().empty());
}

// Missing and null values get the same defaults, "Unknown" and 0. Durations are clamped to the
// range of a 32-bit unsigned integer: -5 becomes 0 and 9e12 becomes 4294967295.
TEST_F(SongRequestTest, YtDlpValuesTable) {
  struct Case {
    std::string json;
    std::string artist;
    std::uint32_t duration;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"title":"S"})", "Unknown", 0},
           {R"({"title":"S","uploader":null,"duration":null})", "Unknown", 0},
           {R"({"title":"S","duration":-5})", "Unknown", 0},
           {R"({"title":"S","duration":9e12})", "Unknown", 4294967295u},
           {R"({"title":"S","duration":900, "formats":[1,2]})", "Unknown", 900},
       }) {
    reset_music_memory();
    remove_from_disk(app_data_file("music_state.json"));  // with the last case's handed-over save
    // Any length passes: a stored file, as no save takes a song over an hour.
    std::ofstream(app_data_file("music_settings.json"))
        << records::write_compact(MusicSettings{50, 4294967295u, true, false, 100});
    print_json(c.json);
    // The 9e12 case passes because a song exactly as long as the limit is accepted, and both are
    // 4294967295 here.
    auto got = request("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
    EXPECT_EQ(got->artist, c.artist) << c.json;
    EXPECT_EQ(got->duration_seconds, c.duration) << c.json;
  }
}

TEST_F(SongRequestTest, FallbackToOEmbedWhenYtDlpGivesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: no yt-dlp on PATH
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {"absent", std::nullopt, "[Music] yt-dlp not available, falling back to oEmbed API"},
           {"exit 1", "echo 'ERROR: Video unavailable' >&2; exit 1",
            "[Music] yt-dlp failed: yt-dlp error: ERROR: Video unavailable"},
           {"not JSON", "echo 'hello'", "[Music] yt-dlp failed: Failed to parse yt-dlp output: "},
           {"past the limit", "exec sleep 30", "[Music] yt-dlp failed: yt-dlp error: no answer within"},
       }) {
    reset_music_memory();
    remove_from_disk(app_data_file("music_state.json"));  // with the last case's handed-over save
    // Takes away the script of the case before, so a case without one finds nothing in bin.
    std::filesystem::remove(bin / "yt-dlp");
    if (c.script) install_ytdlp(*c.script);
    // Short enough that the sleeping script is cut off quickly, while the other scripts still have
    // time to finish. The exec in that script turns the shell into the sleep, so the process being
    // timed is the sleeper itself.
    set_ytdlp_time_limit(std::chrono::milliseconds(500));
    auto got = request("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30s");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(got->title, "Never Gonna Give You Up") << c.name;
    EXPECT_EQ(got->artist, "Rick Astley") << c.name;
    // The fallback supplies no length, so the song is queued with 0 seconds, which passes the
    // length rule.
    EXPECT_EQ(got->duration_seconds, 0u) << c.name;
    EXPECT_EQ(got->thumbnail_url, "https://i.ytimg.com/vi/dQw4w9WgXcQ/maxresdefault.jpg") << c.name;
    EXPECT_EQ(got->source_url, "https://www.youtube.com/watch?v=dQw4w9WgXcQ") << c.name;
    EXPECT_GE(logs.count(c.line), 1) << c.name;
  }
  for (const auto& asked : oembed.asked()) EXPECT_EQ(asked, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  // Four cases with one question each: a failed yt-dlp run leads to a single oEmbed request.
  EXPECT_EQ(oembed.asked().size(), 4u);
}

TEST_F(SongRequestTest, OEmbedFailures) {
  // No yt-dlp on PATH.
  auto unknown = request("https://youtu.be/aaaaaaaaaaa");
  EXPECT_EQ(unknown.error(),
            "Could not fetch video info: Video not found or is private/unavailable. Make sure the URL is valid and the "
            "video is public.");
  // The fake would answer after 30 seconds, so finishing within 25 shows that the request gave up
  // by itself.
  oembed.set_head_delay(std::chrono::seconds(30));
  const auto started = std::chrono::steady_clock::now();
  auto slow = request("https://youtu.be/dQw4w9WgXcQ");
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().starts_with("Could not fetch video info: Failed to fetch video info: ")) << slow.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  // Neither failure left a song behind.
  EXPECT_TRUE(get_music_state().queue.empty());
}

TEST_F(SongRequestTest, AnAddressWithoutAVideoIdRunsNothingAndAsksNobody) {
  // Shared with the code under test, so the test can still look at what was spawned afterwards.
  auto launcher = std::make_shared<fw::platform::FakeLauncher>();
  set_ytdlp_launcher(launcher);
  auto got = request("http://192.168.1.1/?youtube.com", "x");
  EXPECT_EQ(got.error(),
            "Could not fetch video info: Could not extract YouTube video ID from URL. Make sure the URL is valid and "
            "the video is public.");
  // Nothing spawned and nothing asked: the id is taken from the address before either source is
  // tried.
  EXPECT_TRUE(launcher->spawned.empty());
  EXPECT_TRUE(oembed.asked().empty());
}

// The first rule that fails decides the message, so the cases break two rules at once to pin the
// order. No settings are saved here, so the defaults apply: 50 songs, 900 seconds, no duplicates.
TEST_F(SongRequestTest, AdmissionChecksLengthThenSizeThenDuplicate) {
  std::vector<Song> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(song("q" + std::to_string(i)));
  const std::string url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  // Carries the address requested below, which is what makes it count as a duplicate.
  const Song playing = song("now", url);
  struct Case {
    const char* name;
    double duration;
    MusicQueueState start;
    std::string want;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {"901 is too long even when full", 901, {.queue = fifty}, "Song is too long (901 seconds, max is 900)"},
           {"900 fits", 900, {}, ""},
           {"full queue before duplicate", 10, {.queue = fifty, .current_song = playing}, "Queue is full (max 50 songs)"},
           {"the current song is a duplicate", 10, {.current_song = playing}, "This song is already in the queue"},
           {"history does not count", 10, {.history = {playing}}, ""},
       }) {
    store(c.start);
    // Doubled braces come out as single ones, so only the inner pair is replaced by the duration.
    print_json(fmt::format(R"({{"title":"S","duration":{}}})", c.duration));
    auto got = request(url);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(get_music_state().queue.back().id, got->id);
    } else {
      EXPECT_EQ(got.error(), c.want) << c.name;
      // A refused request leaves the whole state as it was, not just the queue.
      EXPECT_EQ(get_music_state(), c.start) << c.name;
    }
  }
}

TEST_F(SongRequestTest, DuplicatesWhenAllowedGetTheirOwnIds) {
  // The third value allows duplicates. Waiting for the save puts it in force before the first
  // request.
  ASSERT_TRUE(save_music_settings({50, 900, true, false, 100}).wait().has_value());
  print_json(R"({"title":"S","duration":3})");
  // Two spellings of one video's address, which would count as duplicates under the default
  // settings.
  auto a = request("https://youtu.be/dQw4w9WgXcQ");
  auto b = request("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(get_music_state().queue.size(), 2u);
}

// A burst of requests behind a slow disk: each appends to the queue in memory
// and the disk gets the burst in one write behind the held one, equal to the
// queue; a write the full disk refuses leaves the song for the next write.
TEST_F(SongRequestTest, ABurstBehindASlowDiskEndsWithTheFileEqualToTheQueue) {
  ASSERT_TRUE(save_music_settings({100, 900, true, false, 100}).wait().has_value());
  const std::string url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  {
    corvane::testing::HeldDisk disk;
    // These succeed while the disk is held, so a request does not wait for its song to be written.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(request(url, "viewer" + std::to_string(i)).has_value()) << i;
    // Makes sure one write has reached the disk before it is released; the songs added behind it
    // then share the second write, hence the count of 2.
    ASSERT_TRUE(disk.wait_for_writes(1));
    disk.release();
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
    const auto written = disk.written();
    EXPECT_EQ(std::count(written.begin(), written.end(), "music_state.json"), 2);
  }
  EXPECT_EQ(get_music_state().queue.size(), 20u);
  EXPECT_EQ(stored(), get_music_state());
  {
    corvane::testing::HeldDisk disk;
    disk.fill();
    disk.release();
    ASSERT_TRUE(request(url, "late").has_value());
    // Empty although the disk refused the write, so this result does not tell whether a write
    // succeeded; the stored queue below does.
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  EXPECT_EQ(get_music_state().queue.size(), 21u);
  // The refused write left the earlier file with its 20 songs intact.
  EXPECT_EQ(stored().queue.size(), 20u);
  // Every save carries the whole state, so an unrelated change such as the volume also brings the
  // 21st song to disk.
  set_music_volume(5);
  EXPECT_EQ(stored(), get_music_state());
}

// A restart (the copy forgotten) in the middle of a burst behind a slow disk,
// with a read after it and without: the queue read again is the burst so far,
// the requests after it append to it, and the file ends equal to the queue.
TEST_F(SongRequestTest, ARestartInTheMiddleOfABurstBehindASlowDiskLosesNoSong) {
  ASSERT_TRUE(save_music_settings({100, 900, true, false, 100}).wait().has_value());
  const std::string url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  {
    corvane::testing::HeldDisk disk;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(request(url, "before" + std::to_string(i)).has_value()) << i;
    ASSERT_TRUE(disk.wait_for_writes(1));
    reset_music_memory();
    // The disk is still held, so these five songs must come from the writes still waiting, not
    // from the finished file.
    EXPECT_EQ(get_music_state().queue.size(), 5u);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(request(url, "between" + std::to_string(i)).has_value()) << i;
    // This time nothing reads the state first, so the next request has to load the 10 songs itself
    // before appending; starting from an empty queue would lose them.
    reset_music_memory();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(request(url, "after" + std::to_string(i)).has_value()) << i;
    disk.release();
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  // 5 before, 5 between and 3 after the two restarts.
  EXPECT_EQ(get_music_state().queue.size(), 13u);
  EXPECT_EQ(stored(), get_music_state());
  // With the writes drained, this last restart reads the queue back from what was saved.
  reset_music_memory();
  EXPECT_EQ(get_music_state().queue.size(), 13u);
}

}  // namespace
}  // namespace corvane::music
