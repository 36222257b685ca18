// Dictation on the fake microphone: press and release, the dictation task's
// outcomes, wake-phrase matching and the paste, with tones, the transcriber
// and the paste recorded.
#include <boost/asio/steady_timer.hpp>
#include <future>

#include "fw/platform/fake_audio_input.hpp"
#include "fw/platform/fake_audio_output.hpp"
#include "fw/platform/fake_global_shortcuts.hpp"
#include "fw/platform/fake_paste_input.hpp"
#include "app/exit_cleanup.hpp"
#include "app/late_hooks.hpp"
#include "dispatch/bindings.hpp"
#include "speech_test_support.hpp"
#include "whisper_audio/devices.hpp"

namespace corvane::commands {
void bind_whisper(dispatch::Bindings&);
}

namespace corvane::whisper::testing {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// What the dictation did besides events: tones, beeps, pastes, in order.
struct Feedback {
  std::mutex mutex;
  std::condition_variable changed;
  Lines lines;
  int finished = 0;
  std::vector<bool> looked;  // each dictation's look ahead, once it ended: whether a run began ahead
  void add(std::string line) {
    std::lock_guard g(mutex);
    lines.push_back(std::move(line));
  }
  Lines take() {
    std::lock_guard g(mutex);
    return std::exchange(lines, {});
  }
  bool wait_finished(int n) {
    std::unique_lock g(mutex);
    return changed.wait_for(g, std::chrono::seconds(20), [&] { return finished >= n; });
  }
};
Feedback* g_feedback = nullptr;
std::expected<std::string, std::string> g_transcript;
std::atomic<bool> g_hold_settle{false};
std::atomic<std::chrono::steady_clock::time_point> g_transcribed_at{};

boost::asio::awaitable<std::expected<std::string, std::string>> programmed_transcript(std::vector<float> samples,
                                                                                      std::uint32_t) {
  g_transcribed_at = std::chrono::steady_clock::now();
  g_feedback->add("transcribe " + std::to_string(samples.size()));
  co_return g_transcript;
}
// The 200 ms wait, held while a test wants it held.
boost::asio::awaitable<void> held_settle() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (g_hold_settle) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

std::vector<float> level(float amplitude, std::size_t n, float spike = 0.0f) {
  std::vector<float> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = (i % 2 ? amplitude : -amplitude);
  if (spike != 0.0f) block[n / 2] = spike;
  return block;
}

class Dictation : public SpeechTest {
 protected:
  Dictation() {
    g_feedback = &feedback;
    g_transcript = "Hello there.";
    g_hold_settle = false;
    mic->config = {1, 16000, fw::platform::SampleType::F32};
    use_audio_input(mic);
    use_audio_output(speaker);
    auto& seams = dictation_seams();
    seams = DictationSeams{};
    seams.tone = [](float f, std::uint64_t, float) { g_feedback->add(fmt::format("tone {}", f)); };
    seams.beep = [](float f, std::uint64_t ms) { g_feedback->add(fmt::format("beep {} {}", f, ms)); };
    seams.transcribe = programmed_transcript;
    seams.paste = [](const std::string& text) { g_feedback->add("paste " + text); };
    seams.settle = held_settle;
    seams.finished = [] {
      std::lock_guard g(g_feedback->mutex);
      ++g_feedback->finished;
      g_feedback->changed.notify_all();
    };
    seams.looked_ahead = [](bool began) {
      std::lock_guard g(g_feedback->mutex);
      g_feedback->looked.push_back(began);
      g_feedback->changed.notify_all();
    };
    put_model("openai/whisper-tiny", default_folder());
    EXPECT_TRUE(run(load_whisper_model("tiny")));
    auto settings = default_whisper_settings();
    settings.voice_commands_enabled = true;
    EXPECT_TRUE(save_whisper_settings(settings).wait());
  }
  ~Dictation() override {
    // A press's capture and model check run on threads of their own, which may not
    // even have begun: they log and emit into this test until they end.
    IS_RECORDING = false;
    EXPECT_TRUE(wait_dictation_threads_ended(std::chrono::seconds(20)));
    // So does each dictation's look ahead (a warm-up beside the wait), until it ends.
    {
      std::unique_lock g(feedback.mutex);
      EXPECT_TRUE(feedback.changed.wait_for(g, std::chrono::seconds(20),
                                            [&] { return int(feedback.looked.size()) >= feedback.finished; }));
    }
    dictation_seams() = DictationSeams{};
    use_paste_devices({});
    // Any other thread left behind may still look for a device: it must
    // never reach the real audio system while this process ends.
    auto no_mic = std::make_shared<fw::platform::FakeAudioInput>();
    no_mic->has_device = false;
    use_audio_input(no_mic);
    auto no_speaker = std::make_shared<fw::platform::FakeAudioOutput>();
    no_speaker->open_error = "no device";
    use_audio_output(no_speaker);
    g_feedback = nullptr;
  }

