#include "whisper/audio.hpp"

#include "reference_log_mel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>

namespace corvane::whisper {
namespace {

constexpr int kMels = 80;

std::vector<float> sine(double hz, double seconds, int rate, double amplitude = 0.5) {
  std::vector<float> s(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return s;
}

int loudest_bin(const std::vector<float>& mel, int frame) {
  int best = 0;
  for (int m = 1; m < kMels; ++m)
    if (mel[std::size_t(m) * kWindowFrames + frame] > mel[std::size_t(best) * kWindowFrames + frame]) best = m;
  return best;
}

TEST(WhisperLogMel, SilenceGivesTheFloorEverywhere) {
  auto filters = mel_filter_bank(kMels);
  for (std::size_t n : {std::size_t(0), std::size_t(16000)}) {
    std::vector<float> zeros(n, 0.0f);
    auto mel = log_mel_window(zeros, filters, kMels);
    ASSERT_EQ(mel.size(), std::size_t(kMels) * kWindowFrames);
    // log10(1e-10) = -10, scaled by (x + 4) / 4
    for (float v : mel) ASSERT_FLOAT_EQ(v, -1.5f);
  }
}

TEST(WhisperLogMel, SinePeaksInTheFilterCentredOnItsFrequency) {
  // Slaney mels: 1000 Hz is 15 mel and 8 kHz about 45.25; the 80 filter centres lie
  // 45.25 / 81 mel apart, which puts 300 Hz, 1 kHz and 4 kHz nearest centres 8, 27 and 63.
  auto filters = mel_filter_bank(kMels);
  const std::pair<double, int> cases[] = {{300, 7}, {1000, 26}, {4000, 62}};
  for (auto [hz, bin] : cases) {
    auto mel = log_mel_window(sine(hz, 2.0, kSampleRate), filters, kMels);
    EXPECT_EQ(loudest_bin(mel, 50), bin) << hz;
    EXPECT_FLOAT_EQ(*std::max_element(mel.begin(), mel.end()) - 2.0f,
                    *std::min_element(mel.begin(), mel.end()))  // the 8-decade clamp, scaled by 1/4
        << hz;
  }
}

TEST(WhisperLogMel, ResamplingKeepsTheFrequency) {
  auto filters = mel_filter_bank(kMels);
  for (int rate : {8000, 44100, 48000}) {
    auto s = resample_to_16k(sine(1000, 2.0, rate), rate);
    ASSERT_TRUE(s) << rate;
    EXPECT_NEAR(double(s->size()), 32000.0, 2.0) << rate;
    EXPECT_EQ(loudest_bin(log_mel_window(*s, filters, kMels), 100), 26) << rate;
  }
  EXPECT_FALSE(resample_to_16k(sine(1000, 0.1, 8000), 0));
}

std::vector<float> white_noise(std::size_t n, float amplitude) {
  std::vector<float> s(n);
  std::uint32_t x = 7;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    v = (float(x >> 8) / float(1 << 24) - 0.5f) * 2 * amplitude;
  }
  return s;
}

float mel_at(const std::vector<float>& mel, int m, int t) { return mel[std::size_t(m) * kWindowFrames + t]; }

TEST(WhisperLogMel, ALongRecordingIsOneSignalCutIntoWindows) {
  const auto filters = mel_filter_bank(kMels);
  const auto noise = white_noise(40 * kSampleRate, 0.3f);
  const LogMelRecording recording(noise, filters, kMels);
  ASSERT_EQ(recording.windows(), 2u);
  // The second window's first frames see the first window's last samples, not a
  // reflection of its own: they match the same frames of a cut that starts 2 s earlier
  // (steady noise: nothing there is clamped, so the peaks do not matter).
  const auto second = recording.window(1);
  const auto earlier = log_mel_window(std::span(noise).subspan(28 * kSampleRate), filters, kMels);
  const int two_seconds = 2 * kSampleRate / kHopLength;
  for (int t : {0, 1, 2, 10, 500, 990})
    for (int m : {0, 7, 40, 79}) ASSERT_EQ(mel_at(second, m, t), mel_at(earlier, m, two_seconds + t)) << m << " " << t;

}

TEST(WhisperLogMel, WindowsCountWholeHopsOnly) {
  // A remainder shorter than one hop holds no frame and opens no window.
  const std::size_t cases[][3] = {  // samples, content frames, windows
      {0, 0, 0},           {159, 0, 0},         {160, 1, 1},          {480'000, 3000, 1}, {480'100, 3000, 1},
      {480'159, 3000, 1},  {480'160, 3001, 2},  {960'100, 6000, 2},   {960'160, 6001, 3}};
  for (const auto& [samples, frames, windows] : cases) {
    EXPECT_EQ(content_frames(samples), frames) << samples;
    EXPECT_EQ(windows_of_samples(samples), windows) << samples;
  }
  const auto filters = mel_filter_bank(kMels);
  const auto longer = white_noise(60 * kSampleRate + 100, 0.3f);
  EXPECT_EQ(LogMelRecording(longer, filters, kMels).windows(), 2u);
}

TEST(WhisperLogMel, APartialWindowIsCutAtItsContentFramesAndPaddedWithZero) {
  // 1 s and 100 samples, and 32 s and 100 samples: the last window holds 100 and 200 frames.
  const auto filters = mel_filter_bank(kMels);
  const std::pair<std::size_t, int> cases[] = {{16'100, 100}, {512'100, 200}};
  for (auto [n, content] : cases) {
    const auto samples = white_noise(n, 0.3f);
    const LogMelRecording recording(samples, filters, kMels);
    const std::size_t last = recording.windows() - 1;
    const auto cut = recording.window(last), uncut = recording.frames_from(last * kWindowFrames);
    const float floor = *std::min_element(uncut.begin(), uncut.end());
    for (int m = 0; m < kMels; ++m)
      for (int t = 0; t < kWindowFrames; ++t) {
        // The content frames as the whole recording's log-mel has them, then 0.0, not the
        // silence floor the frames past the end would give.
        ASSERT_EQ(mel_at(cut, m, t), t < content ? mel_at(uncut, m, t) : 0.0f) << n << " " << m << " " << t;
        if (t >= content + 3) {
          ASSERT_EQ(mel_at(uncut, m, t), floor) << n << " " << m << " " << t;
        }
      }
    EXPECT_LT(floor, -0.5f) << n;
  }
}

TEST(WhisperLogMel, ALongRecordingIsClampedOnceBelowItsLoudestValue) {
  // Loud in the first window, quiet noise in the second, then silence to its end.
  const auto filters = mel_filter_bank(kMels);
  auto samples = sine(1000, 30.0, kSampleRate);
  const auto quiet = white_noise(20 * kSampleRate, 1e-2f);
  samples.insert(samples.end(), quiet.begin(), quiet.end());
  const LogMelRecording recording(samples, filters, kMels);
  const auto first = recording.window(0), second = recording.window(1);
  const auto after = recording.frames_from(kWindowFrames);  // the silence past the end not cut
  const float top = *std::max_element(first.begin(), first.end());
  // The floor is the whole recording's, 8 decades (2 after scaling) below the tone.
  EXPECT_FLOAT_EQ(*std::min_element(after.begin(), after.end()), top - 2.0f);
  EXPECT_FLOAT_EQ(mel_at(after, 40, kWindowFrames - 1), top - 2.0f);
  // Past the tone's last frames the quiet noise peaks far below the tone: a clamp of
  // its own window would lie lower than the recording's.
  float noise_top = -100;
  for (int m = 0; m < kMels; ++m)
    for (int t = 2; t < 1900; ++t) noise_top = std::max(noise_top, mel_at(second, m, t));
  EXPECT_LT(noise_top, top - 1.0f);
}

TEST(WhisperLogMel, FramesOfSamples) {
  EXPECT_EQ(frames_of_samples(0), 0);
  EXPECT_EQ(frames_of_samples(1), 1);
  EXPECT_EQ(frames_of_samples(64000), 400);
  EXPECT_EQ(frames_of_samples(10'000'000), kWindowFrames);
}

// The single-pass log-mel against the two-pass double-precision one, on a short clip (one
// window of its own) and a recording longer than a window (cut, and its detection frames).
TEST(WhisperLogMel, SinglePassMatchesTheTwoPassOne) {
  const auto filters = mel_filter_bank(kMels);
  std::vector<float> s = sine(523.0, 31.7, kSampleRate, 0.4);
  std::uint32_t x = 99;
  for (std::size_t i = 0; i < s.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] += float((double(x >> 8) / (1 << 24) - 0.5) * 0.1 * std::sin(0.0003 * double(i)));
  }
  auto close = [](const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    float worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(std::isnan(got[i]), std::isnan(want[i])) << what << " at " << i;
      if (!std::isnan(want[i])) worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    // Single precision: the deepest bins above the clamp (8 decades down) carry the
    // transform's rounding, about 1e-4 of their power.
    EXPECT_LT(worst, 1e-4f) << what;
  };
  const std::span<const float> clip(s.data(), std::size_t(2.3 * kSampleRate));
  close(log_mel_window(clip, filters, kMels), testing::two_pass_log_mel_window(clip, filters, kMels), "clip");
  // A damaged sample in the first frame: its frames are NaN, the others clamped as before.
  std::vector<float> damaged(s.begin(), s.begin() + 400);
  damaged[200] = std::numeric_limits<float>::quiet_NaN();
  close(log_mel_window(damaged, filters, kMels), testing::two_pass_log_mel_window(damaged, filters, kMels),
        "damaged clip");
  const LogMelRecording recording(s, filters, kMels);
  const std::size_t content = recording.content_frames();
  close(recording.window(0), testing::two_pass_recording_frames(s, filters, kMels, 0, kWindowFrames), "window 0");
  close(recording.window(1),
        testing::two_pass_recording_frames(s, filters, kMels, kWindowFrames, content - kWindowFrames), "window 1");
  close(recording.frames_from(kWindowFrames),
        testing::two_pass_recording_frames(s, filters, kMels, kWindowFrames, kWindowFrames), "frames after the end");
}

// A window's frames of pure padding, left out of the transform, hold the numbers its zeros
// give when they are samples, bit for bit: padding from the first frame, from within a hop
// and on its edge, a last sample damaged, and lengths at the edge where the reflection at
// 30 s reaches back into the samples and past it.
TEST(WhisperLogMel, AWindowsPaddingGivesTheNumbersOfItsZerosAsSamples) {
  const auto filters = mel_filter_bank(kMels);
  const std::size_t reach = kWindowSamples + kHopLength - 1 - kFftSize / 2;  // the reflection's lowest read
  const auto tone = sine(440, 30.0, kSampleRate);
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(159), std::size_t(160), std::size_t(161),
                        std::size_t(41600), std::size_t(41601), std::size_t(41600 - 200), reach - 1, reach, reach + 1,
                        std::size_t(kWindowSamples) - 1}) {
    for (bool damaged : {false, true}) {
      if (damaged && n == 0) continue;
      SCOPED_TRACE(::testing::Message() << n << " samples" << (damaged ? ", the last one NaN" : ""));
      std::vector<float> padded(kWindowSamples, 0.0f);
      std::copy_n(tone.begin(), n, padded.begin());
      if (damaged) padded[n - 1] = std::numeric_limits<float>::quiet_NaN();
      const auto short_window = log_mel_window(std::span(padded).first(n), filters, kMels);
      const auto whole = log_mel_window(padded, filters, kMels);
      ASSERT_EQ(short_window.size(), whole.size());
      EXPECT_EQ(std::memcmp(short_window.data(), whole.data(), whole.size() * sizeof(float)), 0);
    }
  }
}

// Values computed once by an independent implementation (tests/whisper/tools/golden_mel.py)
// for the signal below: two tones and a little deterministic noise, one second long.
TEST(WhisperLogMel, MatchesGoldenValues) {
  std::vector<float> s(16000);
  std::uint64_t lcg = 12345;
  for (std::size_t n = 0; n < s.size(); ++n) {
    lcg = (1103515245 * lcg + 12345) % (1ull << 31);
    double t = double(n) / kSampleRate;
    s[n] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * t) + 0.25 * std::sin(2 * std::numbers::pi * 3000 * t) +
                 0.05 * (double(lcg) / double(1ull << 31) - 0.5));
  }
  auto mel = log_mel_window(s, mel_filter_bank(kMels), kMels);
  std::ifstream in(WHISPER_TEST_DATA "/golden_mel.txt");
  ASSERT_TRUE(in);
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int m, t;
    double v;
    row >> m >> t >> v;
    EXPECT_NEAR(mel[std::size_t(m) * kWindowFrames + t], v, 2e-5) << "mel " << m << " frame " << t;
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

}  // namespace
}  // namespace corvane::whisper
