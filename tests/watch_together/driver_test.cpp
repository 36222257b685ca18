// Watch together through the headless driver, against the fake YouTube host,
// with the watch server on its own port 9877 (inside a private network
// namespace, so no other run can hold it).
#include <gtest/gtest.h>

#include <thread>

#include "support/driver_session.hpp"
#include "fakes/youtube.hpp"
#include "http_client.hpp"
#include "support/temp_home.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Follows one video from submission to its end: it is queued through the driver, playback is
// switched on, and the watch server's HTTP interface reports it and then marks it finished. The
// driver and the HTTP server must show the same queue, so each side's change is checked through
// the other.
class DriverWatch : public TempHome {};

TEST_F(DriverWatch, QueuePlayAndEnd) {
  fakes::FakeYouTube yt;
  yt.reply({.body = R"({"title":"Tiny \"Cat\""})"});
  // Both lookup hosts lead to the same fake, so its one programmed reply serves whichever is
  // asked.
  DriverSession driver(CORVANE_DRIVER, root,
                       {"--endpoint", "youtube_web=" + yt.base(), "--endpoint", "noembed=" + yt.base()});

  auto added = driver.call("add_to_queue",
                           {{"url", "https://youtu.be/abc_DEF-12?t=5"}, {"submittedBy", "amy"}, {"autoApprove", true}});
  ASSERT_TRUE(added.contains("ok")) << added;
  EXPECT_EQ(added["ok"]["video_id"], "abc_DEF-12");
  EXPECT_EQ(added["ok"]["title"], "Tiny \"Cat\"");
  EXPECT_EQ(added["ok"]["approved"], true);
  // The short link and its time parameter are gone: the lookup uses the full watch address built
  // from the video id. Comparing the whole list also proves there was just one lookup.
  EXPECT_EQ(yt.embed_targets(),
            std::vector<std::string>{"/embed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc_DEF-12"});

  EXPECT_EQ(driver.call("get_watch_overlay_url")["ok"], "http://localhost:9877/watch");
  EXPECT_EQ(driver.call("toggle_watch_playback")["ok"], true);

  std::optional<RawResponse> state;
  // The server may not be listening yet, so this retries up to 500 times with 10 ms pauses, about
  // five seconds plus the time of the requests.
  for (int i = 0; i < 500 && !(state = fetch(9877, "/api/watch-state")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(state) << "the watch server did not answer";
  auto body = json::parse(state->body);
  // The pending count includes the video now playing.
  EXPECT_EQ(body["pendingCount"], 1);
  EXPECT_EQ(body["isPlaying"], true);
  EXPECT_EQ(body["volume"], 50);
  EXPECT_EQ(body["current"]["title"], "Tiny \"Cat\"");

  auto ended = fetch(9877, "/api/video-ended", "POST");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->body, "ok");
  auto queue = driver.call("get_watch_queue")["ok"];
  // The finished entry stays in the queue as played, which leaves nothing to be current.
  EXPECT_EQ(queue["current"], nullptr);
  ASSERT_EQ(queue["queue"].size(), 1u);
  EXPECT_EQ(queue["queue"][0]["played"], true);
}

}  // namespace
}  // namespace corvane::testing