  // One hold of the hotkey over the given blocks; answers once the task ended.
  void dictate(std::vector<fw::platform::FakeAudioInput::Block> blocks) {
    std::size_t total = 0;
    for (const auto& b : blocks) total += std::get<std::vector<float>>(b).size();
    mic->blocks = std::move(blocks);
    const int before = feedback.finished;
    press_until_delivered(total);
    on_dictation_hotkey_released(events.emitter());
    ASSERT_TRUE(feedback.wait_finished(before + 1));
  }
  // A press whose stream has delivered its blocks into the buffer, all `total` samples of them.
  // Waited for by the stream, not by looking at the buffer: a look holds its lock, and a
  // callback that finds it held drops its block.
  void press_until_delivered(std::size_t total) {
    record_until_delivered(total, [&] { on_dictation_hotkey_pressed(events.emitter()); });
  }
  // The same for a recording that `start` begins (no other stream of the fake open meanwhile).
  template <class F>
  void record_until_delivered(std::size_t total, F start) {
    const int before = mic->delivered();
    start();
    ASSERT_TRUE(mic->wait_delivered(before + 1, std::chrono::seconds(20)));
    std::lock_guard g(AUDIO_BUFFER().mutex);
    ASSERT_EQ(AUDIO_BUFFER().samples.size(), total);
  }
  static bool wait_subtitles_ended() {
    for (int i = 0; i < 5000 && running_subtitle_loops() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return running_subtitle_loops() == 0;
  }
  // The dictation events since the last call.
  std::vector<Event> dictation_events() {
    std::vector<Event> out;
    auto all = events.list();
    for (auto i = seen_events; i < all.size(); ++i)
      if (all[i].name.starts_with("dictation-")) out.push_back(all[i]);
    seen_events = all.size();
    return out;
  }
  std::size_t seen_events = 0;
  void use_commands(const std::vector<VoiceCommand>& commands) {
    std::vector<json> list;
    for (const auto& c : commands) list.push_back(records::write_value(c));
    ASSERT_TRUE(save_whisper_voice_commands(list).wait());
  }

  Feedback feedback;
  std::shared_ptr<fw::platform::FakeAudioInput> mic = std::make_shared<fw::platform::FakeAudioInput>();
  std::shared_ptr<fw::platform::FakeAudioOutput> speaker = std::make_shared<fw::platform::FakeAudioOutput>();
};

const Event kStarted{"dictation-started", nullptr};
const Event kProcessing{"dictation-processing", nullptr};

TEST_F(Dictation, OutcomesGiveTheirEventsPasteAndTones) {
  use_commands({{"1", "Switch to BRB scene", "custom", "brb", true}});
  struct Case {
    std::string name;
    std::vector<fw::platform::FakeAudioInput::Block> blocks;
    std::expected<std::string, std::string> transcript;
    std::vector<Event> events;  // after started and processing
    Lines feedback;             // after the start tone
  };
  const std::vector<Case> cases = {
      {"empty", {}, "unused", {{"dictation-error", "No audio captured"}}, {}},
      {"silent", {level(0.005f, 1600, 0.04f)}, "unused", {{"dictation-result", ""}}, {}},
      {"quiet with a peak", {level(0.005f, 1600, 0.06f)}, "Hi.", {{"dictation-result", "Hi."}},
       {"transcribe 1600", "paste Hi.", "tone 880"}},
      // Its rms is not a number, so not below the threshold.
      {"quiet with a sample that is not a number", {level(0.005f, 1600, std::numeric_limits<float>::quiet_NaN())}, "Hi.",
       {{"dictation-result", "Hi."}}, {"transcribe 1600", "paste Hi.", "tone 880"}},
      {"transcription error", {level(0.2f, 1600)}, std::unexpected(std::string("Model not loaded")),
       {{"dictation-error", "Model not loaded"}}, {"transcribe 1600", "tone 220"}},
      {"blank text", {level(0.2f, 1600)}, "   ", {{"dictation-result", "   "}}, {"transcribe 1600", "tone 880"}},
      {"plain", {level(0.2f, 800), level(0.2f, 800)}, " Hello there. ", {{"dictation-result", " Hello there. "}},
       {"transcribe 1600", "paste  Hello there. ", "tone 880"}},
      {"executed", {level(0.2f, 1600)}, "Hey Corvane, switch to BRB.",
       {{"dictation-result", "Hey Corvane, switch to BRB."}}, {"transcribe 1600", "beep 880 100", "tone 880"}},
      {"wake word not first", {level(0.2f, 1600)}, "OK Hey Corvane switch to BRB",
       {{"dictation-result", "OK Hey Corvane switch to BRB"}},
       {"transcribe 1600", "paste OK Hey Corvane switch to BRB", "tone 880"}},
  };
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SUBTITLE_MODE_ACTIVE = true;  // every way out resumes paused subtitles
    g_transcript = c.transcript;
    dictate(c.blocks);
    std::vector<Event> expected{kStarted, kProcessing};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(dictation_events(), expected);
    Lines want{"tone 660"};
    want.insert(want.end(), c.feedback.begin(), c.feedback.end());
    EXPECT_EQ(feedback.take(), want);
    EXPECT_FALSE(IS_DICTATION_PROCESSING);
    EXPECT_TRUE(SUBTITLE_MODE_ACTIVE);
    EXPECT_FALSE(SUBTITLES_PAUSED_FOR_DICTATION);
    EXPECT_EQ(log_lines->count("[Whisper] Resuming subtitles after dictation"), static_cast<std::size_t>(++runs));
    SUBTITLE_MODE_ACTIVE = false;
    ASSERT_TRUE(wait_subtitles_ended());
  }
}

TEST_F(Dictation, PressesAndReleases) {
  // A second press while recording changes nothing; a release while idle only logs.
  on_dictation_hotkey_released(events.emitter());
  EXPECT_EQ(log_lines->count("[Whisper] Dictation hotkey RELEASED"), 1u);
  mic->blocks = {level(0.2f, 1600)};
  record_until_delivered(1600, [&] {
    on_dictation_hotkey_pressed(events.emitter());
    on_dictation_hotkey_pressed(events.emitter());
  });
  EXPECT_EQ(log_lines->count("[Whisper] Ignoring press - already recording"), 1u);
  on_dictation_hotkey_released(events.emitter());
  ASSERT_TRUE(feedback.wait_finished(1));
  EXPECT_EQ(dictation_events(), (std::vector<Event>{kStarted, kProcessing, {"dictation-result", "Hello there."}}));

  // A processing flag left set is cleared by the next press.
  IS_DICTATION_PROCESSING = true;
  dictate({level(0.2f, 1600)});
  EXPECT_EQ(log_lines->count("[Whisper] IS_DICTATION_PROCESSING was stuck - force clearing"), 1u);
}

TEST_F(Dictation, WithoutAModelThePressEndsInModelNotLoaded) {
  run(unload_whisper_model());
  on_dictation_hotkey_pressed(events.emitter());
  ASSERT_TRUE(events.wait_for("dictation-error"));
  EXPECT_EQ(dictation_events(), (std::vector<Event>{kStarted, {"dictation-error", "Model not loaded"}}));
  EXPECT_FALSE(IS_RECORDING);
  on_dictation_hotkey_released(events.emitter());
  EXPECT_TRUE(dictation_events().empty());
}

TEST_F(Dictation, AQuickSecondPressKeepsTheFirstRecording) {
  g_hold_settle = true;
  mic->blocks = {level(0.2f, 1600)};
  press_until_delivered(1600);
  on_dictation_hotkey_released(events.emitter());
  // The next press comes before the first task has copied the buffer.
  mic->blocks = {level(0.2f, 320)};
  press_until_delivered(320);
  g_hold_settle = false;
  ASSERT_TRUE(feedback.wait_finished(1));
  on_dictation_hotkey_released(events.emitter());
  ASSERT_TRUE(feedback.wait_finished(2));
  auto lines = feedback.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "transcribe 1600"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "transcribe 320"), 1) << ::testing::PrintToString(lines);
}

