// The queue, tts_process_next and the background processor, on the fake output.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/background.hpp"
#include "tts_fixture.hpp"

namespace corvane::tts {
namespace {
namespace fs = std::filesystem;

using TtsQueue = TtsTest;

// One row of the enqueue table: `already_queued` items go in first, then `settings` take effect,
// and then one more redemption with `cost` is tried.
struct EnqueueCase {
  const char* name;
  TTSSettings settings;
  int already_queued;
  std::uint32_t cost;
  std::string error;  // empty: accepted
};

// The limit is tested before the enabled switch: with limit 1 and one item queued, a disabled
// system answers that the queue is full, and only with room left does it say it is disabled. An
// item is refused once the queue already holds the limit, so with limit 10 nine queued items leave
// room and ten do not.
TEST_F(TtsQueue, EnqueueAgainstTheLimitAndTheSwitches) {
  auto with = [](auto change) { return settings_with(change); };
  const std::vector<EnqueueCase> cases = {
      {"the 10th under limit 10", default_tts_settings(), 9, 0, ""},
      {"the 11th under limit 10", default_tts_settings(), 10, 0, "TTS queue is full"},
      {"no limit when the queue limit is off", with([](TTSSettings& s) { s.queue_enabled = false; }), 10, 0, ""},
      {"full while disabled", with([](TTSSettings& s) { s.max_queue_length = 1, s.enabled = false; }), 1, 0,
       "TTS queue is full"},
      {"disabled with room", with([](TTSSettings& s) { s.enabled = false; }), 3, 0, "TTS is disabled"},
      {"cost 250", default_tts_settings(), 0, 250, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queue, counts and settings are shared by the whole process, so each row has to start from a
    // clean state.
    testing::reset_tts_state();
    // The setup items go in with the limit off and speech enabled, so that the row's own settings,
    // saved afterwards, cannot refuse them.
    ASSERT_TRUE(tts_save_settings(with([](TTSSettings& s) { s.queue_enabled = false; })).wait());
    for (int i = 0; i < c.already_queued; ++i) ASSERT_TRUE(tts_enqueue_redemption(redemption("q" + std::to_string(i))));
    ASSERT_TRUE(tts_save_settings(c.settings).wait());
    const TTSStats before = *tts_get_stats();
    // Taken away so that the check at the end of the row sees only what the enqueue under test
    // writes. Removing a file that does not exist is not an error.
    fs::remove(app_data_file("tts_stats.json"));

    auto queued = tts_enqueue_redemption(redemption("new", c.cost));
    if (c.error.empty()) {
      ASSERT_TRUE(queued) << queued.error();
      // The setup items cost nothing, so the points are the row's cost alone: the last row expects
      // 1 total, 1 pending, 0 completed and 250 points.
      const TTSStats want{before.total_redemptions + 1, before.pending_count + 1, 0, c.cost};
      EXPECT_EQ(*queued, want);
      EXPECT_EQ(tts_get_queue()->back().id, "new");
    } else {
      ASSERT_FALSE(queued);
      EXPECT_EQ(queued.error(), c.error);
      // A refused item leaves both the counts and the queue as they were.
      EXPECT_EQ(*tts_get_stats(), before);
      EXPECT_EQ(tts_get_queue()->size(), static_cast<std::size_t>(c.already_queued));
    }
    EXPECT_FALSE(fs::exists(app_data_file("tts_stats.json")));  // queueing counts in memory only
  }
}

// Ids need not be unique. From a, b, a the removal takes only the first match and leaves b, a,
// with pending going from 3 to 2. Ids are compared by case, so `A` matches nothing and pending
// stays at 2.
TEST_F(TtsQueue, RemovingTakesTheFirstOfTwoAndAnUnknownIdChangesNothing) {
  for (const char* id : {"a", "b", "a"}) ASSERT_TRUE(tts_enqueue_redemption(redemption(id)));
  EXPECT_EQ(tts_remove_from_queue("a"), true);
  auto queue = *tts_get_queue();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].id, "b");
  EXPECT_EQ(queue[1].id, "a");
  EXPECT_EQ(tts_get_stats()->pending_count, 2u);
  EXPECT_EQ(tts_remove_from_queue("A"), false);
  EXPECT_EQ(tts_get_stats()->pending_count, 2u);
}

TEST_F(TtsQueue, ClearingMoreItemsThanPendingStopsAtZero) {
  for (const char* id : {"a", "b"}) ASSERT_TRUE(tts_enqueue_redemption(redemption(id)));
  // Zeroes the counts but leaves the two items queued. After c is added the queue holds 3 items
  // while pending is 1, so clearing has to stop at 0, since 1 - 3 would wrap around in an unsigned
  // count. The log reports the 3 items really removed.
  ASSERT_TRUE(tts_reset_stats());
  ASSERT_TRUE(tts_enqueue_redemption(redemption("c")));
  ASSERT_EQ(tts_get_stats()->pending_count, 1u);
  ASSERT_TRUE(tts_clear_queue());
  EXPECT_TRUE(tts_get_queue()->empty());
  EXPECT_EQ(tts_get_stats()->pending_count, 0u);
  EXPECT_EQ(logs.count("TTS queue cleared (3 items)"), 1);
}

TEST_F(TtsQueue, ProcessNextOnAnEmptyQueueAnswersNull) {
  auto next = tts_process_next();
  // The result has two layers: the outer one says whether the call worked, the inner one whether
  // there was an item. An empty queue is a success without an item.
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  EXPECT_EQ(speech->attempts(), 0u);
  EXPECT_EQ(*tts_get_stats(), TTSStats{});
}

TEST_F(TtsQueue, ProcessNextSpeaksCountsAndRecords) {
  ASSERT_TRUE(tts_enqueue_redemption(redemption("r1", 250, "Hello chat")));
  auto next = tts_process_next();
  ASSERT_TRUE(next);
  ASSERT_TRUE(*next);
  EXPECT_EQ((*next)->id, "r1");
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"Hello chat"});
  EXPECT_EQ(*tts_get_stats(), (TTSStats{1, 0, 1, 250}));
  // Unlike queueing, processing an item also writes the counts to the file.
  EXPECT_EQ(records::read_text<TTSStats>(slurp(app_data_file("tts_stats.json"))), (TTSStats{1, 0, 1, 250}));
  EXPECT_EQ(tts_get_history()->at(0).id, "r1");
  EXPECT_EQ(logs.count("TTS Redemption completed: r1"), 1);
}

