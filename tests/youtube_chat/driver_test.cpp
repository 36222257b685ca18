// The YouTube chat commands through the headless driver against the fake Data API.
#include <gtest/gtest.h>

#include <thread>

#include "support/driver_session.hpp"
#include "fakes/youtube_api.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using fakes::YouTubeApi;
using fakes::YouTubePath;
using nlohmann::json;
using namespace std::chrono_literals;

// The driver runs as a separate process, so the test sees it through its replies, its files and
// its log. The fake service belongs to the fixture and so outlives a session held in the test
// body.
class YouTubeDriver : public TempHome {
 protected:
  // After -c and the script, the shell takes the next argument as $0, here the driver's path, and
  // the rest as $@. The exec replaces the shell with the driver, and stderr is appended to
  // driver.log, quoted in case the path has spaces.
  std::unique_ptr<DriverSession> driver() {
    const std::string script = "exec \"$0\" \"$@\" 2>>\"" + (root / "driver.log").string() + "\"";
    return std::make_unique<DriverSession>(
        "/bin/sh", root,
        std::vector<std::string>{"-c", script, CORVANE_DRIVER, "--endpoint", "youtube_api=" + api.base()});
  }
  // Waits (bounded) until the driver's stderr holds `text`.
  bool log_shows(const std::string& text) {
    // At most 1000 tries 10 ms apart, about ten seconds, rereading the whole log each time.
    for (int i = 0; i < 1000; ++i) {
      if (slurp(root / "driver.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  YouTubeApi api;
};

TEST_F(YouTubeDriver, SaveDetectConnectStatusDisconnectAndAnEndedChat) {
  auto d = driver();
  EXPECT_EQ(d->call("save_youtube_settings_cmd",
                    {{"settings", {{"api_key", "yt-key-1"}, {"video_id", "VID"}, {"channel_id", ""}, {"enabled", true}}}}),
            (json{{"id", 1}, {"ok", nullptr}}));
  const std::string file = slurp(home_file("youtube_chat_settings.json"));
  // The stored key must carry the protected prefix, and its plain text must not appear anywhere in
  // the file.
  EXPECT_NE(file.find("\"api_key\": \"protected:v1:"), std::string::npos) << file;
  EXPECT_EQ(file.find("yt-key-1"), std::string::npos) << file;

  // The page gets a blank key plus a flag saying whether one is stored.
  EXPECT_EQ(d->call("get_youtube_settings")["ok"],
            (json{{"api_key", ""}, {"api_key_set", true}, {"channel_id", ""}, {"enabled", true}, {"video_id", "VID"}}));

  // Replies are scripted before the call that uses them: the handle lookup yields UCme, which the
  // search then asks for.
  api.script(YouTubePath::Channels, YouTubeApi::ok(json{{"items", json::array({json{{"id", "UCme"}}})}}));
  api.script(YouTubePath::Search, YouTubeApi::ok(json{{"items", json::array({json{{"id", {{"videoId", "VID"}}}}})}}));
  // The empty apiKey makes the driver use the stored one, as the key at the end of the first
  // address shows.
  EXPECT_EQ(d->call("detect_youtube_live_stream", {{"apiKey", ""}, {"channelId", "@me"}})["ok"], "VID");
  ASSERT_EQ(api.targets().size(), 2u);
  EXPECT_EQ(api.targets()[0], "/youtube/v3/channels?part=id&forHandle=me&key=yt-key-1");
  EXPECT_TRUE(api.targets()[1].starts_with("/youtube/v3/search?part=id&channelId=UCme&")) << api.targets()[1];

  api.script(YouTubePath::Videos, YouTubeApi::live_video("LC1"));
  api.script(YouTubePath::Messages,
             YouTubeApi::page(json::array({YouTubeApi::text_message("a", "1"), YouTubeApi::text_message("b", "2"),
                                           YouTubeApi::super_chat("c", "3")}),
                              "t1", 5000));
  EXPECT_EQ(d->call("connect_youtube_chat")["ok"], true);
  // Connecting answers before the background poll has read its first page, so the log line has to
  // be waited for.
  EXPECT_TRUE(log_shows("🔴 [YouTube] Skipping 3 historical messages"));
  EXPECT_EQ(d->call("get_youtube_chat_status")["ok"],
            (json{{"connected", true}, {"connecting", false}, {"error", nullptr}, {"video_id", "VID"}}));
  EXPECT_EQ(d->call("disconnect_youtube_chat")["ok"], true);

  api.script(YouTubePath::Videos, YouTubeApi::live_video("LC1"));
  api.script(YouTubePath::Messages, YouTubeApi::error(403, "liveChatEnded", "The live chat is no longer live."));
  EXPECT_EQ(d->call("connect_youtube_chat")["ok"], true);
  json status;
  // The connect itself succeeds, because the video lookup does; the ended chat appears later, when
  // the first poll gets the 403. Five hundred tries 10 ms apart bound the wait.
  for (int i = 0; i < 500; ++i) {
    status = d->call("get_youtube_chat_status")["ok"];
    if (!status["error"].is_null()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status,
            (json{{"connected", false}, {"connecting", false}, {"error", "YouTube chat ended: liveChatEnded"},
                  {"video_id", "VID"}}));
  // Checked last, so the log covers the requests of both connections.
  EXPECT_EQ(slurp(root / "driver.log").find("key=yt-key-1"), std::string::npos);
}

}  // namespace
}  // namespace corvane::testing