// The real wait after the release: the transcription never starts before its 200 ms are out,
// whether the engine is warmed in it (the model free) or not (the model held by other work).
// The test's transcriber stands for the whole transcription, so nothing begins ahead here: the
// warm-up's road.
TEST_F(Dictation, TheWaitAfterTheReleaseStaysWholeAndWarmsTheEngineOnlyWhenTheModelIsFree) {
  dictation_seams().settle = nullptr;
  constexpr const char* kWarmed = "[Whisper] Engine warmed: ";
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "model held" : "model free");
    std::optional<AsyncMutex::Guard> guard;
    if (held) {
      guard = WHISPER_MODEL().mutex.try_lock();
      ASSERT_TRUE(guard);
    }
    const std::size_t warmed_before = log_lines->count(kWarmed);
    mic->blocks = {level(0.2f, 1600)};
    const int before = feedback.finished;
    press_until_delivered(1600);
    const auto released = std::chrono::steady_clock::now();
    on_dictation_hotkey_released(events.emitter());
    ASSERT_TRUE(feedback.wait_finished(before + 1));
    EXPECT_GE(g_transcribed_at.load() - released, std::chrono::milliseconds(200));
    if (held) EXPECT_EQ(log_lines->count(kWarmed), warmed_before);
    else EXPECT_TRUE(log_lines->wait_for(kWarmed));
  }
}

// ---- the transcription begun during the wait ----------------------------------------------------

// The engine's runs of recordings, counted, the first one failing or held on demand.
struct EngineRuns {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> sizes;  // the samples of each run, in order
  int ended = 0;
  bool hold_first = false;
  std::optional<std::string> fail_first;
  template <class P>
  bool wait(P ready) {
    std::unique_lock g(mutex);
    return changed.wait_for(g, std::chrono::seconds(20), ready);
  }
  void let_go() {
    std::lock_guard g(mutex);
    hold_first = false;
    changed.notify_all();
  }
};
EngineRuns* g_engine = nullptr;

std::expected<Transcript, std::string> counted_engine(const Model& model, std::span<const float> samples,
                                                      std::uint32_t rate, const TranscribeOptions& options) {
  auto& e = *g_engine;
  std::size_t run;
  std::optional<std::string> failure;
  {
    std::unique_lock g(e.mutex);
    run = e.sizes.size();
    e.sizes.push_back(samples.size());
    e.changed.notify_all();
    if (run == 0) {
      e.changed.wait(g, [&] { return !e.hold_first; });
      failure = e.fail_first;
    }
  }
  auto result = failure ? std::expected<Transcript, std::string>(std::unexpected(*failure))
                        : model.transcribe(samples, rate, options);
  std::lock_guard g(e.mutex);
  ++e.ended;
  e.changed.notify_all();
  return result;
}

class DictationAhead : public Dictation {
 protected:
  DictationAhead() {
    g_engine = &engine;
    dictation_seams().transcribe = nullptr;
    speech_seams().engine = counted_engine;
  }
  ~DictationAhead() override {
    // A run begun ahead ends on its own, after the dictation that asked for it.
    engine.let_go();
    EXPECT_TRUE(engine.wait([&] { return engine.ended == int(engine.sizes.size()); }));
    speech_seams().engine = nullptr;
    set_recording_encoder(true, kRecordingEncoderFloorSeconds);
  }

