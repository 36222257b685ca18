// The text-to-speech poll and the background polling loop against the fake
// Helix, speaking into the speech module's recording output, with the poll
// clock and the loop's pause under the test's control.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "commands/tts/queue.hpp"
#include "commands/tts/settings.hpp"
#include "commands/tts/speak.hpp"
#include "commands/tts/testing.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/tts_rewards.hpp"
#include "fw/platform/fake_speech_output.hpp"
#include "log_lines.hpp"
#include "storage/folders.hpp"
#include "twitch_test_support.hpp"
#include "log/print.hpp"

namespace corvane::twitch::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// null on success, else {"err": text}.
json outcome_of(Task<void> task) {
  // A task without a value succeeds as a null under "ok", so unwrapping it gives the plain null
  // the tests compare with. An error object passes through whole.
  auto o = outcome(std::move(task));
  return o.contains("ok") ? o["ok"] : o;
}

// Speech goes to a fake that records the texts, and the loop's progress lines go to a file in the
// test's own folder. Counting lines in that file is how the tests tell how many loops have started
// and ended.
class RedemptionPolling : public TwitchTest {
 protected:
  void SetUp() override {
    TwitchTest::SetUp();
    tts::testing::reset_tts_state();
    speech = std::make_shared<fw::platform::FakeSpeechOutput>();
    tts::set_speech_output(speech);
    reset_tts_reward_configs();
    processed_tts_redemptions().clear();
    redemption_registry().clear();
    now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    set_poll_clock([this] { return now; });
    // The start lies an hour back so that the age limit alone decides in most tests. With a start
    // at now, each redemption dated in the past would count as made before it.
    set_app_start_time(now - 1h);
    register_poll_kind(3, "tts", background_tts_poll);  // as bind_twitch does
    progress_path = root / "progress.txt";
    progress = std::fopen(progress_path.c_str(), "w");
    log::set_progress_stream(progress);
    sign_in();
  }
  void TearDown() override {
    (void)run(stop_background_redemption_polling());
    // The end of a loop can come after the stop has returned. Waiting until ends equal starts
    // keeps a late loop from printing to the file closed below or running on into the next test;
    // with no loop started, 0 equals 0 and this passes at once.
    EXPECT_TRUE(eventually([&] { return count(kEnded) == count(kLoopStarted); }));
    log::set_progress_stream(stdout);
    std::fclose(progress);
    set_poll_clock(nullptr);
    set_polling_interval(3s);
    speech->release_all();
    tts::set_speech_output(nullptr);
    tts::testing::reset_tts_state();
    reset_tts_reward_configs();
    TwitchTest::TearDown();
  }

