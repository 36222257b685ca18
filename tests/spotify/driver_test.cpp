// The music and Spotify commands through the headless driver, against the
// fake Spotify and oEmbed programs, with no yt-dlp on the search path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/driver_session.hpp"
#include "net/http.hpp"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using corvane::testing::Child;

using Root = corvane::testing::TempDir;

// A fake program and the address it printed under `key`.
struct FakeProgram {
  // Starting the child comes first, then the constructor blocks on one line of its output, so once
  // it returns the program has printed its address or failed to. A failed start is not reported
  // here: it shows as an empty address, which the test must check before passing it on as an
  // endpoint.
  FakeProgram(const std::string& path, const std::string& key, const std::vector<std::string>& args = {})
      : child(path, {}, {}, args) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object and so leads to the empty address.
    auto line = json::parse(child.read_line_until_end(), nullptr, false);
    address = line.is_object() ? line.value(key, "") : "";
  }
  Child child;
  std::string address;
};

// Looks for the key after "&" first and after "?" second, so a longer name that merely ends in the
// key cannot match. The value is returned without percent-decoding, and a missing key gives an
// empty string.
std::string query_value(const std::string& url, const std::string& key) {
  auto at = url.find("&" + key + "=");
  if (at == std::string::npos) at = url.find("?" + key + "=");
  if (at == std::string::npos) return "";
  // The 2 skips the separator and the "=". For the last parameter find returns npos, and substr
  // cuts the resulting huge count to the end of the string.
  auto start = at + key.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

TEST(DriverSpotifyAndMusic, SignInPlayerAndSongRequests) {
  Root root;
  const std::string no_device = R"({"error":{"status":404,"message":"Player command failed: No active device found"}})";
  // The scripted 404 applies to the skip command's path; the play command further down gets the
  // fake's normal answer.
  FakeProgram spotify(FAKE_SPOTIFY, "spotify", {"--script", "/v1/me/player/next", "404", no_device});
  FakeProgram oembed(FAKE_YOUTUBE_OEMBED, "oembed");
  ASSERT_FALSE(spotify.address.empty());
  ASSERT_FALSE(oembed.address.empty());
  // The driver's PATH names this empty folder, so no program installed on the machine can be found
  // through it.
  fs::create_directories(root.path / "empty-bin");
  corvane::testing::DriverSession driver(
      CORVANE_DRIVER, root.path,
      {"--endpoint", "spotify_accounts=" + spotify.address, "--endpoint", "spotify_api=" + spotify.address,
       "--endpoint", "youtube_oembed=" + oembed.address},
      {{"PATH", (root.path / "empty-bin").string()}});

  EXPECT_EQ(driver.call("is_spotify_configured")["ok"], false);
  const json url = driver.call("get_spotify_auth_url", {{"clientId", "cid"}})["ok"];
  ASSERT_TRUE(url.is_string()) << url;
  EXPECT_TRUE(url.get<std::string>().starts_with(
      spotify.address +
      "/authorize?client_id=cid&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A19847%2Fcallback&scope=user-"
      "read-currently-playing%20user-read-playback-state%20user-modify-playback-state%20user-read-private&state="))
      << url;
  const std::string state = query_value(url, "state");

  // The browser's visit: the fake ties "c1" to the address's challenge.
  auto visit = corvane::http::send({.url = url.get<std::string>()});
  ASSERT_TRUE(visit && visit->status == 302);
  ASSERT_EQ(query_value(visit->header("Location").value_or(""), "code"), "c1");

  // The state must be the one from the address handed out above, as the exchange is refused for
  // another.
  json signed_in = driver.call("spotify_exchange_code", {{"code", "c1"}, {"state", state}});
  ASSERT_TRUE(signed_in.contains("ok")) << signed_in;
  EXPECT_EQ(signed_in["ok"]["connected"], true);
  EXPECT_EQ(signed_in["ok"]["userName"], "Ann");
  EXPECT_EQ(signed_in["ok"]["userImage"], nullptr);
  EXPECT_EQ(signed_in["ok"]["nowPlaying"]["trackName"], "T");
  std::ifstream in(root.path / "home" / ".corvane" / "spotify_credentials.json");
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  // The client id is stored readable, while neither token may appear in the file as the service
  // issued it.
  EXPECT_NE(file.find("\"clientId\": \"cid\""), std::string::npos) << file;
  EXPECT_EQ(file.find("at-1"), std::string::npos) << file;
  EXPECT_EQ(file.find("rt-1"), std::string::npos) << file;

  // The first exchange used up the state, so the same pair is now refused.
  EXPECT_EQ(driver.call("spotify_exchange_code", {{"code", "c1"}, {"state", state}})["err"], "Invalid state parameter");
  EXPECT_EQ(driver.call("spotify_next")["err"],
            "Failed to skip: 404 Not Found: Player command failed: No active device found");
  EXPECT_EQ(driver.call("spotify_play")["ok"], nullptr);

  json song = driver.call("add_song_to_queue", {{"url", "https://youtu.be/dQw4w9WgXcQ?t=3"}, {"requestedBy", "Streamer"}});
  ASSERT_TRUE(song.contains("ok")) << song;
  EXPECT_EQ(song["ok"]["title"], "Never Gonna Give You Up");
  EXPECT_EQ(song["ok"]["artist"], "Rick Astley");
  // Title and artist come from the oEmbed fake, and the length stays 0.
  EXPECT_EQ(song["ok"]["durationSeconds"], 0);
  // The short link is rewritten to the watch form, which also drops its "?t=3".
  EXPECT_EQ(song["ok"]["sourceUrl"], "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(song["ok"]["requestedBy"], "Streamer");
  // The site's name stands only in the query of this address, which must not be enough to pass as
  // a video link.
  EXPECT_EQ(driver.call("add_song_to_queue", {{"url", "http://192.168.1.1/?youtube.com"}, {"requestedBy", "x"}})["err"],
            "Could not fetch video info: Could not extract YouTube video ID from URL. Make sure the URL is valid and "
            "the video is public.");
  json state_now = driver.call("get_music_state")["ok"];
  // One entry proves that the refused address left nothing in the queue.
  ASSERT_EQ(state_now["queue"].size(), 1u) << state_now;
  EXPECT_EQ(state_now["queue"][0]["id"], song["ok"]["id"]);
  EXPECT_EQ(driver.call("toggle_playback")["ok"]["currentSong"]["id"], song["ok"]["id"]);
}

}  // namespace