  // Holds the hotkey over `blocks` and lets it go; answers when the look ahead has decided and
  // the press's threads have ended (its capture, done with the microphone's blocks, and its model
  // check, which would otherwise find a model the wait unloads), the wait still held.
  void release_after(std::vector<fw::platform::FakeAudioInput::Block> blocks, std::size_t total) {
    g_hold_settle = true;
    mic->blocks = std::move(blocks);
    press_until_delivered(total);
    std::unique_lock g(feedback.mutex);
    const std::size_t looked = feedback.looked.size();
    g.unlock();
    on_dictation_hotkey_released(events.emitter());
    g.lock();
    ASSERT_TRUE(feedback.changed.wait_for(g, std::chrono::seconds(20), [&] { return feedback.looked.size() > looked; }));
    g.unlock();
    ASSERT_TRUE(wait_dictation_threads_ended(std::chrono::seconds(20)));
  }
  // A recording of speech let go with the model's slot held (by `held`), the wait held too;
  // answers once the press's threads have ended, so the recording is final.
  void release_with_the_slot_held(std::optional<AsyncMutex::Guard>& held) {
    held = WHISPER_MODEL().mutex.try_lock();
    ASSERT_TRUE(held);
    g_hold_settle = true;
    mic->blocks = {level(0.2f, 1600)};
    press_until_delivered(1600);
    on_dictation_hotkey_released(events.emitter());
    ASSERT_TRUE(wait_dictation_threads_ended(std::chrono::seconds(20)));
  }
  bool last_began() {
    std::lock_guard g(feedback.mutex);
    return !feedback.looked.empty() && feedback.looked.back();
  }
  void end_wait(int finished) {
    g_hold_settle = false;
    ASSERT_TRUE(feedback.wait_finished(finished));
  }

 public:
  EngineRuns engine;
};

constexpr const char* kUsedAhead = "[Whisper] Transcribed ahead: begun ";
constexpr const char* kOtherInputs = "[Whisper] The transcription begun ahead is of other inputs (";
constexpr const char* kFailedAhead = "[Whisper] The transcription begun ahead failed (";

// Whatever changes in the wait after the transcription began, the dictation ends as it would
// have without it: the result begun ahead only for the same inputs, else its own copy transcribed.
TEST_F(DictationAhead, TheResultBegunAheadIsTakenOnlyForTheSameInputs) {
  struct Case {
    std::string name;
    std::function<void(DictationAhead&)> in_the_wait;  // after the run began ahead
    std::vector<std::size_t> runs;
    std::vector<Event> events;  // after started and processing
    std::string said;           // the line that says what became of the run begun ahead, if any
  };
  const std::vector<Case> cases = {
      {"nothing changes", [](DictationAhead&) {}, {1600}, {{"dictation-result", "hello world"}}, kUsedAhead},
      {"the samples change",
       [](DictationAhead&) {
         std::lock_guard g(AUDIO_BUFFER().mutex);
         AUDIO_BUFFER().samples.back() = 0.3f;
       },
       {1600, 1600}, {{"dictation-result", "hello world"}}, std::string(kOtherInputs) + "the samples changed)"},
      {"the sample rate changes",
       [](DictationAhead&) {
         std::lock_guard g(CAPTURE_SAMPLE_RATE().mutex);
         CAPTURE_SAMPLE_RATE().rate = 48000;
       },
       {1600, 1600}, {{"dictation-result", "hello world"}}, std::string(kOtherInputs) + "the sample rate changed)"},
      {"the model is replaced", [](DictationAhead&) { ASSERT_TRUE(run(load_whisper_model("tiny"))); }, {1600, 1600},
       {{"dictation-result", "hello world"}}, std::string(kOtherInputs) + "the model changed)"},
      {"the encoder's floor changes", [](DictationAhead&) { set_recording_encoder(true, 5); }, {1600, 1600},
       {{"dictation-result", "hello world"}}, std::string(kOtherInputs) + "the transcription's settings changed)"},
      {"the model is unloaded", [](DictationAhead&) { run(unload_whisper_model()); }, {1600},
       {{"dictation-error", "Model not loaded"}}, ""},
      {"the run ahead fails", [](DictationAhead& t) { t.engine.fail_first = "out of memory"; }, {1600, 1600},
       {{"dictation-result", "hello world"}}, std::string(kFailedAhead) + "out of memory)"},
  };
  int dictations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(engine.mutex);
      engine.sizes.clear();
      engine.ended = 0;
      engine.hold_first = true;  // the run ahead is still going when the wait's change comes
      engine.fail_first.reset();
    }
    ASSERT_TRUE(run(load_whisper_model("tiny")));
    set_recording_encoder(true, kRecordingEncoderFloorSeconds);
    const auto lines_before = log_lines->lines().size();
    release_after({level(0.2f, 1600)}, 1600);
    EXPECT_TRUE(last_began());
    ASSERT_TRUE(engine.wait([&] { return engine.sizes.size() == 1; }));
    c.in_the_wait(*this);
    engine.let_go();
    end_wait(++dictations);
    {
      std::lock_guard g(engine.mutex);
      EXPECT_EQ(engine.sizes, c.runs);
    }
    std::vector<Event> expected{kStarted, kProcessing};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(dictation_events(), expected);
    const auto lines = log_lines->lines();
    const std::vector<std::string> mine(lines.begin() + std::ptrdiff_t(lines_before), lines.end());
    auto said = [&](const std::string& part) {
      return std::count_if(mine.begin(), mine.end(), [&](const std::string& l) { return l.starts_with(part); });
    };
    for (const char* kind : {kUsedAhead, kOtherInputs, kFailedAhead})
      EXPECT_EQ(said(kind), !c.said.empty() && c.said.starts_with(kind) ? 1 : 0) << kind;
    if (!c.said.empty()) { EXPECT_EQ(said(c.said), 1); }
    // A run the call did not take still ends on its own.
    ASSERT_TRUE(engine.wait([&] { return engine.ended == int(engine.sizes.size()); }));
  }
  // A transcription under way needs no warm-up beside it.
  EXPECT_EQ(log_lines->count("[Whisper] Engine warmed: "), 0u);
}