  // The reward is created on the fake Helix first because its id is the key the registration is
  // stored under. With auto_fulfill false its redemptions are spoken but stay UNFULFILLED.
  std::string reward(const std::string& title, bool auto_fulfill = true) {
    auto id = helix.add_reward({{"title", title}, {"cost", 10}, {"is_user_input_required", true}});
    EXPECT_EQ(run(register_tts_reward({id, title, auto_fulfill, 1.0f, 1.0f, 1.0f, false})), true);
    return id;
  }
  std::string redeem(const std::string& reward_id, const std::string& user, std::chrono::nanoseconds ago,
                     std::optional<std::string> input = "hello", std::string status = "UNFULFILLED") {
    auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now - ago);
    return helix.add_redemption({"", reward_id, user, std::move(input), std::move(status),
                                 fakes::TwitchHelix::helix_time(at, 3)});
  }
  // An id the fake does not hold gives "gone", which no status equals, so a lost redemption fails
  // the comparison.
  std::string status_of(const std::string& id) {
    for (const auto& d : helix.redemptions())
      if (d.id == id) return d.status;
    return "gone";
  }
  // On a failed poll this reports the error and returns an empty list, so a test that expects an
  // empty list still fails through the check here.
  std::vector<std::string> poll() {
    auto got = run(poll_tts_redemptions(*state));
    EXPECT_TRUE(got) << got.error();
    return got.value_or(std::vector<std::string>{});
  }
  // Counts since the last clear_requests, so a test can clear first and then look at one pass by
  // itself.
  int patches() {
    int n = 0;
    for (const auto& r : helix.helix_requests()) n += r.method == "PATCH";
    return n;
  }
  // Opens the file anew at each call while the writer still has it open, so it sees just what has
  // been flushed so far.
  std::string printed() {
    std::ifstream in(progress_path);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Counts occurrences of the text, not whole lines, so a fragment without its line break matches
  // too.
  int count(const std::string& line) {
    const std::string text = printed();
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  static constexpr const char* kEnded = "🛑 [BackgroundPolling] Polling loop ended";
  // The words "3s interval" are fixed text: the loop prints them in the tests that set the pause
  // to 20 ms as well.
  static constexpr const char* kLoopStarted = "🚀 [BackgroundPolling] Starting comprehensive polling loop (3s interval)";
  std::shared_ptr<fw::platform::FakeSpeechOutput> speech;
  Instant now;
  std::filesystem::path progress_path;
  std::FILE* progress = nullptr;
  corvane::testing::LogLines lines{"corvane_pro_lib::commands::twitch"};
};

// With no reward registered the pass ends before its first request, even though the user is signed
// in.
TEST_F(RedemptionPolling, NothingConfiguredAsksNothing) {
  EXPECT_TRUE(poll().empty());
  EXPECT_TRUE(helix.helix_requests().empty());
}

// The limit is 300 whole seconds, and the fraction is cut off before comparing. A date in the
// future and one that cannot be read are both spoken, since neither shows the redemption to be too
// old.
TEST_F(RedemptionPolling, AgesAndTimesDecideWhatIsSpoken) {
  const auto r = reward("Speak");
  const auto fresh = redeem(r, "a", 299s, "299");
  const auto edge = redeem(r, "b", 300s + 999ms, "300");  // 300.999 s is 300 whole seconds
  const auto old = redeem(r, "c", 301s, "301");
  const auto ahead = redeem(r, "d", -5s, "ahead");
  const auto odd = helix.add_redemption({"", r, "e", "odd", "UNFULFILLED", "yesterday"});
  auto spoken = poll();
  // Sorted because this test is about which redemptions are chosen, not about their order.
  std::sort(spoken.begin(), spoken.end());
  EXPECT_EQ(spoken, (std::vector<std::string>{"a: 299", "b: 300", "d: ahead", "e: odd"}));
  EXPECT_EQ(lines.count("[TTS] Skipping " + old + " - older than 5 minutes (301s ago)"), 1);
  for (const auto& id : {fresh, edge, ahead, odd}) EXPECT_EQ(status_of(id), "FULFILLED") << id;
  EXPECT_EQ(status_of(old), "UNFULFILLED");
  // Seen ones are not looked at again, whatever their list.
  helix.clear_requests();
  // The ids of the first pass are remembered, including the one refused for its age.
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(speech->texts().size(), 4u);
  EXPECT_EQ(patches(), 0);
  // The first pass fulfils this one from the unfulfilled list and then meets it again in the
  // fulfilled list. The second pass finds it there once more, which makes two.
  EXPECT_EQ(lines.count("[TTS] Skipping already processed: " + fresh), 2);  // in the fulfilled list of each pass
}

// Both redemptions are far below the age limit, so the start time alone separates them: with a
// start 10 s ago, the one made 20 s ago is dropped and the one made 2 s ago is spoken.
TEST_F(RedemptionPolling, ANewRewardsFirstViewerIsSpokenButNotOneFromBeforeTheStart) {
  set_app_start_time(now - 10s);
  const auto r = reward("Speak");
  const auto before = redeem(r, "early", 20s, "before");
  redeem(r, "first", 2s, "first!");
  EXPECT_EQ(poll(), std::vector<std::string>{"first: first!"});
  EXPECT_EQ(lines.count("[TTS] Skipping " + before + " - redeemed before app start"), 1);
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"first!"});
}

// Covers the ways speech can fail to happen: blank text, no text, speech switched off, and an
// output that will not start. In each case the viewer's redemption must stay open.
TEST_F(RedemptionPolling, WhatIsNotSpokenIsNotFulfilled) {
  const auto r = reward("Speak");
  const auto blank = redeem(r, "a", 3s, "   ");
  const auto none = redeem(r, "b", 2s, std::nullopt);
  EXPECT_TRUE(poll().empty());
  // Missing input is logged as None and blank input as Some with its spaces, so the log tells the
  // two apart although neither is spoken.
  EXPECT_EQ(lines.count("[TTS] Processing UNFULFILLED redemption from b: None"), 1);
  EXPECT_EQ(lines.count("[TTS] Processing UNFULFILLED redemption from a: Some(\"   \")"), 1);

  auto settings = *tts::tts_get_settings();
  settings.enabled = false;
  ASSERT_TRUE(tts::tts_save_settings(settings).wait());
  // A new redemption is needed for each step, because the earlier ones have been seen and would be
  // skipped before they reached the changed setting.
  const auto disabled = redeem(r, "c", 1s, "hi");
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(lines.count("[TTS] Failed to enqueue: TTS is disabled"), 1);

  settings.enabled = true;
  ASSERT_TRUE(tts::tts_save_settings(settings).wait());
  speech->start_error = "no audio device";
  const auto failed = redeem(r, "d", 1s, "hi");
  // The text was accepted into the queue, so the poll lists it, and the output failed afterwards.
  // Being in the returned list therefore does not mean that a redemption was spoken or fulfilled.
  EXPECT_EQ(poll(), std::vector<std::string>{"d: hi"});
  EXPECT_EQ(lines.count("[TTS] Failed to speak: "), 1);
  for (const auto& id : {blank, none, disabled, failed}) EXPECT_EQ(status_of(id), "UNFULFILLED") << id;
  EXPECT_EQ(patches(), 0);
}

