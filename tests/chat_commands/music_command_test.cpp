// The song-request chat commands against the real queue (no yt-dlp on PATH,
// the fake oEmbed endpoint behind the fallback).
#include <gtest/gtest.h>

#include "commands/chat_commands/music_command.hpp"
#include "fakes/youtube_oembed.hpp"
#include "music_fixture.hpp"
#include "net/endpoints.hpp"

namespace corvane::chat_commands {
namespace {

using music::song;

// Forces song lookups onto the oEmbed fallback: PATH points at a folder without programs, and the
// endpoint is redirected to a local fake. PATH belongs to the whole process, so TearDown puts it
// back.
class MusicChatTest : public music::MusicTest {
 protected:
  void SetUp() override {
    MusicTest::SetUp();
    // getenv returns null for an unset variable and a std::string must not be built from null,
    // hence the check. An unset PATH is remembered as empty text.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (root / "no-programs").c_str(), 1);
    net::set_endpoint(music::kOEmbedEndpoint, oembed.url());
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    MusicTest::TearDown();
  }
  // Runs the handler to its end and returns its answer. An absent value means the message is no
  // music command, while an empty string means it was recognised but gets no reply. The default
  // user is a moderator, so that control words work unless a test says otherwise.
  std::optional<std::string> say(std::string message, std::string user = "ann", bool moderator = true) {
    return music::run(handle_music_command(std::move(message), std::move(user), moderator));
  }
  fakes::FakeYouTubeOEmbed oembed;
  std::string old_path;
};

TEST_F(MusicChatTest, RepliesTable) {
  std::vector<music::Song> six;
  for (int i = 1; i <= 6; ++i) six.push_back(song(std::to_string(i)));
  // Leaves out the sixth song, so both queue rows share the same five expected titles.
  std::vector<music::Song> five(six.begin(), six.end() - 1);
  music::Song current = song("C");
  struct Case {
    std::string message;
    music::MusicQueueState start;
    std::optional<std::string> reply;
  };
  const std::string five_titles = "1. Title 1 | 2. Title 2 | 3. Title 3 | 4. Title 4 | 5. Title 5";
  // The list shows at most five titles, so six songs give five and "(+1 more)". The duplicate row
  // has a short link against a stored watch link with the same video, so the two link forms must
  // compare equal, and the current song counts as queued. The last four rows show that a command
  // has to be a whole word at the very start of the message.
  for (const Case& c : std::vector<Case>{
           {"!q", {}, "📋 Queue is empty"},
           {"!queue anything", {.queue = five}, "📋 Queue: " + five_titles},
           {"!Q", {.queue = six}, "📋 Queue: " + five_titles + " (+1 more)"},
           {"!np", {}, "🎵 Nothing playing right now"},
           {"!playing", {.current_song = current}, "🎵 Now playing: Title C by Artist C (requested by viewer)"},
           {"!nowplaying", {.current_song = current}, "🎵 Now playing: Title C by Artist C (requested by viewer)"},
           {"!skip", {.current_song = current}, "⏭️ Queue is empty"},
           {"!next", {.queue = five}, "⏭️ Now playing: Title 1 by Artist 1"},
           // "!play" plays and "!pause" pauses, whatever the state was.
           {"!play", {.current_song = current, .is_playing = true}, "▶️ Music resumed"},
           {"!play", {.current_song = current}, "▶️ Music resumed"},
           {"!play", {.queue = five}, "▶️ Music resumed"},
           {"!pause", {.current_song = current, .is_playing = true}, "⏸️ Music paused"},
           {"!pause", {.current_song = current}, "⏸️ Music paused"},
           {"!sr", {}, "Usage: !sr <YouTube URL>"},
           {"!song    ", {}, "Usage: !sr <YouTube URL>"},
           {"!songrequest https://YOUTU.BE/dQw4w9WgXcQ", {}, "Please provide a valid YouTube URL"},
           {"!sr https://vimeo.com/1", {}, "Please provide a valid YouTube URL"},
           {"!SR https://youtu.be/dQw4w9WgXcQ", {},
            "🎵 Added to queue: Never Gonna Give You Up by Rick Astley (requested by ann)"},
           {"!sr https://youtu.be/dQw4w9WgXcQ", {.current_song = song("x", "https://www.youtube.com/watch?v=dQw4w9WgXcQ")},
            "❌ Couldn't add song: This song is already in the queue"},
           {"!queued", {}, std::nullopt},
           {"!skipping", {}, std::nullopt},
           {"! q", {}, std::nullopt},
           {"hello !q", {}, std::nullopt},
       }) {
    // Each row sets its own start, because commands such as "!next" and "!sr" change the queue for
    // whatever follows.
    store(c.start);
    EXPECT_EQ(say(c.message), c.reply) << c.message;
  }
}

TEST_F(MusicChatTest, OnlyModeratorsControlPlaybackWhileAllMayAskAndRequest) {
  const music::Song playing = song("C");
  struct Case {
    std::string message;
    bool moderator;
    std::optional<std::string> reply;
  };
  // A viewer's control word gets an empty reply, not an absent one: it is recognised and silently
  // refused. "!NEXT" shows that the refusal ignores case as well.
  for (const Case& c : std::vector<Case>{
           {"!skip", false, ""},
           {"!NEXT", false, ""},
           {"!play", false, ""},
           {"!pause", false, ""},
           {"!pause", true, "⏸️ Music paused"},
           {"!np", false, "🎵 Now playing: Title C by Artist C (requested by viewer)"},
           {"!queue", false, "📋 Queue: 1. Title A | 2. Title B"},
           {"!sr", false, "Usage: !sr <YouTube URL>"},
       }) {
    // Chosen so that a skip or a pause that got through would show: a skip would put A in place of
    // C and shorten the queue to one, a pause would clear is_playing. A "!play" would leave this
    // state alike, so for it only the empty reply tells.
    store({.queue = {song("A"), song("B")}, .current_song = playing, .is_playing = true});
    EXPECT_EQ(say(c.message, "ann", c.moderator), c.reply) << c.message;
    if (c.moderator) continue;
    // A viewer's control word changes nothing.
    const auto after = music::get_music_state();
    EXPECT_EQ(after.current_song->id, "C") << c.message;
    EXPECT_TRUE(after.is_playing) << c.message;
    EXPECT_EQ(after.queue.size(), 2u) << c.message;
  }
}

TEST_F(MusicChatTest, PlayStartsTheHeadAndPauseStopsIt) {
  // Nothing is current yet, so "!play" has to take A from the head of the queue.
  store({.queue = {song("A"), song("B")}});
  (void)say("!play");
  auto s = music::get_music_state();
  EXPECT_EQ(s.current_song->id, "A");
  EXPECT_TRUE(s.is_playing);
  (void)say("!pause");
  (void)say("!pause");
  // Pausing twice must end paused; a toggle would be playing again after the second call.
  EXPECT_FALSE(music::get_music_state().is_playing);
}

TEST_F(MusicChatTest, RequestPassesTheWholeArgumentAndTheViewerName) {
  // Words before the link make it no address at all: refused before any lookup.
  EXPECT_EQ(say("!sr please add https://youtu.be/dQw4w9WgXcQ", "bob"),
            "❌ Couldn't add song: Could not fetch video info: Could not extract YouTube video ID from URL. Make sure "
            "the URL is valid and the video is public.");
  // The fake keeps the requests it received, so an empty list shows the text was refused without
  // any network call.
  EXPECT_TRUE(oembed.asked().empty());
  ASSERT_TRUE(say("!sr   https://www.youtube.com/watch?v=dQw4w9WgXcQ  ", "bob").has_value());
  // The blanks around the link were dropped, or nothing would be queued. at(0) throws on an empty
  // queue, which fails the test instead of reading out of range.
  EXPECT_EQ(music::get_music_state().queue.at(0).requested_by, "bob");
}

}  // namespace
}  // namespace corvane::chat_commands