// Begun ahead or not, the dictation's lines come as they always did, the transcription's own after
// the 200 ms copy; a run still going then is waited for.
TEST_F(DictationAhead, TheCallWaitsForARunStillGoingAndLogsItsLinesInTheirPlace) {
  engine.hold_first = true;
  release_after({level(0.2f, 1600)}, 1600);
  g_hold_settle = false;
  ASSERT_TRUE(log_lines->wait_for("[Whisper] Starting transcription..."));
  engine.let_go();
  ASSERT_TRUE(feedback.wait_finished(1));
  {
    std::lock_guard g(engine.mutex);
    EXPECT_EQ(engine.sizes, (std::vector<std::size_t>{1600}));
  }
  const std::vector<std::string> order = {"[Whisper] Audio level: ", "[Whisper] Transcribing 1600 samples",
                                          "[Whisper] Starting transcription...", kUsedAhead,
                                          "[Whisper] Transcription stages: ", "[Whisper] Transcription complete: \"hello world\"",
                                          "[Whisper] Dictation result: hello world"};
  std::optional<std::size_t> last;
  for (const auto& part : order) {
    auto at = log_lines->index_of(part);
    ASSERT_TRUE(at) << part;
    if (last) { EXPECT_LT(*last, *at) << part; }
    last = at;
  }
}

// The model's slot held when the recording turns final (a status read, a press's model check
// come late): the run begins ahead once the slot is free, however long the wait lasts, and not
// a warm-up instead.
TEST_F(DictationAhead, ASlotHeldWhenTheRecordingTurnsFinalOnlyDelaysTheRunBegunAhead) {
  std::optional<AsyncMutex::Guard> held;
  ASSERT_NO_FATAL_FAILURE(release_with_the_slot_held(held));
  {
    // Longer than the wait's own 200 ms: the look ahead still waits for the slot.
    std::unique_lock g(feedback.mutex);
    EXPECT_FALSE(feedback.changed.wait_for(g, std::chrono::milliseconds(400), [&] { return !feedback.looked.empty(); }));
  }
  held.reset();
  {
    std::unique_lock g(feedback.mutex);
    ASSERT_TRUE(feedback.changed.wait_for(g, std::chrono::seconds(20), [&] { return !feedback.looked.empty(); }));
  }
  EXPECT_TRUE(last_began());
  end_wait(1);
  {
    std::lock_guard g(engine.mutex);
    EXPECT_EQ(engine.sizes, (std::vector<std::size_t>{1600}));
  }
  EXPECT_EQ(log_lines->count(kUsedAhead), 1u);
  EXPECT_EQ(log_lines->count("[Whisper] Engine warmed: "), 0u);
}

// The slot held from before the release until after the copy (a long transcription): the look
// ahead ends with the wait, the slot still held, and nothing begins once the copy is taken.
TEST_F(DictationAhead, ASlotHeldPastTheCopyBeginsNothingAheadAndTheLookEndsWithTheWait) {
  std::optional<AsyncMutex::Guard> held;
  ASSERT_NO_FATAL_FAILURE(release_with_the_slot_held(held));
  g_hold_settle = false;
  ASSERT_TRUE(log_lines->wait_for("[Whisper] Starting transcription..."));
  {
    std::unique_lock g(feedback.mutex);
    ASSERT_TRUE(feedback.changed.wait_for(g, std::chrono::seconds(20), [&] { return !feedback.looked.empty(); }));
  }
  EXPECT_FALSE(last_began());
  held.reset();
  ASSERT_TRUE(feedback.wait_finished(1));
  EXPECT_EQ(dictation_events(), (std::vector<Event>{kStarted, kProcessing, {"dictation-result", "hello world"}}));
  {
    std::lock_guard g(engine.mutex);
    EXPECT_EQ(engine.sizes, (std::vector<std::size_t>{1600}));
  }
  EXPECT_EQ(log_lines->count(kUsedAhead), 0u);
}

// A silent or empty recording begins nothing ahead (nor warms the engine); one the next press
// empties the buffer under still takes what was recorded.
TEST_F(DictationAhead, SilenceBeginsNothingAndAQuickPressKeepsWhatBeganAhead) {
  release_after({level(0.005f, 1600, 0.04f)}, 1600);
  EXPECT_FALSE(last_began());
  end_wait(1);
  release_after({}, 0);
  EXPECT_FALSE(last_began());
  end_wait(2);
  EXPECT_EQ(dictation_events(), (std::vector<Event>{kStarted, kProcessing, {"dictation-result", ""}, kStarted,
                                                    kProcessing, {"dictation-error", "No audio captured"}}));
  {
    std::lock_guard g(engine.mutex);
    EXPECT_TRUE(engine.sizes.empty());
  }
  EXPECT_EQ(log_lines->count("[Whisper] Engine warmed: "), 0u);

  release_after({level(0.2f, 1600)}, 1600);
  EXPECT_TRUE(last_began());
  mic->blocks = {level(0.2f, 320)};
  press_until_delivered(320);
  end_wait(3);
  on_dictation_hotkey_released(events.emitter());
  g_hold_settle = false;
  ASSERT_TRUE(feedback.wait_finished(4));
  std::lock_guard g(engine.mutex);
  EXPECT_EQ(engine.sizes, (std::vector<std::size_t>{1600, 320}));
}