// The poll command itself clears out a reward that Twitch no longer knows, and leaves the other
// registration in place.
TEST_F(RedemptionPolling, ADeletedRewardLeavesTheConfigurations) {
  const auto kept = reward("Kept");
  const auto gone = reward("Gone");
  ASSERT_TRUE(run(delete_custom_reward(*state, gone)));
  EXPECT_TRUE(poll().empty());
  // Logged twice in one pass, as the unfulfilled and the fulfilled list are each asked for and
  // each answers that the reward is missing.
  EXPECT_EQ(lines.count("[TTS] Reward " + gone + " not found on Twitch - removing stale config"), 2);
  ASSERT_TRUE(load_tts_reward_configs());
  ASSERT_EQ(load_tts_reward_configs()->size(), 1u);
  EXPECT_EQ(load_tts_reward_configs()->at(0).reward_id, kept);
}

// The registry is shared by the roads a redemption can arrive on, and the first to take up an id
// keeps it. The poll neither speaks the other one's redemption nor changes its status.
TEST_F(RedemptionPolling, OneRedemptionIsTakenUpOnce) {
  const auto r = reward("Speak");
  // Fulfilling it moves it to the fulfilled list, which the same pass reads next, so without the
  // seen ids it would be spoken a second time.
  redeem(r, "a", 2s, "both lists");
  const auto elsewhere = redeem(r, "b", 1s, "taken");
  ASSERT_TRUE(redemption_registry().take_up(elsewhere));  // EventSub got there first
  EXPECT_EQ(poll(), std::vector<std::string>{"a: both lists"});
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"both lists"});
  EXPECT_EQ(status_of(elsewhere), "UNFULFILLED");
  // Fulfilled by Twitch already: spoken, no status change.
  redeem(r, "c", 1s, "skipped queue", "FULFILLED");
  helix.clear_requests();
  EXPECT_EQ(poll(), std::vector<std::string>{"c: skipped queue"});
  // Its status was already final when the poll met it, so there is nothing to send.
  EXPECT_EQ(patches(), 0);
}

// The pass, the loop's as the command's, keeps the newest 500 ids it has seen.
TEST_F(RedemptionPolling, TheSeenIdsKeepTheNewest500) {
  // The set is filled to its limit, so the one new id makes 501 and pushes out old0, the first
  // inserted.
  for (int i = 0; i < 500; ++i) processed_tts_redemptions().insert("old" + std::to_string(i));
  const auto r = reward("Speak");
  const auto id = redeem(r, "a", 1s, "fresh");
  EXPECT_EQ(poll(), std::vector<std::string>{"a: fresh"});
  EXPECT_EQ(processed_tts_redemptions().size(), 500u);
  EXPECT_TRUE(processed_tts_redemptions().contains(id));
  EXPECT_FALSE(processed_tts_redemptions().contains("old0"));
}

// Redemptions that are never fulfilled stay in the unfulfilled list for good. Reading that list
// newest first is what lets a new one through.
TEST_F(RedemptionPolling, ANewRedemptionIsSeenBehindElevenStuckOnes) {
  const auto r = reward("Speak", false);
  for (int i = 0; i < 11; ++i) redeem(r, "stuck" + std::to_string(i), std::chrono::seconds(100 + i), "s");
  // The ages run from 100 to 110 s, so this pass takes stuck0 to stuck9 and stuck10 falls off the
  // end. In the next pass the new one is at the front and the others on the list have been seen.
  EXPECT_EQ(poll().size(), 10u);  // the newest ten; never fulfilled
  redeem(r, "new", 1s, "new one");
  EXPECT_EQ(poll(), std::vector<std::string>{"new: new one"});
}

