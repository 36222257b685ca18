// Feedback tones on the fake output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fw/platform/fake_audio_output.hpp"
#include "log_lines.hpp"
#include "whisper_audio/win_beep.hpp"

namespace corvane::whisper {
namespace {

using fw::platform::FakeAudioOutput;

float peak(const std::vector<float>& s) {
  float p = 0;
  for (float v : s) p = std::max(p, std::abs(v));
  return p;
}

TEST(Tones, RecordingToneIsItsSamplesAtTheVolume) {
  auto out = std::make_shared<FakeAudioOutput>();
  TonePlayer player(out);
  player.play(kRecordingStartedTone);
  ASSERT_TRUE(out->wait_played(1));
  auto played = out->played().at(0);
  EXPECT_EQ(played.sample_rate, 48000.0);
  EXPECT_EQ(played.channels, 1);
  // 6240 samples at 48000 Hz are 130 ms.
  ASSERT_EQ(played.samples.size(), 6240u);
  EXPECT_EQ(played.samples[0], 0.0f);  // phase zero
  // One step into the sine: sin(0.0864) * 0.22 is about 0.019, so the volume applies in full from
  // the start, with no fade-in.
  EXPECT_NEAR(played.samples[1], std::sin(2 * M_PI * 660 / 48000) * 0.22, 1e-6);
  EXPECT_NEAR(peak(played.samples), 0.22f, 1e-3);
}

TEST(Tones, SilentAndInvalidRequestsPlayNothing) {
  auto out = std::make_shared<FakeAudioOutput>();
  {
    TonePlayer player(out);
    player.play({660, 0, 0.2f});  // 0 ms
    player.play({0, 100, 0.2f});  // no frequency
    player.play({-440, 100, 0.2f});
    // Requests are played in order, so once this one is heard the three before it have been dealt
    // with. Its 10 ms make the 480 samples that identify it below.
    player.play({440, 10, 0.1f});  // the marker that the queue got this far
    ASSERT_TRUE(out->wait_played(1));
  }  // joined: nothing else can still arrive
  ASSERT_EQ(out->played().size(), 1u);
  EXPECT_EQ(out->played()[0].samples.size(), 480u);
}

TEST(Tones, CuesPlayInOrderNeverOverlapping) {
  auto out = std::make_shared<FakeAudioOutput>();
  TonePlayer player(out);
  player.play(kRecordingStartedTone);
  player.play(kTranscriptionFailedTone);
  player.play(kResultDeliveredTone);
  ASSERT_TRUE(out->wait_played(3));
  auto p = out->played();
  EXPECT_EQ(p[0].samples.size(), 6240u);
  EXPECT_EQ(p[1].samples.size(), 11520u);
  EXPECT_NEAR(peak(p[2].samples), 0.25f, 1e-3);
  // Each cue may start only when the one before it has ended; touching is allowed.
  EXPECT_LE(p[0].end, p[1].start);
  EXPECT_LE(p[1].end, p[2].start);
}

TEST(Tones, RequestBeforeTheOutputOpensStillPlays) {
  auto out = std::make_shared<FakeAudioOutput>();
  // Keeps the opening from finishing until release_open, so the request below is certain to come
  // before there is an output.
  out->hold_open = true;
  TonePlayer player(out);
  ASSERT_TRUE(out->wait_opens(1));  // the player is inside the opening
  player.play(kResultDeliveredTone);
  out->release_open();
  ASSERT_TRUE(out->wait_played(1));
  EXPECT_EQ(out->played()[0].samples.size(), 6240u);
}

TEST(Tones, NoDeviceWarnsOnceThenStaysSilent) {
  // Created before the player, whose thread may log its warning at once, and outlives it, so the
  // line cannot be missed.
  testing::LogLines lines("corvane_pro_lib::commands::whisper::win_beep");
  auto out = std::make_shared<FakeAudioOutput>();
  out->open_error = "no default output device";
  {
    TonePlayer player(out);
    // The failed opening has been tried before the first request, so these three reach a player
    // without an output: they must neither block, nor open again, nor repeat the warning.
    ASSERT_TRUE(out->wait_opens(1));
    player.play(kRecordingStartedTone);
    player.play(kResultDeliveredTone);
    player.play(kWarmUpTone);
  }  // joined: the player has ended
  EXPECT_EQ(lines.count("[Whisper] No audio output device for feedback tones"), 1);
  EXPECT_EQ(out->opens(), 1);
  EXPECT_TRUE(out->played().empty());
}

}  // namespace
}  // namespace corvane::whisper