// A callback still appending when the hotkey is let go: the recording counts as final only once
// its block is in (or it saw the flag cleared and appended nothing), so what begins ahead is what
// the wait's copy holds, and the recording is transcribed once. (On a host so busy that the look
// ahead has no turn between the append's end and the copy, nothing begins ahead: once too.)
TEST_F(DictationAhead, ABlockStillBeingAppendedAtTheReleaseIsInWhatBeginsAhead) {
  // Stereo and long, so that the callback is milliseconds turning it into mono before it appends.
  const std::vector<float> late = level(0.2f, 2 * 1000000);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard g(engine.mutex);
      engine.sizes.clear();
      engine.ended = 0;
    }
    g_hold_settle = true;
    mic->blocks = {level(0.2f, 1600)};
    press_until_delivered(1600);
    std::atomic<bool> appended{false};
    std::thread appending([&] {
      append_dictation_samples(std::span<const float>(late), 2);
      appended = true;
    });
    // Let go while it is under way (or, on a thread kept from its core, just after it).
    while (dictation_appends_ended() && !appended) std::this_thread::yield();
    const auto lines_before = log_lines->lines().size();
    on_dictation_hotkey_released(events.emitter());
    appending.join();
    ASSERT_TRUE(wait_dictation_threads_ended(std::chrono::seconds(20)));
    end_wait(round);
    std::unique_lock g(feedback.mutex);
    ASSERT_TRUE(feedback.changed.wait_for(g, std::chrono::seconds(20), [&] { return int(feedback.looked.size()) >= round; }));
    const bool began = feedback.looked.back();
    g.unlock();
    {
      std::lock_guard e(engine.mutex);
      ASSERT_EQ(engine.sizes.size(), 1u);
      EXPECT_TRUE(engine.sizes[0] == 1600 || engine.sizes[0] == 1600 + late.size() / 2) << engine.sizes[0];
    }
    const auto lines = log_lines->lines();
    const std::vector<std::string> mine(lines.begin() + std::ptrdiff_t(lines_before), lines.end());
    auto said = [&](const char* part) {
      return std::count_if(mine.begin(), mine.end(), [&](const std::string& l) { return l.starts_with(part); });
    };
    EXPECT_EQ(said(kOtherInputs), 0);
    EXPECT_EQ(said(kUsedAhead), began ? 1 : 0);
    ASSERT_TRUE(engine.wait([&] { return engine.ended == 1; }));
  }
}