// A space is put between opening brackets that would meet, so three in a row get two spaces.
// Characters the synthesizer skips are dropped from between them first, as they would otherwise
// hide the pair. Closing brackets and text that is already spaced stay unchanged.
TEST_F(TtsQueue, ARedemptionNeverSwitchesTheSynthesizerToPhonemes) {
  // espeak-ng reads "[[...]]" as phonemes; a soft hyphen, a zero-width
  // non-joiner or a control between the brackets is skipped by it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"say [[d'am]] now", "say [ [d'am]] now"},
      {"[[[fVk]]", "[ [ [fVk]]"},
      {"[\xC2\xAD[fVk]] [\xE2\x80\x8C[fVk]] [\x01[fVk]]", "[ [fVk]] [ [fVk]] [ [fVk]]"},
      {"[ [fine] ]", "[ [fine] ]"},
  };
  for (const auto& [said, spoken] : cases) {
    ASSERT_TRUE(tts_enqueue_redemption(redemption("r", 0, said)));
    ASSERT_TRUE(tts_process_next());
    EXPECT_EQ(speech->texts().back(), spoken) << said;
  }
}

TEST_F(TtsQueue, ProcessNextWhileAnotherSpeechRunsIsSkippedYetCounted) {
  // Holding the first speech keeps the output busy for as long as the test needs. tts_process_next
  // must then return without waiting for it, or the release below would never be reached.
  speech->hold = true;
  std::thread other([] { (void)tts_speak("already talking"); });
  ASSERT_TRUE(speech->wait_started(1));
  ASSERT_TRUE(tts_enqueue_redemption(redemption("r1")));
  auto next = tts_process_next();
  speech->release_all();
  // The thread is joined before the result is checked: a failing ASSERT returns at once, and
  // destroying a thread that is still joinable ends the process.
  other.join();
  ASSERT_TRUE(next);
  ASSERT_TRUE(*next);
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"already talking"});
  EXPECT_EQ(*tts_get_stats(), (TTSStats{1, 0, 1, 0}));
  EXPECT_EQ(tts_get_history()->at(0).id, "r1");
}