// Follows one redemption through the loop: taken up, printed, spoken, fulfilled. After that it
// checks that a second start adds no loop and that a stop ends the one there is.
TEST_F(RedemptionPolling, TheLoopSpeaksFulfilsCompactlyAndStops) {
  set_polling_interval(20ms);
  const auto r = reward("Speak");
  const auto id = redeem(r, "viewer", 1s, "hello\nthere");
  EXPECT_EQ(outcome_of(start_background_redemption_polling(*state)), json(nullptr));
  EXPECT_TRUE(background_polling_active());
  EXPECT_EQ(count("🚀 [BackgroundPolling] Starting background redemption polling (3s interval)"), 1);
  // The loop runs beside the test, so the status is awaited. Fulfilment comes after speaking,
  // which is why the texts and printed lines can be checked directly afterwards.
  ASSERT_TRUE(eventually([&] { return status_of(id) == "FULFILLED"; }));
  EXPECT_EQ(speech->texts(), std::vector<std::string>{"hello there"});  // a line break is spoken as a space
  const std::string text = printed();
  // The printed lines show the line break as a backslash and an n, in the speaking line too,
  // although the voice gets a space. That keeps each message on one line.
  for (const char* line : {kLoopStarted, "   → Smart Home redemptions\n", "   → Scene Switch redemptions\n",
                           "   → TTS redemptions\n", "✨ [BackgroundPolling/TTS] Processing from viewer: Some(\"hello\\nthere\")",
                           "🔊 [BackgroundPolling/TTS] Speaking: hello\\nthere\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  std::string patch_body;
  for (const auto& q : helix.helix_requests())
    if (q.method == "PATCH") patch_body = q.body;
  // Compared as text and not as parsed JSON, so added blanks in the body would fail here.
  EXPECT_EQ(patch_body, R"({"status":"FULFILLED"})");

  // A second start: one line, still one loop.
  EXPECT_EQ(outcome_of(start_background_redemption_polling(*state)), json(nullptr));
  EXPECT_EQ(count("🔄 [BackgroundPolling] Already running, skipping start"), 1);
  EXPECT_EQ(count(kLoopStarted), 1);

  (void)run(stop_background_redemption_polling());
  EXPECT_FALSE(background_polling_active());
  EXPECT_EQ(count("⏹️ [BackgroundPolling] Stopped background redemption polling"), 1);
  // The loop notices the stop by itself, so its last line is awaited and not expected at once.
  EXPECT_TRUE(eventually([&] { return count(kEnded) == 1; }));
}

// The second start comes while the first loop may still be in its pause. If a loop looked only at
// whether polling is active, the old one would see the new run and carry on, leaving two loops.
TEST_F(RedemptionPolling, StopAndStartAtOnceLeaveOneLoop) {
  set_polling_interval(20ms);
  reward("Speak");
  ASSERT_EQ(outcome_of(start_background_redemption_polling(*state)), json(nullptr));
  (void)run(stop_background_redemption_polling());
  ASSERT_EQ(outcome_of(start_background_redemption_polling(*state)), json(nullptr));
  EXPECT_EQ(count(kLoopStarted), 2);
  // Two starts and one end leave exactly one loop running.
  EXPECT_TRUE(eventually([&] { return count(kEnded) == 1; }));  // the first loop ended by itself
  EXPECT_TRUE(background_polling_active());
}

// Unlike the poll command, the loop passes over a deleted reward without logging it or removing
// its registration. Signing out then has to end the loop without a separate stop.
TEST_F(RedemptionPolling, ADeletedRewardIsSkippedByTheLoopAndSignOutEndsIt) {
  set_polling_interval(20ms);
  const auto r = reward("Speak");
  ASSERT_TRUE(run(delete_custom_reward(*state, r)));
  helix.clear_requests();
  ASSERT_EQ(outcome_of(start_background_redemption_polling(*state)), json(nullptr));
  // One registered reward means two requests per cycle, one for each list. Reaching four shows
  // that the loop asks again after the first refusals.
  ASSERT_TRUE(eventually([&] { return helix.helix_requests().size() >= 4; }));  // two cycles
  EXPECT_EQ(tts_reward_configs().size(), 1u);
  EXPECT_EQ(lines.count("not found on Twitch"), 0);
  EXPECT_EQ(run(disconnect_twitch(*state)), true);
  EXPECT_FALSE(background_polling_active());
  EXPECT_TRUE(eventually([&] { return count(kEnded) == 1; }));
  // Taken after the loop has ended, so a higher number later could come only from the refused
  // start.
  const auto after = helix.helix_requests().size();
  ASSERT_EQ(outcome_of(start_background_redemption_polling(*state)), json({{"err", "Not authenticated"}}));
  EXPECT_EQ(helix.helix_requests().size(), after);
}

}  // namespace
}  // namespace corvane::twitch::testing