// The window closing while a run begun ahead is going: the clean-up lets the model go once that
// run has ended, as it does for a transcription that holds the model (so none is in the engine
// while the process ends), and the dictation ends as the emptied buffer makes it.
TEST_F(DictationAhead, TheExitWhileARunIsGoingAheadReleasesTheModelOnceTheRunEnded) {
  static std::atomic<bool> asked{false};
  static std::atomic<int> ended_at_release{-1};
  auto& n = late_hooks::get();
  n.clear_speech_flags.install(clear_speech_flags);
  n.release_main_model.install([]() -> boost::asio::awaitable<bool> {
    asked = true;
    auto released = release_main_model();
    const bool held = co_await std::move(released);
    std::lock_guard g(g_engine->mutex);
    ended_at_release = g_engine->ended;
    co_return held;
  });
  n.release_subtitle_model.install(release_subtitle_model);
  n.clear_audio_buffer.install(clear_audio_buffer);
  engine.hold_first = true;
  release_after({level(0.2f, 1600)}, 1600);
  ASSERT_TRUE(engine.wait([&] { return engine.sizes.size() == 1; }));
  auto cleanup = std::async(std::launch::async, [] { return shell::run_exit_cleanup(std::chrono::seconds(60)); });
  while (!asked) std::this_thread::yield();
  engine.let_go();
  ASSERT_EQ(cleanup.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(cleanup.get(), std::nullopt);
  EXPECT_EQ(ended_at_release, 1);
  EXPECT_EQ(log_lines->count("[Whisper] ✅ Main Whisper model dropped (Metal GPU released)"), 1u);
  end_wait(1);
  EXPECT_EQ(dictation_events(), (std::vector<Event>{kStarted, kProcessing, {"dictation-error", "No audio captured"}}));
  n.clear_speech_flags.reset();
  n.release_main_model.reset();
  n.release_subtitle_model.reset();
  n.clear_audio_buffer.reset();
}

TEST_F(Dictation, StartAndStopByCommand) {
  EXPECT_EQ(run(stop_dictation_recording()).error(), "Not recording");
  mic->blocks = {level(0.2f, 1600)};
  record_until_delivered(1600, [&] {
    ASSERT_TRUE(run(start_dictation_recording()));
    EXPECT_EQ(run(start_dictation_recording()).error(), "Already recording");
  });
  // The command path transcribes with the model itself.
  EXPECT_EQ(run(stop_dictation_recording()).value(), "hello world");
  EXPECT_EQ(run(stop_dictation_recording()).error(), "Not recording");
  EXPECT_TRUE(dictation_events().empty());
  EXPECT_TRUE(feedback.take().empty());

  mic->blocks = {};
  ASSERT_TRUE(run(start_dictation_recording()));
  ASSERT_TRUE(mic->wait_delivered(2));
  EXPECT_EQ(run(stop_dictation_recording()).error(), "No audio captured");

  run(unload_whisper_model());
  EXPECT_EQ(run(start_dictation_recording()).error(), "Whisper model not loaded. Please load a model first.");
}

TEST_F(Dictation, HotkeyRegistration) {
  fw::platform::FakeGlobalShortcuts plugin;
  ShortcutRegistry registry{[&](const fw::platform::Shortcut& s) { return plugin.register_shortcut(s); },
                            [&](const fw::platform::Shortcut& s) { return plugin.unregister_shortcut(s); }};
  const fw::platform::Shortcut a{fw::platform::kControl, "Backquote"}, b{fw::platform::kControl, "Space"};
  EXPECT_EQ(run(register_dictation_hotkey(events.emitter(), registry, "Shift+Alt")).error(),
            "This names no key: press the keys again");
  EXPECT_EQ(run(register_dictation_hotkey(events.emitter(), registry, "Backquote")).error(),
            "Add Ctrl, Alt or Super to this key");
  EXPECT_FALSE(plugin.is_registered(fw::platform::Shortcut{0, "Backquote"}));
  EXPECT_FALSE(is_dictation_shortcut(a));
  ASSERT_TRUE(run(register_dictation_hotkey(events.emitter(), registry, "Control+Backquote")));
  EXPECT_TRUE(is_dictation_shortcut(a));
  ASSERT_TRUE(run(register_dictation_hotkey(events.emitter(), registry, "Control+Space")));
  EXPECT_FALSE(plugin.is_registered(a));
  EXPECT_TRUE(plugin.is_registered(b));
  EXPECT_FALSE(is_dictation_shortcut(a));
  EXPECT_TRUE(is_dictation_shortcut(b));

  // A refusal still leaves the new shortcut stored, the old one released.
  plugin.taken.insert(a);
  auto refused = run(register_dictation_hotkey(events.emitter(), registry, "Control+Backquote"));
  EXPECT_TRUE(refused.error().starts_with("Failed to register hotkey: ")) << refused.error();
  EXPECT_TRUE(is_dictation_shortcut(a));
  EXPECT_FALSE(plugin.is_registered(b));

  ASSERT_TRUE(run(register_dictation_hotkey(events.emitter(), registry, "Control+Space")));
  ASSERT_TRUE(unregister_dictation_hotkey(registry, "Control+Space"));
  EXPECT_FALSE(plugin.is_registered(b));
  EXPECT_TRUE(is_dictation_shortcut(b));  // the stored shortcut stays
  EXPECT_TRUE(unregister_dictation_hotkey(registry, "Control+Space").error().starts_with("Failed to unregister hotkey: "));
  EXPECT_EQ(unregister_dictation_hotkey(registry, "Alt").error(), "This names no key: press the keys again");
}

TEST_F(Dictation, BeepOpensAFreshOutputEachTime) {
  EXPECT_EQ(beep_samples(880.0f, 100).size(), 4410u);
  play_beep(880.0f, 100);
  play_beep(880.0f, 0);
  EXPECT_EQ(speaker->opens(), 2);
  auto played = speaker->played();
  ASSERT_EQ(played.size(), 1u);  // 0 ms plays nothing
  EXPECT_EQ(played[0].sample_rate, 44100.0);
  EXPECT_EQ(played[0].channels, 1);
  EXPECT_EQ(played[0].samples.size(), 4410u);
  speaker->open_error = "no device";
  play_beep(880.0f, 100);
  EXPECT_EQ(log_lines->count("[Whisper] Could not create audio output for beep"), 1u);
}

// ---- matching -------------------------------------------------------------------------------

TEST(WakePhrase, CommandTextBehindTheWakePhrase) {
  struct Case {
    std::string transcript, wake;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases = {
      {"Hey Corvane, switch to BRB.", "Hey corvane", "switch to brb"},
      {"Hey, Corvane switch to BRB", "Hey corvane", std::nullopt},
      {"OK Hey Corvane switch to BRB", "Hey corvane", std::nullopt},
      {"HEY CORVANE   Dim-the lights?!", "hey corvane", "dim-the lights"},
      {"Hey Corvane.", "Hey corvane", ""},
      {"anything", "", "anything"},
      {"İstanbul aç", "i̇stanbul", "aç"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    auto got = command_after_wake_phrase(c.transcript, c.wake);
    EXPECT_EQ(got ? std::optional(got->command) : std::nullopt, c.command);
  }
}

TEST(WakePhrase, BestCommandForACommandText) {
  const std::vector<VoiceCommand> commands = {
      {"1", "Switch to BRB scene", "switch_scene", "BRB", true},
      {"2", "dim the lights", "hue_control", "30", true},
      {"3", "be right back", "switch_scene", "BRB", true},
      {"4", "b r b", "custom", "x", true},
      {"5", "   ", "custom", "blank", true},
      {"6", "go  live", "custom", "live", false},
      {"7", "go live", "custom", "live", true},
      {"8", "go live", "custom", "later", true},
  };
  struct Case {
    std::string command;
    std::optional<std::string> id;
    float score;
  };
  const std::vector<Case> cases = {
      {"switch to brb", "1", 1.0f},      // the trigger holds the command
      {"the lights dim", "2", 1.0f},     // every trigger word, in another order
      {"right back please", std::nullopt, 0},  // 2/3 of the words
      {"brb", "4", 0.9f},                // the same without spaces
      {"go live", "7", 1.0f},            // the disabled one is skipped, the earlier wins
      {"a", std::nullopt, 0},            // a fragment inside most triggers
      {"the", std::nullopt, 0},
      {"nothing like it", std::nullopt, 0},  // and the blank trigger matches nothing
      {"please switch to brb scene now", "1", 1.0f},  // the command holds the trigger
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto best = match_voice_command(c.command, commands);
    EXPECT_EQ(best ? std::optional(commands[best->index].id) : std::nullopt, c.id);
    if (best) { EXPECT_FLOAT_EQ(best->score, c.score); }
  }
}

TEST(WakePhrase, BrightnessValues) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"50", 50}, {"+50", 50}, {"0", 0}, {"255", 255}, {"256", std::nullopt}, {"-5", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {" 5", std::nullopt}, {"0050", 50}};
  for (const auto& [text, value] : cases) {
    auto got = parse_brightness(text);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, value) << text;
  }
}

