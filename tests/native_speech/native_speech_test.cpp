// The native recognizer commands, with no child and with a real one (cat).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "commands/native_speech/native_speech.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/fake_child_process.hpp"
#include "support/subprocess.hpp"

namespace corvane::native_speech {
namespace {

std::unique_ptr<fw::App> headless_app() {
  fw::Builder builder;
  builder.host(std::make_unique<fw::HeadlessHost>());
  return std::move(*builder.build(fw::Context{}));
}

// With no child to talk to, init fails but start and stop still succeed and move the flag. The
// second round runs with the flag already set and must give the same answers.
TEST(NativeSpeech, FlagFollowsStartAndStopWithoutAChild) {
  RecognizerHandle recognizer;
  auto app = headless_app();
  EXPECT_EQ(native_speech_status(recognizer), false);
  for (int round = 0; round < 2; ++round) {
    auto init = native_speech_init(*app, recognizer);
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error(), kNotAvailable);
    EXPECT_EQ(native_speech_start(recognizer), true);
    EXPECT_EQ(native_speech_status(recognizer), true);
  }
  EXPECT_EQ(native_speech_stop(recognizer), true);
  EXPECT_EQ(native_speech_status(recognizer), false);
}

TEST(NativeSpeech, FailedWriteLeavesTheFlag) {
  RecognizerHandle recognizer;
  auto child = std::make_unique<fw::platform::FakeChildProcess>();
  // Kept because ownership moves into the recognizer; it stays valid for as long as the recognizer
  // holds the child.
  auto* fake = child.get();
  (void)recognizer.with([&](NativeSpeechRecognizer& n) { n.process = std::move(child); });
  ASSERT_EQ(native_speech_start(recognizer), true);
  // Set after the start, so the write that fails is the one for stop.
  fake->write_error = "Broken pipe";
  auto stopped = native_speech_stop(recognizer);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Failed to send command: Broken pipe");
  // The child never got the stop command, so it still counts as listening.
  EXPECT_EQ(native_speech_status(recognizer), true);
}

using corvane::testing::read_all;

TEST(NativeSpeech, RealChildHearsStartStopAndQuit) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  fw::platform::SpawnOptions options;
  options.stdout_fd = out[1];
  // cat copies its input to the pipe, so the test can read back each command the recognizer sent.
  auto child = fw::platform::make_posix_launcher()->spawn({"cat"}, options);
  ::close(out[1]);
  ASSERT_TRUE(child) << child.error();
  // Taken now, as the child is moved into the recognizer below.
  const int pid = (*child)->id();
  {
    RecognizerHandle recognizer;
    (void)recognizer.with([&](NativeSpeechRecognizer& n) { n.process = std::move(*child); });
    EXPECT_EQ(native_speech_start(recognizer), true);
    EXPECT_EQ(native_speech_stop(recognizer), true);
  }  // destroyed: the shutdown says "quit" and ends the child
  // Reading ends once no write end is open: the test closed its own above, and cat's goes when it
  // exits.
  EXPECT_EQ(read_all(out[0]), "start\nstop\nquit\n");
  ::close(out[0]);
  // Signal 0 only checks that the process exists. An ended child not yet reaped would still be
  // found, so failure here shows it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the process no longer exists
}

TEST(NativeSpeech, ChildWithClosedInputRejectsTheWrite) {
  auto child = fw::platform::make_posix_launcher()->spawn({"true"});
  ASSERT_TRUE(child) << child.error();
  // Without this wait the write could arrive before the program ends and succeed.
  ASSERT_EQ((*child)->wait(), 0);  // its end of the pipe is gone
  RecognizerHandle recognizer;
  (void)recognizer.with([&](NativeSpeechRecognizer& n) { n.process = std::move(*child); });
  auto started = native_speech_start(recognizer);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to send command: ")) << started.error();
  // The flag is not set when the start command cannot be delivered.
  EXPECT_EQ(native_speech_status(recognizer), false);
}

}  // namespace
}  // namespace corvane::native_speech