// The item leaves the queue before it is spoken and is not put back on failure. Total and points
// keep it, pending drops to 0, completed stays at 0 and the history stays empty. The counts are
// saved even though the call reports an error.
TEST_F(TtsQueue, AFailedSpeakLeavesTheItemGoneAndNoLongerPending) {
  speech->start_error = "No such file or directory";
  ASSERT_TRUE(tts_enqueue_redemption(redemption("r1", 5)));
  auto next = tts_process_next();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "Failed to speak: No such file or directory");
  EXPECT_TRUE(tts_get_queue()->empty());
  EXPECT_EQ(*tts_get_stats(), (TTSStats{1, 0, 0, 5}));
  EXPECT_EQ(records::read_text<TTSStats>(slurp(app_data_file("tts_stats.json"))), (TTSStats{1, 0, 0, 5}));
  EXPECT_TRUE(tts_get_history()->empty());
}

TEST_F(TtsQueue, TheOverlayStateOfAnEmptySystem) {
  // Compared as text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(overlay_state_text(tts_overlay_state()),
            R"({"queue":[],"settings":{"enabled":true,"voice_rate":0.5,"voice_pitch":1.0,"volume":1.0,)"
            R"("queue_enabled":true,"max_queue_length":10,"profanity_filter":true,"chaos_mode":false},)"
            R"("stats":{"total_redemptions":0,"pending_count":0,"completed_count":0,"total_points_spent":0}})");
  ASSERT_TRUE(tts_enqueue_redemption(redemption("r1")));
  EXPECT_EQ(tts_overlay_state().queue.at(0).id, "r1");
}

using TtsProcessor = TtsTest;

TEST_F(TtsProcessor, SpeaksOldestFirstWithAPauseAfterEach) {
  std::mutex m;
  std::vector<std::size_t> spoken_at_pause;
  std::vector<std::chrono::milliseconds> pauses;
  // The replacement must be in place before the processor starts. It runs on the processor's side
  // and writes to this test's locals, hence the lock, and the test must not end before the
  // processor has stopped.
  testing::set_processor_pause([&](std::chrono::milliseconds d) {
    std::lock_guard lock(m);
    spoken_at_pause.push_back(speech->attempts());
    pauses.push_back(d);
  });
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(tts_enqueue_redemption(redemption(id, 0, id)));
  start_tts_queue_processor();
  ASSERT_TRUE(testing::wait_processor_stopped());
  EXPECT_EQ(speech->texts(), (std::vector<std::string>{"a", "b", "c"}));
  std::lock_guard lock(m);
  // One pause follows each speech, including the last: 1, 2 and 3 texts had been started when the
  // pauses came. Each asks for 300 ms, but the replacement returns at once.
  EXPECT_EQ(spoken_at_pause, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(300)));
  EXPECT_EQ(*tts_get_stats(), (TTSStats{3, 0, 3, 0}));
  EXPECT_EQ(logs.count("[TTS] Processing: ana said 'b'"), 1);
}

// The processor ends by itself when it finds nothing to speak, and it must clear its running mark
// as it does, or the second start would only log that one is already running.
TEST_F(TtsProcessor, StopsOnAnEmptyQueueAndCanStartAgain) {
  start_tts_queue_processor();
  ASSERT_TRUE(testing::wait_processor_stopped());
  EXPECT_EQ(logs.count("[TTS] Queue empty, stopping processor"), 1);
  start_tts_queue_processor();
  ASSERT_TRUE(testing::wait_processor_stopped());
  EXPECT_EQ(logs.count("[TTS] Starting queue processor"), 2);
}

