// Microphone capture on the fake input.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fw/platform/fake_audio_input.hpp"
#include "whisper_audio/capture.hpp"
#include "whisper_audio/devices.hpp"

namespace corvane::whisper {
namespace {

using fw::platform::FakeAudioInput;
using fw::platform::SampleType;
using I16 = std::vector<std::int16_t>;
using F32 = std::vector<float>;

// Copies the samples out under the lock. The dictation callback drops a block when it finds this
// lock held, so call it only when no block can be arriving, as after wait_delivered.
std::vector<float> buffered() {
  std::lock_guard lock(AUDIO_BUFFER().mutex);
  return AUDIO_BUFFER().samples;
}

// The capture flags, the sample buffer and the chosen input device are shared by the whole
// process, so each test starts with the flags down, an empty buffer and its own fake. The member
// `input` is declared last but is still initialized before the constructor's body hands it over.
class Capture : public ::testing::Test {
 protected:
  Capture() {
    use_audio_input(input);
    IS_RECORDING = false;
    SUBTITLE_MODE_ACTIVE = false;
    std::lock_guard lock(AUDIO_BUFFER().mutex);
    AUDIO_BUFFER().samples.clear();
  }
  ~Capture() override {
    IS_RECORDING = false;
    SUBTITLE_MODE_ACTIVE = false;
    use_audio_input(nullptr);
  }
  std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
};

// The size check returns from this helper alone and keeps the loop inside both vectors; the
// calling test goes on. The tolerance allows for float rounding in the scaling and the averaging.
void expect_samples(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

TEST_F(Capture, ConversionAndDownMix) {
  struct Case {
    const char* name;
    std::variant<I16, F32> block;
    std::size_t channels;
    std::vector<float> mono;
  };
  // 16-bit samples are divided by 32767, so -32768 gives -1.0000305, a little below -1. Each frame
  // is then averaged over the channel count, even a short last one: 0.6 alone on two channels
  // gives 0.6 / 2 = 0.3, and a lone 32767 gives 0.5. A channel count of 0 must neither divide by
  // zero nor drop samples.
  const Case cases[] = {
      {"stereo float", F32{0.5f, -0.5f, 1.0f, 0.0f}, 2, {0.0f, 0.5f}},
      {"stereo float, short last frame", F32{0.2f, 0.4f, 0.6f}, 2, {0.3f, 0.3f}},
      {"mono 16-bit", I16{-32768, 0, 32767}, 1, {-1.0000305f, 0.0f, 1.0f}},
      {"stereo 16-bit", I16{32767, 32767, -32768, 0}, 2, {1.0f, -0.500015f}},
      {"5 samples on 2 channels", I16{0, 0, 0, 0, 32767}, 2, {0.0f, 0.0f, 0.5f}},
      {"channel count 0 passes through", F32{0.25f, -0.25f}, 0, {0.25f, -0.25f}},
      {"4 channels", F32{1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f}, 4, {1.0f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variant's held type selects the 16-bit or the float conversion, so one table covers
    // both.
    std::visit([&](const auto& b) { expect_samples(to_mono(std::span(b), c.channels), c.mono); }, c.block);
    // The dictation callback appends exactly that while recording.
    {
      // Appending adds to what is there, so without this a case would also see the samples of the
      // one before it.
      std::lock_guard lock(AUDIO_BUFFER().mutex);
      AUDIO_BUFFER().samples.clear();
    }
    IS_RECORDING = true;
    std::visit([&](const auto& b) { append_dictation_samples(std::span(b), c.channels); }, c.block);
    expect_samples(buffered(), c.mono);
  }
}

TEST_F(Capture, NothingWhileNotRecordingOrWhileTheBufferIsHeld) {
  const F32 block{0.1f, 0.2f};
  append_dictation_samples(std::span(block), 1);
  EXPECT_TRUE(buffered().empty());
  IS_RECORDING = true;
  {
    // The append runs on this same thread, so one that waited for the lock would never return. The
    // guard's scope has to close before buffered() takes the lock itself.
    std::lock_guard held(AUDIO_BUFFER().mutex);
    append_dictation_samples(std::span(block), 1);  // dropped, never waits
  }
  EXPECT_TRUE(buffered().empty());
  append_dictation_samples(std::span(block), 1);
  EXPECT_EQ(buffered().size(), 2u);
}

TEST_F(Capture, SubtitleCallbackFollowsItsFlagAndSkipsABrokenList) {
  std::atomic<bool> active{false};
  SubtitleSamples list;
  const I16 block{32767, 32767};
  append_subtitle_samples(std::span(block), 2, active, list);
  active = true;
  append_subtitle_samples(std::span(block), 2, active, list);
  // One sample, not two: the call made with the flag down added nothing, and the stereo pair of
  // full-scale values averages to exactly 1.0.
  EXPECT_EQ(*list.copy(), F32{1.0f});
  // An exception that leaves the function given to with() marks the list as poisoned, and from
  // then on the callback has to skip it.
  try {
    (void)list.with([](std::vector<float>&) -> int { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  append_subtitle_samples(std::span(block), 2, active, list);  // dropped, no throw
  EXPECT_TRUE(list.poisoned());
}

TEST_F(Capture, FailureTexts) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioInput&)> script;
    std::string error;
  };
  // The text in front of the colon tells which step failed: reading the config, building the
  // stream or starting it. The sample type is refused without any detail from the device.
  const Case cases[] = {
      {"no device", [](FakeAudioInput& i) { i.has_device = false; }, "No input device available"},
      {"config", [](FakeAudioInput& i) { i.config_error = "busy"; }, "Failed to get input config: busy"},
      {"32-bit integer", [](FakeAudioInput& i) { i.config.sample_type = SampleType::I32; }, "Unsupported sample format"},
      {"8-bit", [](FakeAudioInput& i) { i.config.sample_type = SampleType::U8; }, "Unsupported sample format"},
      {"build", [](FakeAudioInput& i) { i.build_error = "no such rate"; }, "Failed to build input stream: no such rate"},
      {"start", [](FakeAudioInput& i) { i.start_error = "device lost"; }, "Failed to play stream: device lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A scripted fault stays set on its fake, so a fresh one keeps it from reaching the next case.
    input = std::make_shared<FakeAudioInput>();
    c.script(*input);
    use_audio_input(input);
    IS_RECORDING = true;
    // Called on the test's own thread with the flag up: a failure has to return by itself, since
    // nothing here would clear the flag to end a running capture.
    auto r = run_dictation_capture();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(IS_RECORDING);  // no failure touches the flag
    EXPECT_EQ(input->open_streams(), 0);
  }
}

TEST_F(Capture, RateFollowsTheDeviceAndStereoIsMixed) {
  // Before any capture (asked in a freshly started copy of this process).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The rate is kept for the whole process, and an earlier test may already have changed it. The
  // threadsafe style starts the binary again for this statement, and the exit code carries the
  // answer back: 0 when the rate is 16000.
  EXPECT_EXIT(std::_Exit(capture_sample_rate() == 16000u ? 0 : 1), ::testing::ExitedWithCode(0), "");
  input->config = {2, 48000, SampleType::F32};
  input->blocks = {F32{0.5f, 0.5f, 0.25f, 0.75f}, F32{-1.0f, 1.0f}};
  IS_RECORDING = true;
  auto capture = std::async(std::launch::async, run_dictation_capture);
  // Counts streams that have delivered their blocks, not single blocks, so both are in the buffer
  // afterwards: (0.25 + 0.75) / 2 = 0.5 from the first, (-1 + 1) / 2 = 0 from the second.
  ASSERT_TRUE(input->wait_delivered(1));
  expect_samples(buffered(), {0.5f, 0.5f, 0.0f});
  IS_RECORDING = false;
  EXPECT_TRUE(capture.get());
  EXPECT_EQ(capture_sample_rate(), 48000u);
  EXPECT_EQ(input->open_streams(), 0);
  ASSERT_EQ(input->built().size(), 1u);
  EXPECT_EQ(input->built()[0].channels, 2);
}

TEST_F(Capture, SixteenBitDeviceUsesTheSixteenBitCallback) {
  input->config = {1, 44100, SampleType::I16};
  input->blocks = {I16{32767, -32768}};
  IS_RECORDING = true;
  auto capture = std::async(std::launch::async, run_dictation_capture);
  ASSERT_TRUE(input->wait_delivered(1));
  IS_RECORDING = false;
  EXPECT_TRUE(capture.get());
  expect_samples(buffered(), {1.0f, -1.0000305f});
  // The stream is opened in the device's own sample type; the scaling to float happens in the
  // callback.
  EXPECT_EQ(input->built().at(0).type, SampleType::I16);
}

TEST_F(Capture, NewStartEndsAnOlderCapture) {
  IS_RECORDING = true;
  auto older = std::async(std::launch::async, run_dictation_capture);
  // The older capture must have its stream open before the second starts, or the two threads could
  // begin in either order.
  ASSERT_TRUE(input->wait_open_streams(1));
  auto newer = std::async(std::launch::async, run_dictation_capture);
  EXPECT_TRUE(older.get());  // ended by the newer start, the flag still set
  EXPECT_TRUE(IS_RECORDING);
  // The older capture can return before the newer one has opened its stream, so the counts below
  // need this wait.
  ASSERT_TRUE(input->wait_open_streams(1));
  EXPECT_EQ(input->built().size(), 2u);
  EXPECT_EQ(input->open_streams(), 1);
  IS_RECORDING = false;
  EXPECT_TRUE(newer.get());
  EXPECT_EQ(input->open_streams(), 0);
}

TEST_F(Capture, SubtitleThreadFillsItsRunAndStopsWithTheMode) {
  input->config = {2, 44100, SampleType::F32};
  input->blocks = {F32{0.5f, 0.5f}};
  SUBTITLE_MODE_ACTIVE = true;
  auto ctx = make_subtitle_capture_context();
  // The rate the context holds until the thread has asked the device; the fake is set to 44100 so
  // that the change shows.
  EXPECT_EQ(*ctx.sample_rate->copy(), 48000u);
  // The thread gets its own copy of the context, yet its samples and rate are read through `ctx`
  // below: the copies share both.
  std::thread thread(subtitle_capture_thread, ctx);
  ASSERT_TRUE(input->wait_delivered(1));
  EXPECT_EQ(*ctx.samples->copy(), F32{0.5f});
  EXPECT_EQ(*ctx.sample_rate->copy(), 44100u);
  SUBTITLE_MODE_ACTIVE = false;
  thread.join();  // within one 100 ms check
  EXPECT_EQ(input->open_streams(), 0);
}

TEST_F(Capture, SubtitleThreadReportsAFailedOpen) {
  input->build_error = "device busy";
  SUBTITLE_MODE_ACTIVE = true;
  std::promise<std::string> reported;
  // The report comes on the capture thread and the promise carries it here. A promise takes one
  // value only, so a second report would throw.
  auto ctx = make_subtitle_capture_context([&](const std::string& why) { reported.set_value(why); });
  std::thread thread(subtitle_capture_thread, ctx);
  thread.join();
  EXPECT_EQ(reported.get_future().get(), "Failed to build input stream: device busy");
  EXPECT_TRUE(SUBTITLE_MODE_ACTIVE);  // the mode is the loop's to end
}

TEST_F(Capture, DefaultMicName) {
  EXPECT_EQ(get_default_mic_name(), "Fake Microphone");
  input->name_error = "gone";
  EXPECT_EQ(get_default_mic_name().error(), "Could not read default mic name: gone");
  // The name error is still set, so this also shows that a missing device is reported ahead of it.
  input->has_device = false;
  EXPECT_EQ(get_default_mic_name().error(), "No input device available");
}

TEST_F(Capture, ModelCheckStopsARecordingWithoutAModel) {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  auto emit = [&](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); };
  IS_RECORDING = true;
  // The check answers in three ways: true for a loaded model, empty when it could not look, false
  // for no model. Only false may stop the recording and send the event.
  dictation_model_check(emit, [] { return std::optional<bool>(true); });
  dictation_model_check(emit, [] { return std::optional<bool>(); });  // slot busy: no check
  EXPECT_TRUE(IS_RECORDING);
  EXPECT_TRUE(events.empty());
  dictation_model_check(emit, [] { return std::optional<bool>(false); });
  EXPECT_FALSE(IS_RECORDING);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "dictation-error");
  EXPECT_EQ(events[0].second, "Model not loaded");
}

}  // namespace
}  // namespace corvane::whisper