TEST_F(Dictation, ExecutionByActionType) {
  struct Case {
    std::string type, value;
    bool executed;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"custom", "hi", true, "[Whisper] Custom command: hi"},
      {"hue_control", "+50", true, "[Whisper] Would set Hue brightness to: 50"},
      {"hue_control", "256", false, "[Whisper] Invalid Hue brightness value: 256"},
      {"obs_control", "start_stream", false, "[Whisper] Voice command: Start streaming (not yet implemented)"},
      {"obs_control", "unmute_mic", false, "[Whisper] Unknown OBS control action: unmute_mic"},
      {"switch_scene", "BRB", false, "[Whisper] Failed to switch scene: OBS is not connected"},
      {"Custom", "x", false, "[Whisper] Unknown action type: Custom"},
  };
  g_transcript = "Hey Corvane go live";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    use_commands({{"1", "go live", c.type, c.value, true}});
    dictate({level(0.2f, 1600)});
    EXPECT_EQ(log_lines->count(c.log), 1u);
    auto lines = feedback.take();
    const bool pasted = std::count(lines.begin(), lines.end(), "paste Hey Corvane go live") == 1;
    const bool beeped = std::count(lines.begin(), lines.end(), "beep 880 100") == 1;
    EXPECT_EQ(pasted, !c.executed);
    EXPECT_EQ(beeped, c.executed);
    if (!c.executed) { EXPECT_GE(log_lines->count("[Whisper] No matching voice command found for: 'go live'"), 1u); }
  }
}

TEST_F(Dictation, VoiceCommandsOffOrUnreadablePaste) {
  g_transcript = "Hey Corvane go live";
  use_commands({{"1", "go live", "custom", "x", true}});
  auto settings = default_whisper_settings();
  settings.voice_commands_enabled = false;
  ASSERT_TRUE(save_whisper_settings(settings).wait());
  dictate({level(0.2f, 1600)});
  EXPECT_EQ(feedback.take(), (Lines{"tone 660", "transcribe 1600", "paste Hey Corvane go live", "tone 880"}));

  settings.voice_commands_enabled = true;
  ASSERT_TRUE(save_whisper_settings(settings).wait());
  write_file(root.path / "data" / "corvane" / "voice_commands.json", "[{\"id\": 1}]");
  dictate({level(0.2f, 1600)});
  EXPECT_EQ(feedback.take(), (Lines{"tone 660", "transcribe 1600", "paste Hey Corvane go live", "tone 880"}));
  EXPECT_EQ(log_lines->count("[Whisper] Failed to load voice commands: Failed to parse voice commands: "), 1u);
}

// ---- paste -------------------------------------------------------------------------------------

class Paste : public SpeechTest {
 protected:
  Paste() {
    use_paste_devices({[r = record] { return std::expected<std::shared_ptr<fw::platform::Clipboard>, std::string>(
                                          std::make_shared<fw::platform::FakeClipboard>(r)); },
                       [r = record]() -> std::expected<std::unique_ptr<fw::platform::KeyInput>, std::string> {
                         if (r->keys_error) return std::unexpected(*r->keys_error);
                         return std::make_unique<fw::platform::FakeKeyInput>(r);
                       },
                       std::chrono::milliseconds(0)});
  }
  ~Paste() override { use_paste_devices({}); }
  std::shared_ptr<fw::platform::FakePasteRecord> record = std::make_shared<fw::platform::FakePasteRecord>();
};

const Lines kKeys{"Control down", "V click", "Control up"};
Lines with_keys(const std::string& clipboard) {
  Lines l{"clipboard " + clipboard};
  l.insert(l.end(), kKeys.begin(), kKeys.end());
  return l;
}

TEST_F(Paste, TrimsAndSpacesFromTheSecondPasteOn) {
  paste_text_to_active_field("\u00a0 hello\n");
  EXPECT_EQ(record->taken(), with_keys("hello"));
  paste_text_to_active_field(" world ");
  EXPECT_EQ(record->taken(), with_keys(" world"));
  paste_text_to_active_field("\u3000");
  EXPECT_EQ(record->taken(), with_keys(" "));
  // Focus Mode (through the shell's hook) starts afresh.
  dispatch::Bindings bindings;
  commands::bind_whisper(bindings);
  late_hooks::get().clear_last_dictation_pasted();
  paste_text_to_active_field("again");
  EXPECT_EQ(record->taken(), with_keys("again"));
}

TEST_F(Paste, FailuresStopWhereTheyHappen) {
  record->clipboard_error = "no clipboard";
  paste_text_to_active_field("first");
  EXPECT_TRUE(record->taken().empty());
  EXPECT_TRUE(DICTATION_PASTED);
  EXPECT_EQ(log_lines->count("[Whisper] Failed to set clipboard: no clipboard"), 1u);

  record->clipboard_error.reset();
  record->keys_error = "no XTEST";
  paste_text_to_active_field("second");
  EXPECT_EQ(record->taken(), Lines{"clipboard  second"});

  // A failing key event does not keep Control down.
  record->keys_error.reset();
  record->key_error = "refused";
  paste_text_to_active_field("third");
  EXPECT_EQ(record->taken(), with_keys(" third"));
}

}  // namespace
}  // namespace corvane::whisper::testing
