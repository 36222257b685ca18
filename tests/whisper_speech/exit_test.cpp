// The window closing while a transcription holds the main model: the exit's
// clean-up waits for it and then releases the model, or, past its bound,
// says what it waited for and the model is released when the transcription ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "app/exit_cleanup.hpp"
#include "app/late_hooks.hpp"
#include "speech_test_support.hpp"

namespace corvane::whisper::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDropped = "[Whisper] ✅ Main Whisper model dropped (Metal GPU released)";
constexpr const char* kTranscribed = "[Whisper] Audio file: 16000Hz, 1 channels";

class ExitDuringTranscription : public SpeechTest {
 protected:
  ExitDuringTranscription() {
    put_model("openai/whisper-tiny", default_folder());
    auto& n = late_hooks::get();
    n.clear_speech_flags.install(clear_speech_flags);
    n.release_main_model.install(release_main_model);
    n.release_subtitle_model.install(release_subtitle_model);
    n.clear_audio_buffer.install(clear_audio_buffer);
  }
  ~ExitDuringTranscription() override {
    if (writer >= 0) ::close(writer);
    auto& n = late_hooks::get();
    n.clear_speech_flags.reset();
    n.release_main_model.reset();
    n.release_subtitle_model.reset();
    n.clear_audio_buffer.reset();
  }

  // A transcription of a pipe: it takes the model's lock, then reads the pipe
  // until finish() writes the audio. Answers once the read has begun.
  std::future<std::expected<std::string, std::string>> start_held_transcription() {
    const auto pipe = root.path / "held.wav";
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto result = boost::asio::co_spawn(fw::Runtime::global().executor(), transcribe_audio_file(pipe.string()),
                                        boost::asio::use_future);
    writer = ::open(pipe.c_str(), O_WRONLY);  // opens once the transcription has the pipe open
    EXPECT_GE(writer, 0);
    return result;
  }
  void finish() {
    const std::string bytes = wav_bytes(tone(1, 16000), 16000, 1);
    EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(writer);
    writer = -1;
  }

  int writer = -1;
};

TEST_F(ExitDuringTranscription, TheCleanupWaitsForItThenReleasesTheModel) {
  ASSERT_TRUE(run(load_whisper_model("tiny")));
  auto transcription = start_held_transcription();
  auto cleanup = std::async(std::launch::async, [] { return shell::run_exit_cleanup(60s); });
  ASSERT_TRUE(log_lines->wait_for("[Whisper] 🧹 Cleaning up GPU resources on app shutdown..."));
  finish();
  ASSERT_EQ(transcription.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(transcription.get(), "hello world");
  ASSERT_EQ(cleanup.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(cleanup.get(), std::nullopt);
  // Released only after the transcription had its audio.
  ASSERT_TRUE(log_lines->index_of(kDropped) && log_lines->index_of(kTranscribed));
  EXPECT_LT(*log_lines->index_of(kTranscribed), *log_lines->index_of(kDropped));
  EXPECT_FALSE(run(get_whisper_status()).model_loaded);
}

TEST_F(ExitDuringTranscription, PastItsBoundTheCleanupNamesTheLockAndTheModelGoesWhenTheTranscriptionEnds) {
  ASSERT_TRUE(run(load_whisper_model("tiny")));
  auto transcription = start_held_transcription();
  EXPECT_EQ(shell::run_exit_cleanup(2s), "the main Whisper model's lock");
  EXPECT_EQ(log_lines->count(kDropped), 0u);
  finish();
  ASSERT_EQ(transcription.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(transcription.get(), "hello world");
  // The cut-off clean-up still owns its runtime and finishes its work.
  EXPECT_TRUE(log_lines->wait_for(kDropped));
  EXPECT_FALSE(run(get_whisper_status()).model_loaded);
}

}  // namespace
}  // namespace corvane::whisper::testing
