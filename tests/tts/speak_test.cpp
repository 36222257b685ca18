// tts_speak on the fake output: the switches, overlap and the profanity filter.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <thread>

#include "tts_fixture.hpp"

namespace corvane::tts {
namespace {

using TtsSpeak = TtsTest;

// A disabled speaker counts as success, not as an error. The second log collector is created after
// the save because saving logs a line of its own.
TEST_F(TtsSpeak, DisabledStartsAndLogsNothing) {
  ASSERT_TRUE(tts_save_settings(settings_with([](TTSSettings& s) { s.enabled = false; })).wait());
  corvane::testing::LogLines after{"corvane_pro_lib::commands::tts"};
  EXPECT_TRUE(tts_speak("hello"));
  EXPECT_EQ(speech->attempts(), 0u);
  EXPECT_EQ(after.count(""), 0);
}

TEST_F(TtsSpeak, WithoutChaosASecondTextIsSkippedWhileOneIsSpoken) {
  speech->hold = true;
  std::thread first([] { (void)tts_speak("one"); });
  // The first call must hold the speaking flag before the second is made. Otherwise "two" could
  // win and block this thread in the held output, with nobody left to release it.
  ASSERT_TRUE(speech->wait_started(1));
  EXPECT_TRUE(tts_speak("two"));
  EXPECT_EQ(logs.count("TTS: Already speaking, skipping (use chaos mode for overlap)"), 1);
  speech->release_all();
  first.join();
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"one"});
  // The flag is down again once the speech ended.
  EXPECT_TRUE(tts_speak("three"));
  // Two attempts, "one" and "three": the skipped text did not get as far as the output.
  EXPECT_EQ(speech->attempts(), 2u);
}

TEST_F(TtsSpeak, ChaosModeLetsTextsOverlap) {
  ASSERT_TRUE(tts_save_settings(settings_with([](TTSSettings& s) { s.chaos_mode = true; })).wait());
  speech->hold = true;
  std::thread a([] { (void)tts_speak("one"); });
  std::thread b([] { (void)tts_speak("two"); });
  // While the output is held no speech can finish, so two starts mean that both calls are inside
  // it at the same time.
  ASSERT_TRUE(speech->wait_started(2));
  EXPECT_EQ(speech->running(), 2);
  speech->release_all();
  a.join();
  b.join();
}

TEST_F(TtsSpeak, TwoRacingCallsWithoutChaosNeverBothSpeak) {
  for (int round = 0; round < 30; ++round) {
    // A new fake each round starts its attempt count from zero. TearDown releases only the
    // fixture's own fake, so this one has to be released here before the threads are joined.
    auto fake = std::make_shared<fw::platform::FakeSpeechOutput>();
    fake->hold = true;
    set_speech_output(fake);
    std::mutex m;
    std::condition_variable cv;
    int returned = 0;
    // Lets both threads go at once, to make the two calls meet as closely as possible at the check
    // of the speaking flag.
    std::latch go(2);
    auto call = [&] {
      go.arrive_and_wait();
      (void)tts_speak("race");
      std::lock_guard lock(m);
      ++returned;
      cv.notify_all();
    };
    std::thread a(call), b(call);
    {
      // The lock lives in its own block because the call still being held needs the mutex to count
      // its return. Keeping it until the joins would deadlock.
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return returned >= 1; }));
    }
    // One returned without speaking (the speaker is held), and the other has begun.
    ASSERT_TRUE(fake->wait_started(1));
    EXPECT_EQ(fake->attempts(), 1u) << "round " << round;
    fake->release_all();
    a.join();
    b.join();
  }
}

struct FilterCase {
  std::string in, out;
};

// Matches are found inside longer words, and each masked byte becomes one asterisk. In "faggot"
// the longer word has to be masked before "fag", or "***got" would be left. Mixed case is left
// alone, and so are the bytes of neighbouring UTF-8 characters.
TEST(ProfanityFilter, MasksLowerAndUpperCaseOnly) {
  const std::vector<FilterCase> cases = {
      {"well fuck this", "well **** this"},
      {"WELL FUCK THIS", "WELL **** THIS"},
      {"Fuck and FuCk stay", "Fuck and FuCk stay"},
      {"motherfucker", "mother****er"},
      {"faggot fag", "****** ***"},
      {"shitshit", "********"},
      {"\xC3\xB1shit\xE2\x80\x99s", "\xC3\xB1****\xE2\x80\x99s"},
      {"hello class", "hello class"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_profanity(c.in), c.out) << c.in;
    EXPECT_EQ(filter_profanity(c.in).size(), c.in.size());
  }
}

// The filter has to run before the log line is written, not just before the speech, so the
// original word appears in neither.
TEST_F(TtsSpeak, TheFilteredTextIsLoggedAndSpoken) {
  EXPECT_TRUE(tts_speak("oh SHIT"));
  EXPECT_EQ(logs.count("TTS Speaking: oh ****"), 1);
  EXPECT_EQ(logs.count("SHIT"), 0);
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"oh ****"});
}

TEST_F(TtsSpeak, WithoutTheFilterTheTextIsSpokenAsReceived) {
  ASSERT_TRUE(tts_save_settings(settings_with([](TTSSettings& s) { s.profanity_filter = false; })).wait());
  EXPECT_TRUE(tts_speak("oh shit '\xE2\x80\x99"));
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"oh shit '\xE2\x80\x99"});
}

TEST_F(TtsSpeak, EmbeddedSynthesizerCommandsNeverReachTheOutput) {
  // U+0001 followed by a number and a letter is an espeak-ng command (loudness, speed).
  EXPECT_TRUE(tts_speak("\x01" "200A loud \x01" "450S fast\x7F\xC2\x9B" "end\nline"));
  // U+0001, DEL and U+009B (the bytes C2 9B) are dropped and the newline becomes a space, which
  // leaves the digits and letters as ordinary text. The input literal is split because a hex
  // escape would otherwise swallow the hex digits after it.
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"200A loud 450S fastend line"});
  EXPECT_EQ(logs.count("\x01"), 0);
}

TEST_F(TtsSpeak, AnOutputThatCannotStartFails) {
  // The fake refuses to start until the error is reset. The refused text is not among the spoken
  // ones, so only "again" is listed at the end.
  speech->start_error = "No such file or directory";
  auto spoken = tts_speak("hi");
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "Failed to speak: No such file or directory");
  speech->start_error.reset();
  EXPECT_TRUE(tts_speak("again"));  // the speaking flag went down after the failure
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"again"});
}

TEST_F(TtsSpeak, AMissingSynthesizerProgramFailsTheSpeech) {
  // Uses the real output and launcher in place of the fake, so the reason in the message comes
  // from the failed program start.
  set_speech_output(fw::platform::make_espeak_output(fw::platform::make_posix_launcher(),
                                                     {.program = (root / "no-such-synth").string()}));
  auto spoken = tts_speak("hi");
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "Failed to speak: No such file or directory");
}

}  // namespace
}  // namespace corvane::tts
