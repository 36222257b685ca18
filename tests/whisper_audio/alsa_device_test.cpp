// Real PortAudio on the ALSA file device: the tone lands in the playback
// file, and espeak-ng speech read from the capture file reaches AUDIO_BUFFER.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "fakes/alsa_file_device.hpp"
#include "fw/platform/child_process.hpp"
#include "whisper_audio/capture.hpp"
#include "whisper_audio/devices.hpp"
#include "whisper_audio/win_beep.hpp"

namespace corvane::whisper {
namespace {

using testing::AlsaFileDevice;

// espeak-ng's speech as floats: a canonical 16-bit mono WAV.
std::vector<float> spoken(const std::filesystem::path& wav) {
  auto child = fw::platform::make_posix_launcher()->spawn(
      {"espeak-ng", "-w", wav.string(), "Hey Corvane, go live"}, {.pipe_stdin = false});
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return {};
  EXPECT_EQ((*child)->wait(), 0);
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Find the "data" chunk and read its 16-bit samples.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::string(bytes.data() + at, 4) == "data") {
      std::vector<float> out;
      for (std::size_t i = at + 8; i + 2 <= std::min<std::size_t>(bytes.size(), at + 8 + size); i += 2) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + i, 2);
        out.push_back(static_cast<float>(s / 32767.0));
      }
      return out;
    }
    at += 8 + size;
  }
  ADD_FAILURE() << "no data chunk in " << wav;
  return {};
}

// ALSA reads its configuration once per process, so each test needs a process
// of its own (ctest runs them so).
TEST(AlsaFileDevice, ToneIsWrittenAsItsFloatSamples) {
  AlsaFileDevice device;
  device.use_as_home();
  {
    TonePlayer player(audio_output());
    player.play(kRecordingStartedTone);
  }  // joined: the tone has been played to its end
  auto samples = device.played();
  ASSERT_EQ(samples.size(), 6240u);
  float peak = 0;
  int crossings = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    peak = std::max(peak, std::abs(samples[i]));
    if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(peak, 0.22f, 1e-3);
  EXPECT_NEAR(crossings, 172, 2);
}

TEST(AlsaFileDevice, CapturedSamplesMatchTheFile) {
  char pattern[] = "/tmp/corvane-speech-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  auto speech = spoken(dir / "speech.wav");
  std::filesystem::remove_all(dir);
  ASSERT_GT(speech.size(), 10000u);
  // The device reports two channels: each spoken sample on both, then two
  // seconds of silence, so that once ALSA reads well into the silence every
  // batch holding speech has been through the callback.
  std::vector<float> stereo;
  for (float s : speech) stereo.insert(stereo.end(), {s, s});
  const std::uint64_t speech_bytes = stereo.size() * sizeof(float);
  stereo.resize(stereo.size() + 2 * 2 * 44100, 0.0f);
  AlsaFileDevice device(stereo);
  device.use_as_home();

  EXPECT_EQ(get_default_mic_name(), "default");
  {
    std::lock_guard lock(AUDIO_BUFFER().mutex);
    AUDIO_BUFFER().samples.clear();
  }
  IS_RECORDING = true;
  std::thread capture(dictation_capture_thread);
  // Never AUDIO_BUFFER's lock while recording: a batch arriving then is lost.
  // The null device runs faster than real time; the bound only keeps a broken
  // device from hanging the suite.
  const std::uint64_t past_speech = speech_bytes + 3 * 44100 * sizeof(float);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (device.capture_bytes_read() < past_speech && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  IS_RECORDING = false;
  capture.join();
  std::vector<float> got;
  {
    std::lock_guard lock(AUDIO_BUFFER().mutex);
    got = AUDIO_BUFFER().samples;
  }
  ASSERT_GE(got.size(), speech.size());
  EXPECT_TRUE(std::equal(speech.begin(), speech.end(), got.begin()));
  EXPECT_EQ(capture_sample_rate(), 44100u);
}

}  // namespace
}  // namespace corvane::whisper