// Unlike tts_process_next, the processor counts a failed item as completed and records it in the
// history, then goes on to the next. The log says `Failed to speak` twice because the processor
// puts its own prefix before an error that already carries one.
TEST_F(TtsProcessor, AFailedSpeakIsStillCountedAndRecorded) {
  speech->start_error = "No such file or directory";
  for (const char* id : {"a", "b"}) ASSERT_TRUE(tts_enqueue_redemption(redemption(id)));
  start_tts_queue_processor();
  ASSERT_TRUE(testing::wait_processor_stopped());
  EXPECT_EQ(*tts_get_stats(), (TTSStats{2, 0, 2, 0}));
  EXPECT_EQ(tts_get_history()->size(), 2u);
  EXPECT_EQ(logs.count("[TTS] Failed to speak: Failed to speak: No such file or directory"), 2);
}

TEST_F(TtsProcessor, ASecondStartOnlyLogs) {
  // Keeps the first run busy with its item, so that the second start is certain to find it
  // running.
  speech->hold = true;
  ASSERT_TRUE(tts_enqueue_redemption(redemption("a")));
  start_tts_queue_processor();
  ASSERT_TRUE(speech->wait_started(1));
  start_tts_queue_processor();
  EXPECT_EQ(logs.count("[TTS] Queue processor already running"), 1);
  EXPECT_EQ(logs.count("[TTS] Starting queue processor"), 1);
  speech->release_all();
  ASSERT_TRUE(testing::wait_processor_stopped());
  EXPECT_EQ(speech->attempts(), 1u);
}

// Covers the moment between finding the queue empty and stopping. A start made just then must not
// be lost, or the late item would stay queued with nobody to speak it.
TEST_F(TtsProcessor, AnItemQueuedAsTheQueueIsFoundEmptyIsStillSpoken) {
  std::atomic<bool> once = false;
  testing::set_processor_empty_hook([&] {
    // The hook runs again when the queue is next found empty. Without this guard it would queue
    // another item each time and the processor would never stop.
    if (once.exchange(true)) return;
    ASSERT_TRUE(tts_enqueue_redemption(redemption("late", 0, "late")));
    start_tts_queue_processor();
  });
  ASSERT_TRUE(tts_enqueue_redemption(redemption("first", 0, "first")));
  start_tts_queue_processor();
  // Waits for the second speech before waiting for the stop, so the test cannot pass on to its
  // checks before the late item has been reached.
  ASSERT_TRUE(speech->wait_started(2));
  ASSERT_TRUE(testing::wait_processor_stopped());
  EXPECT_EQ(speech->texts(), (std::vector<std::string>{"first", "late"}));
}

// The test below stops the background work of the whole process. The reset comes after the base
// clean-up and keeps that stop from reaching later tests.
class TtsProcessorAtExit : public TtsProcessor {
 protected:
  void TearDown() override {
    TtsProcessor::TearDown();
    background::reset();
  }
};

TEST_F(TtsProcessorAtExit, TheStopWaitsForTheItemBeingSpokenAndAStartDuringTheExitTakesNothing) {
  speech->hold = true;
  ASSERT_TRUE(tts_enqueue_redemption(redemption("a", 0, "a")));
  start_tts_queue_processor();
  ASSERT_TRUE(speech->wait_started(1));
  // stop_all blocks until the held speech has ended, so it runs on another thread while this one
  // releases the speech.
  auto stopping = std::async(std::launch::async, [] { return background::stop_all(std::chrono::seconds(30)); });
  speech->release_all();
  EXPECT_TRUE(stopping.get().empty());
  // A wait of zero only polls, so it passes only if the processor has already ended.
  EXPECT_TRUE(testing::wait_processor_stopped(std::chrono::milliseconds(0)));  // ended before the stop returned

  ASSERT_TRUE(tts_enqueue_redemption(redemption("b", 0, "b")));
  // Once the stop has been made, a start takes nothing from the queue: b is neither spoken nor
  // lost, and remains as the one queued item.
  start_tts_queue_processor();
  EXPECT_TRUE(testing::wait_processor_stopped(std::chrono::milliseconds(0)));
  EXPECT_EQ(speech->texts(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(tts_get_queue()->size(), 1u);
}

}  // namespace
}  // namespace corvane::tts
