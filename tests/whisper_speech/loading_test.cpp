// Loading with retries, the slots, status and transcription.
#include "speech_test_support.hpp"

namespace corvane::whisper::testing {
namespace {

// Holds the delays that the retry loop asks for, in order. Being global it outlives each test, so
// the fixture's constructor empties it.
std::vector<std::chrono::milliseconds> g_sleeps;
// Takes the place of the real sleep and finishes at once, so the retry test checks the waits of 2
// and 4 seconds without spending them.
boost::asio::awaitable<void> record_sleep(std::chrono::milliseconds d) {
  g_sleeps.push_back(d);
  co_return;
}

class Loading : public SpeechTest {
 protected:
  Loading() {
    g_sleeps.clear();
    put_model("openai/whisper-tiny", default_folder());
  }
  // Each call overwrites the same in.wav, so a test can pass many encodings in turn. A model must
  // be loaded first, or the answer is the missing-model error whatever the bytes are.
  std::expected<std::string, std::string> transcribe_file(const std::string& bytes) {
    const auto path = root.path / "in.wav";
    write_file(path, bytes);
    return run(transcribe_audio_file(path.string()));
  }
};

TEST_F(Loading, LoadStatusUnload) {
  auto status = run(get_whisper_status());
  EXPECT_FALSE(status.model_loaded);
  EXPECT_EQ(status.model_size, std::nullopt);
  std::vector<std::string> built;
  speech_seams().build = [&](const std::string& repo, const std::filesystem::path& folder, const std::atomic<bool>&) {
    built.push_back(repo);
    return build_model("openai/whisper-tiny", folder);
  };
  ASSERT_TRUE(run(load_whisper_model("Base.EN")));
  EXPECT_EQ(built, std::vector<std::string>{"openai/whisper-base.en"});
  status = run(get_whisper_status());
  EXPECT_TRUE(status.model_loaded);
  // The status keeps the spelling the caller used, although the repository was looked up as
  // whisper-base.en.
  EXPECT_EQ(status.model_size, "Base.EN");
  EXPECT_EQ(log_lines->count("[Whisper] Model Base.EN loaded successfully (attempt 1)"), 1u);
  run(unload_whisper_model());
  // Unloading with no model loaded is allowed and logs the same line again, hence the count of 2.
  run(unload_whisper_model());
  EXPECT_EQ(log_lines->count("[Whisper] Model unloaded"), 2u);
  EXPECT_FALSE(run(get_whisper_status()).model_loaded);
}

// The first load uses the real builder; the failing one is installed afterwards. Three attempts
// have two gaps: fail, wait 2000 ms, fail, wait 4000 ms, fail, then return the error with no
// further wait. The tiny model remains in its slot because a failed load does not replace it.
TEST_F(Loading, ThreeFailuresKeepTheOldModel) {
  ASSERT_TRUE(run(load_whisper_model("tiny")));
  speech_seams().sleep = record_sleep;
  speech_seams().build = [](const std::string&, const std::filesystem::path&, const std::atomic<bool>&)
      -> std::expected<ModelHandle, std::string> { return std::unexpected(std::string("disk on fire")); };
  auto r = run(load_whisper_model("small"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to load model: disk on fire (after 3 attempts)");
  EXPECT_EQ(g_sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)}));
  EXPECT_EQ(log_lines->count("[Whisper] Model load attempt"), 3u);
  EXPECT_EQ(log_lines->count("[Whisper] Retry 2/3 after 2000ms delay..."), 1u);
  EXPECT_EQ(log_lines->count("[Whisper] Retry 3/3 after 4000ms delay..."), 1u);
  EXPECT_EQ(run(get_whisper_status()).model_size, "tiny");
}

TEST_F(Loading, TranscriptionText) {
  EXPECT_EQ(run(transcribe_samples(tone(1, 16000), 16000)).error(), "Model not loaded");
  // The file does not exist, yet the error is about the model: the loaded model is checked before
  // the file is opened.
  EXPECT_EQ(run(transcribe_audio_file((root.path / "missing.wav").string())).error(), "Model not loaded");
  ASSERT_TRUE(run(load_whisper_model("tiny")));
  EXPECT_EQ(*run(transcribe_samples(tone(1, 16000), 16000)), "hello world");
  EXPECT_EQ(log_lines->count("[Whisper] Transcription complete: \"hello world\""), 1u);
  // Two 30 s windows: two segments, each with its own leading space, joined by one space.
  EXPECT_EQ(*run(transcribe_samples(tone(35, 16000), 16000)), "hello world hello world");
}

TEST_F(Loading, WavFiles) {
  ASSERT_TRUE(run(load_whisper_model("tiny")));
  auto stereo = tone(1, 44100);
  std::vector<float> interleaved;
  // Each sample is written twice, once for each channel, so one second becomes 44,100 frames and
  // 88,200 values.
  for (float v : stereo) interleaved.insert(interleaved.end(), {v, v});
  EXPECT_EQ(*transcribe_file(wav_bytes(interleaved, 44100, 2)), "hello world");
  EXPECT_EQ(log_lines->count("[Whisper] Audio file: 44100Hz, 2 channels"), 1u);
  EXPECT_EQ(*transcribe_file(wav_bytes(tone(1, 16000), 16000, 1, 8)), "hello world");
  EXPECT_EQ(*transcribe_file(wav_bytes(tone(1, 16000), 16000, 1, 32, 3)), "hello world");
  EXPECT_EQ(*transcribe_file(wav_bytes(tone(1, 16000), 16000, 1, 32, 3, true)), "hello world");
  // Wider integers than 16 bits open, and none of their samples can be read.
  EXPECT_EQ(*transcribe_file(wav_bytes(tone(1, 16000), 16000, 1, 24)), "");
  // The four are the 8-bit file, the two 32-bit float files and the 24-bit one, whose header is
  // still read and logged. The stereo file logged a different rate.
  EXPECT_EQ(log_lines->count("[Whisper] Audio file: 16000Hz, 1 channels"), 4u);
  EXPECT_EQ(transcribe_file(wav_bytes(tone(1, 16000), 0, 1)).error(), "Failed to open audio file: sample rate is 0");
  EXPECT_TRUE(transcribe_file("just some text, not audio").error().starts_with("Failed to open audio file: "));
  auto bad = wav_bytes(tone(0.1, 16000), 16000, 1);
  bad[16] = char(0xff);  // a format chunk longer than the file
  EXPECT_TRUE(transcribe_file(bad).error().starts_with("Failed to open audio file: "));
}

TEST_F(Loading, WavSampleValues) {
  const auto path = root.path / "v.wav";
  // Integer samples are scaled by 2^(bits - 1): 16-bit 32767 and -32768, 8-bit 255 and 0.
  auto sixteen = wav_bytes({1.0f, -1.0f}, 16000, 1);
  // The last two bytes are the second sample, low byte first. Setting them to 00 80 gives 0x8000,
  // which is -32768, and dividing by 32768 gives exactly -1.
  sixteen[sixteen.size() - 2] = char(0x00);
  sixteen[sixteen.size() - 1] = char(0x80);
  write_file(path, sixteen);
  auto wav = read_wav_file(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples, (std::vector<float>{32767.0f / 32768.0f, -1.0f}));
  // Float samples must come back unchanged, without the integer scaling.
  write_file(path, wav_bytes({0.25f, -1.0f}, 16000, 1, 32, 3));
  EXPECT_EQ(read_wav_file(path)->samples, (std::vector<float>{0.25f, -1.0f}));
  auto eight = wav_bytes({1.0f, -1.0f}, 8000, 1, 8);
  // 8-bit WAV samples are unsigned with silence at 128. The byte 0 becomes (0 - 128) / 128 = -1,
  // and 255 becomes 127/128.
  eight[eight.size() - 1] = char(0x00);
  write_file(path, eight);
  wav = read_wav_file(path);
  EXPECT_EQ(wav->samples, (std::vector<float>{127.0f / 128.0f, -1.0f}));
}

}  // namespace
}  // namespace corvane::whisper::testing
