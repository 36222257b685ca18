// The JSON forms of the Spotify sign-in, the service replies and the answers.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/spotify/records.hpp"
#include "records_testing/read_cases.hpp"
#include "records_testing/round_trip.hpp"

namespace {
using namespace corvane::spotify;
using corvane::records::read_text;
using corvane::records::testing::expect_read_cases;
using corvane::records::write_compact;

// Reads a stored reply whole. A file that cannot be opened gives an empty string, which then shows
// up as a parse error in the calling test.
std::string reply(const char* name) {
  std::ifstream in(std::string(SPOTIFY_REPLIES) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JSON object in text form, without a surrounding document, so that a test can splice it in as
// the "item" of a larger reply. It has two images to show which one is picked.
constexpr const char* kTrack =
    R"({"name":"Song","duration_ms":200000,"artists":[{"name":"Band"}],)"
    R"("album":{"name":"Record","images":[{"url":"https://i/1"},{"url":"https://i/2"}]},)"
    R"("external_urls":{"spotify":"https://open.spotify.com/track/9"}})";

// A queue holding a podcast episode between two tracks keeps the tracks.
TEST(SpotifyReplies, QueueLeavesOutEpisodes) {
  const auto queue = read_text<QueueResponse>(reply("queue_with_episode.json"));
  ASSERT_TRUE(queue) << queue.error();
  std::vector<SpotifyQueueItem> items;
  // Episodes are already gone after reading, so the mapping runs on tracks alone and needs no
  // check of its own.
  for (const auto& t : queue->queue) items.push_back(map_queue_track(t));
  // The second entry covers two mappings at once: several artists are joined with ", " and a track
  // without a picture gets an empty address, not a missing field.
  const std::vector<SpotifyQueueItem> expected = {
      {"First", "Solo", "https://i.scdn.co/image/one", 201000, "https://open.spotify.com/track/1"},
      {"Duet", "A, B", "", 187500, "https://open.spotify.com/track/2"}};
  EXPECT_EQ(items, expected);
}

// An episode playing is read as no track, so no now-playing record is made.
TEST(SpotifyReplies, EpisodePlayingIsNoTrack) {
  const auto playing = read_text<CurrentlyPlaying>(reply("currently_playing_episode.json"));
  ASSERT_TRUE(playing) << playing.error();
  // The episode must not make the whole reply unreadable: the playing flag still comes through,
  // and just the item is dropped.
  EXPECT_TRUE(playing->is_playing);
  EXPECT_FALSE(playing->item);
  EXPECT_EQ(now_playing_from(*playing), std::nullopt);

  // The counterpart with a real track, paused and without "progress_ms".
  const auto track = read_text<CurrentlyPlaying>(std::string(R"({"is_playing":false,"item":)") + kTrack + "}");
  ASSERT_TRUE(track) << track.error();
  // The first of the two images is taken as album art, the absent progress is written as 0, and
  // the paused state still yields a record. The comparison is on text, so the key names and their
  // order count too.
  EXPECT_EQ(write_compact(now_playing_from(*track).value()),
            R"({"isPlaying":false,"trackName":"Song","artistName":"Band","albumName":"Record",)"
            R"("albumArtUrl":"https://i/1","durationMs":200000,"progressMs":0,)"
            R"("trackUrl":"https://open.spotify.com/track/9"})");
}

TEST(SpotifyRecords, EdgeCases) {
  // In this table the second string is the expected error, and an empty one means the text must be
  // accepted. A sign-in reply has to bring a refresh token, and its lifetime must be a whole
  // number that is not negative, so both -1 and 1.5 are refused.
  expect_read_cases<TokenResponse>({{R"({"access_token":"a","expires_in":3600})", "missing field `refresh_token`"},
                               {R"({"access_token":"a","refresh_token":"r","expires_in":-1})",
                                "invalid value: integer `-1`, expected u64"},
                               {R"({"access_token":"a","refresh_token":"r","expires_in":1.5})",
                                "invalid type: floating point `1.5`, expected u64"}});
  // Unlike the sign-in reply, a refresh may leave out the refresh token. The unknown "token_type"
  // is passed over.
  expect_read_cases<RefreshResponse>({{R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})", ""}});
  // In the object form the item may be missing or null, but the playing flag is required. The
  // array form goes by position and needs 3 elements, so two values fail even though the third
  // could have been null.
  expect_read_cases<CurrentlyPlaying>(
      {{R"({"is_playing":true})", ""},
       {R"({"is_playing":true,"item":null})", ""},
       {R"({"progress_ms":5})", "missing field `is_playing`"},
       // the item stays a position of the array form
       {"[true,null]", "invalid length 2, expected struct CurrentlyPlaying with 3 elements"},
       {"[true,null,null]", ""}});
  expect_read_cases<QueueResponse>({{R"({"currently_playing":null})", "missing field `queue`"},
                               {R"({"queue":{}})", "invalid type: map, expected a sequence"}});
  // The display name may be null, while the image list has to be present even when it is empty.
  expect_read_cases<UserProfile>({{R"({"display_name":null,"images":[]})", ""},
                             {R"({"display_name":"me"})", "missing field `images`"}});

  // Only a client id means signed out; the three others come back as null.
  const auto signed_out = read_text<SpotifyCredentials>(R"({"clientId":"abc"})");
  ASSERT_TRUE(signed_out) << signed_out.error();
  // Absent fields are written out as explicit nulls, so the saved form has the same four keys
  // whether or not someone is signed in.
  EXPECT_EQ(write_compact(*signed_out), R"({"clientId":"abc","accessToken":null,"refreshToken":null,"expiresAt":null})");
}

TEST(SpotifyRecords, WrittenForms) {
  // Optional fields without a value stay in the text as null and are not left out.
  EXPECT_EQ(write_compact(SpotifyState{true, "me", std::nullopt, std::nullopt}),
            R"({"connected":true,"userName":"me","userImage":null,"nowPlaying":null})");
  // Declared in a different order from TokenResponse.
  EXPECT_EQ(write_compact(RefreshResponse{"a", 3600, "r"}), R"({"access_token":"a","expires_in":3600,"refresh_token":"r"})");
  // The same three values as above, yet the refresh token comes second here. Both types are filled
  // by position, so swapping their initialisers would put values in the wrong fields.
  EXPECT_EQ(write_compact(TokenResponse{"a", "r", 3600}), R"({"access_token":"a","refresh_token":"r","expires_in":3600})");
}

// Two artists and an album with a name, matching the shape of a currently playing track. The Album
// and CurrentlyPlaying cases below reuse it.
Track sample_track() {
  return {"Song", 200000, {{"A"}, {"B"}}, {"Record", {{"https://i/1"}}}, {"https://open.spotify.com/track/9"}};
}
// The queue's album type holds images and no name, hence one brace level more and no title, unlike
// the track above.
QueueTrack sample_queue_track() {
  return {"Next", 180000, {{"C"}}, {{{"https://i/3"}}}, {"https://open.spotify.com/track/8"}};
}
SpotifyNowPlaying sample_now_playing() {
  // Consistent with sample_track: "A, B" is its artists joined, and the length and addresses are
  // the same.
  return {true, "Song", "A, B", "Record", "https://i/1", 200000, 61000, "https://open.spotify.com/track/9"};
}

// Each value sets every optional field, so a field lost on the way cannot pass as one that was
// empty from the start. A new record type belongs in this list with a similarly full value.
CORVANE_ROUND_TRIP(SpotifyCredentials, SpotifyCredentials{"client", "access", "refresh", 1765785600})
CORVANE_ROUND_TRIP(TokenResponse, TokenResponse{"access", "refresh", 3600})
CORVANE_ROUND_TRIP(RefreshResponse, RefreshResponse{"access", 3600, "refresh"})
CORVANE_ROUND_TRIP(UserProfile, UserProfile{"Streamer", {{"https://i/me"}}})
CORVANE_ROUND_TRIP(SpotifyImage, SpotifyImage{"https://i/me"})
CORVANE_ROUND_TRIP(CurrentlyPlaying, CurrentlyPlaying{true, 61000, sample_track()})
CORVANE_ROUND_TRIP(Track, sample_track())
CORVANE_ROUND_TRIP(Artist, Artist{"A"})
CORVANE_ROUND_TRIP(Album, sample_track().album)
CORVANE_ROUND_TRIP(AlbumImage, AlbumImage{"https://i/1"})
CORVANE_ROUND_TRIP(ExternalUrls, ExternalUrls{"https://open.spotify.com/track/9"})
CORVANE_ROUND_TRIP(QueueTrack, sample_queue_track())
CORVANE_ROUND_TRIP(QueueArtist, QueueArtist{"C"})
CORVANE_ROUND_TRIP(QueueAlbum, sample_queue_track().album)
CORVANE_ROUND_TRIP(QueueImage, QueueImage{"https://i/3"})
CORVANE_ROUND_TRIP(QueueUrls, QueueUrls{"https://open.spotify.com/track/8"})
CORVANE_ROUND_TRIP(QueueResponse, QueueResponse{{sample_queue_track(), sample_queue_track()}})
CORVANE_ROUND_TRIP(SpotifyState, SpotifyState{true, "Streamer", "https://i/me", sample_now_playing()})
CORVANE_ROUND_TRIP(SpotifyNowPlaying, sample_now_playing())
CORVANE_ROUND_TRIP(SpotifyQueueItem, SpotifyQueueItem{"Next", "C", "https://i/3", 180000, "https://open.spotify.com/track/8"})

}  // namespace
