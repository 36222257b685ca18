// Live subtitles on the fake audio input.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <future>

#include "commands/overlay_server/subtitles.hpp"
#include "fw/platform/fake_audio_input.hpp"
#include "speech_test_support.hpp"
#include "whisper_audio/devices.hpp"
#include "support/eventually.hpp"

namespace corvane::whisper::testing {
namespace {

using fw::platform::FakeAudioInput;

// The waits of the subtitle loop's cycles, counted as each begins: a cycle's
// wait begins once the one before has judged what it took.
std::atomic<int> g_cycle_waits{0};
boost::asio::awaitable<void> counted_sleep(std::chrono::milliseconds wait) {
  if (wait == speech_seams().subtitle_chunk) ++g_cycle_waits;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

class Subtitles : public SpeechTest {
 protected:
  Subtitles() {
    speech_seams().subtitle_startup = std::chrono::milliseconds(5);
    speech_seams().subtitle_chunk = std::chrono::milliseconds(100);
    speech_seams().model_change_pause = std::chrono::milliseconds(5);
    put_model("distil-whisper/distil-medium.en", default_folder());
    put_model("openai/whisper-tiny", default_folder());
    input->blocks = {tone(1, 48000)};
    use_audio_input(input);
    overlay_server::reset_subtitle_state();
  }
  ~Subtitles() override {
    run(stop_subtitle_mode());
    wait_loops(0);
    // The fake stays: a capture thread of an ended run may still be starting.
  }
  bool wait_loops(int n) {
    for (int i = 0; i < 2000; ++i) {
      if (running_subtitle_loops() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : events.list()) out.push_back(e.name);
    return out;
  }
  std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
};

TEST_F(Subtitles, PublishesToTheInterfaceAndTheOverlay) {
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  ASSERT_TRUE(events.wait_for("subtitle-text"));
  auto all = events.list();
  EXPECT_EQ(all[0], (Event{"subtitle-loading", "Loading distil-medium.en model for subtitles..."}));
  EXPECT_EQ(all[1], (Event{"subtitle-started", nullptr}));
  EXPECT_EQ(all[2], (Event{"subtitle-text", "hello world"}));
  auto overlay = overlay_server::subtitle_state();
  EXPECT_EQ(overlay.text, "hello world");
  EXPECT_GT(overlay.timestamp, 0u);
  EXPECT_EQ(log_lines->count("[Whisper] Subtitle: \"hello world\""), 1u);
  EXPECT_TRUE(subtitle_transcribe_options().trim_encoder_to_input);

  // A second start changes nothing.
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  EXPECT_EQ(log_lines->count("[Whisper] Subtitle mode already running, returning"), 1u);
  auto all_names = names();
  EXPECT_EQ(std::count(all_names.begin(), all_names.end(), "subtitle-started"), 1);
}

TEST_F(Subtitles, ALoadedModelOfAnotherSizeIsUsed) {
  {
    auto& slot = SUBTITLE_MODEL();
    auto guard = run(slot.mutex.lock());
    slot.loaded = LoadedModel{"tiny", *build_model("openai/whisper-tiny", default_folder())};
  }
  speech_seams().build = [](const std::string&, const std::filesystem::path&, const std::atomic<bool>&)
      -> std::expected<ModelHandle, std::string> { return std::unexpected(std::string("no build expected")); };
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  EXPECT_EQ(events.list().front(), (Event{"subtitle-started", nullptr}));
  EXPECT_EQ(log_lines->count("[Whisper] Starting continuous subtitle mode with distil-medium.en model"), 1u);
  ASSERT_TRUE(events.wait_for("subtitle-text"));
}

TEST_F(Subtitles, StopTouchesOnlyItsOwnFlags) {
  run(stop_subtitle_mode());
  EXPECT_TRUE(events.list().empty());
  EXPECT_EQ(log_lines->count("Stopping continuous subtitle mode"), 0u);
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  IS_RECORDING = true;
  run(stop_subtitle_mode());
  EXPECT_TRUE(IS_RECORDING);  // a dictation in progress goes on
  EXPECT_EQ(events.list().back(), (Event{"subtitle-stopped", nullptr}));
  EXPECT_TRUE(wait_loops(0));
  EXPECT_TRUE(run(get_whisper_status()).is_recording);
}

TEST_F(Subtitles, StopDuringADictationPauseOutlastsTheResume) {
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  // What a dictation press does.
  SUBTITLE_MODE_ACTIVE = false;
  SUBTITLES_PAUSED_FOR_DICTATION = true;
  run(stop_subtitle_mode());
  EXPECT_FALSE(SUBTITLES_PAUSED_FOR_DICTATION);
  EXPECT_EQ(events.list().back(), (Event{"subtitle-stopped", nullptr}));
}

TEST_F(Subtitles, StopThenStartLeavesOneLoop) {
  speech_seams().subtitle_chunk = std::chrono::milliseconds(400);
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  run(stop_subtitle_mode());
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  // The first loop ends by its own token although the shared flag is set again.
  EXPECT_TRUE(wait_loops(1));
}

// Holds the first body that reaches its capture thread's start until let go.
struct HeldStart {
  std::atomic<int> calls{0};
  std::promise<void> reached;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> gate{
      fw::Runtime::global().executor(), 1};
};
boost::asio::awaitable<void> hold_first(std::shared_ptr<HeldStart> held) {
  if (held->calls++ > 0) co_return;
  held->reached.set_value();
  co_await held->gate.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

TEST_F(Subtitles, AnOlderRunThatStartsItsThreadLateLeavesTheMicrophoneToTheNewer) {
  auto held = std::make_shared<HeldStart>();
  speech_seams().subtitle_thread_start = [held] { return hold_first(held); };
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  // The first body has passed its stop check; the second run starts meanwhile.
  ASSERT_EQ(held->reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  run(stop_subtitle_mode());
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  ASSERT_TRUE(input->wait_open_streams(1));
  held->gate.try_send(boost::system::error_code{});
  ASSERT_TRUE(wait_loops(1));  // the first run has ended, with its thread
  EXPECT_EQ(input->built().size(), 1u);  // that thread opened nothing
  EXPECT_EQ(input->open_streams(), 1);    // and the newer run still listens
}

TEST_F(Subtitles, LevelGate) {
  struct Case {
    float peak;
    bool published;
  };
  for (auto c : {Case{0.009f, false}, Case{0.01f, true}}) {
    SCOPED_TRACE(c.peak);
    input = std::make_shared<FakeAudioInput>();
    std::vector<float> quiet(48000, 0.0f);
    quiet[100] = -c.peak;
    input->blocks = {quiet};
    use_audio_input(input);
    overlay_server::reset_subtitle_state();
    speech_seams().sleep = counted_sleep;
    ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
    ASSERT_TRUE(input->wait_delivered(1));
    // The block is in; the cycle under way and the next one take it. Once the
    // wait after those two has begun, both have judged (and published) it.
    const int now = g_cycle_waits.load();
    ASSERT_TRUE(corvane::testing::eventually([&] { return g_cycle_waits.load() >= now + 2; }));
    const bool got = events.wait_for("subtitle-text", std::chrono::milliseconds(0));
    EXPECT_EQ(got, c.published);
    EXPECT_EQ(overlay_server::subtitle_state().text.empty(), !c.published);
    run(stop_subtitle_mode());
    ASSERT_TRUE(wait_loops(0));
  }
}

TEST_F(Subtitles, FailedCaptureEndsTheRun) {
  input->build_error = "device busy";
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  ASSERT_TRUE(events.wait_for("subtitle-stopped"));
  EXPECT_FALSE(SUBTITLE_MODE_ACTIVE);
  EXPECT_EQ(log_lines->count("[Whisper] Subtitles stopped: Failed to build input stream: device busy"), 1u);
}

TEST_F(Subtitles, ModelChange) {
  // Stopped: saved and dropped, no loading or start.
  ASSERT_TRUE(run(set_subtitle_model(events.emitter(), "tiny")));
  EXPECT_EQ(names(), std::vector<std::string>{"subtitle-model-changed"});
  EXPECT_EQ(get_whisper_settings()->subtitle_model_size, "tiny");
  EXPECT_EQ(log_lines->count("[Whisper] Previous subtitle model unloaded"), 1u);

  // A loaded model of another size is used as it is.
  ASSERT_TRUE(run(start_subtitle_mode(events.emitter())));
  ASSERT_TRUE(run(set_subtitle_model(events.emitter(), "unknown-size")));
  EXPECT_EQ(get_whisper_settings()->subtitle_model_size, "unknown-size");
  IS_RECORDING = true;
  auto failing = [](const std::string&, const std::filesystem::path&, const std::atomic<bool>&)
      -> std::expected<ModelHandle, std::string> { return std::unexpected(std::string("broken")); };
  speech_seams().build = failing;
  auto r = run(set_subtitle_model(events.emitter(), "tiny"));
  EXPECT_EQ(r.error(), "Failed to load subtitle model: Failed to load model: broken");
  EXPECT_EQ(events.list().back(), (Event{"subtitle-stopped", nullptr}));
  EXPECT_FALSE(SUBTITLE_MODE_ACTIVE);
  EXPECT_TRUE(IS_RECORDING);
  auto all = names();
  // The change while running: loading, started again, changed.
  EXPECT_NE(std::find(all.begin(), all.end(), "subtitle-loading"), all.end());
  EXPECT_EQ(std::count(all.begin(), all.end(), "subtitle-model-changed"), 2);
  // The slot is empty after the failed build: the next start builds (and fails) again.
  EXPECT_EQ(run(start_subtitle_mode(events.emitter())).error(), "Failed to load subtitle model: Failed to load model: broken");
}

}  // namespace
}  // namespace corvane::whisper::testing
