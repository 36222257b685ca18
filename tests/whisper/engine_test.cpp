/*
 * End-to-end tests of the engine. A test writes a small checkpoint into its own temporary folder,
 * loads it with build_model and transcribes synthetic noise, mostly comparing the text, language,
 * segment bounds or error that comes back. The programmed checkpoints answer by decoder position,
 * not by what is heard, so the expected text is known exactly and each window of a recording
 * repeats it. Where the real arithmetic matters (language detection, average log-probability),
 * checkpoints of random weights stand in, and the test works out its reference through the model's
 * lower-level calls. The last tests cover lifetime across threads and the refusal of broken model
 * folders.
 */
#include "whisper/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "whisper/programmed_checkpoint.hpp"
#include "whisper/audio.hpp"

namespace corvane::whisper {
namespace {

using testing::Program;

// A linear congruential sequence from a fixed seed, relying on unsigned wrap-around, so equal
// arguments give equal samples on every run. The top 24 bits fit a float exactly and map to [-0.1,
// 0.1). The sample count is truncated, so a length that rounds just below a whole sample comes out
// one short.
std::vector<float> noise(double seconds, int rate = kSampleRate) {
  std::vector<float> s(std::size_t(seconds * rate));
  std::uint32_t x = 1;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    v = float(x >> 8) / float(1 << 24) * 0.2f - 0.1f;
  }
  return s;
}

// Each segment's text is closed with a bar, so the result also shows how many segments there were:
// two windows of one text give "x|x|", and no segment at all gives an empty string.
std::string joined(const Transcript& t) {
  std::string s;
  for (auto& seg : t.segments) s += seg.text + "|";
  return s;
}

// The keys are decoder positions and the values what is answered there. The English prompt fills
// positions 0 and 1, so the text starts with the answer at 1. Position 0 answers " world" on
// purpose: an engine reading its first word one position too early would not say " hello world".
const Program kHello{.words = {" hello", " world"},
                     .at = {{0, " world"}, {1, " hello"}, {2, " world"}, {3, "<|endoftext|>"}}};
// The multilingual prompt is longer, so text starts at position 3. The answer at position 0 is
// where the language is read.
const Program kGerman{.words = {" hallo", " welt"},
                      .languages = {"en", "de"},
                      .at = {{0, "<|de|>"}, {3, " hallo"}, {4, " welt"}, {5, "<|endoftext|>"}}};

class WhisperEngine : public ::testing::Test {
 protected:
  // ASSERT macros need a function returning void, so a failure is recorded here and a null handle
  // returned; callers must assert on the handle before using it.
  ModelHandle build(const std::string& repo, const Program& p) {
    testing::write_programmed(folder.path, repo, p);
    auto m = build_model(repo, folder.path);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : nullptr;
  }
  // GoogleTest makes a new fixture for each test, so no checkpoint is carried from one test to the
  // next. Within a test, building the same repository id again writes into the same place.
  testing::TempFolder folder;
};

TEST_F(WhisperEngine, TranscribesAProgrammedCheckpoint) {
  auto m = build("openai/whisper-base.en", kHello);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->multilingual());
  auto t = m->transcribe(noise(2.0), kSampleRate);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->language, "en");
  ASSERT_EQ(t->segments.size(), 1u);
  EXPECT_EQ(t->segments[0].text, " hello world");
  EXPECT_DOUBLE_EQ(t->segments[0].start_seconds, 0.0);
  // The segment ends where the audio does, not at the 30 s the window is padded to.
  EXPECT_DOUBLE_EQ(t->segments[0].end_seconds, 2.0);

  // Any input rate, and the short-input encoder path, give the same text.
  auto at_44k = m->transcribe(noise(2.0, 44100), 44100);
  ASSERT_TRUE(at_44k);
  EXPECT_EQ(joined(*at_44k), " hello world|");
  auto trimmed = m->transcribe(noise(4.0), kSampleRate, {.trim_encoder_to_input = true});
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(joined(*trimmed), " hello world|");

  // No samples is a success without segments, while a sample rate of zero is an error.
  EXPECT_TRUE(m->transcribe({}, kSampleRate)->segments.empty());
  EXPECT_FALSE(m->transcribe(noise(1.0), 0));
}

// The same program is stored in either 16-bit format. Both checkpoints use one repository id,
// hence a separate folder for each.
TEST_F(WhisperEngine, F16AndBf16CheckpointsTranscribeAlike) {
  for (DType dtype : {DType::F16, DType::BF16}) {
    Program p = kHello;
    p.dtype = dtype;
    testing::TempFolder other;
    testing::write_programmed(other.path, "openai/whisper-tiny.en", p);
    auto m = build_model("openai/whisper-tiny.en", other.path);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(joined(*(*m)->transcribe(noise(1.0), kSampleRate)), " hello world|");
  }
}

TEST_F(WhisperEngine, RecordingsShorterThanAWindowUseTheShortInputEncoder) {
  const TranscribeOptions short_input{.trim_encoder_to_input = true, .encoder_floor_seconds = 10,
                                      .encoder_margin_seconds = 2};
  // Mel frames per second: 16,000 samples / 160 per hop = 100.
  const int second = kSampleRate / kHopLength;
  struct Case {
    double seconds;
    int frames;  // of the first window
  };
  // The length is the recording plus the 2 s margin, at least the 10 s floor and at most a whole
  // window. 5 s gives 7, raised to 10; 9 s gives 11; 29 s would give 31 and is held to the window;
  // 31 s already fills its first window.
  const Case cases[] = {{1, 10 * second}, {2, 10 * second}, {5, 10 * second}, {9, 11 * second},
                        {29, kWindowFrames}, {31, kWindowFrames}};
  for (const auto& c : cases) {
    const auto n = std::size_t(c.seconds * kSampleRate);
    // The first argument is the whole recording and the second the samples of the window in
    // question; they differ only once the recording is longer than a window.
    EXPECT_EQ(encoder_frames(n, std::min<std::size_t>(n, kWindowSamples), short_input), c.frames) << c.seconds;
  }
  // 31 s: the second, 1 s window still gets a whole one.
  EXPECT_EQ(encoder_frames(31 * kSampleRate, kSampleRate, short_input), kWindowFrames);
  // Default options do not trim, so even 2 s gets a whole window.
  EXPECT_EQ(encoder_frames(2 * kSampleRate, 2 * kSampleRate, {}), kWindowFrames);

  auto m = build("openai/whisper-base.en", kHello);
  ASSERT_TRUE(m);
  // The lengths cover the floor (1, 2 and 5 s), the cap at a whole window (29 s) and a second
  // window (31 s), whose text shows up as a second segment.
  for (double seconds : {1.0, 2.0, 5.0, 29.0, 31.0}) {
    auto full = m->transcribe(noise(seconds), kSampleRate);
    auto trimmed = m->transcribe(noise(seconds), kSampleRate, short_input);
    ASSERT_TRUE(full && trimmed) << seconds;
    EXPECT_EQ(joined(*trimmed), joined(*full)) << seconds;
    EXPECT_EQ(joined(*trimmed), seconds > 30 ? " hello world| hello world|" : " hello world|") << seconds;
  }
}

TEST_F(WhisperEngine, AShortInputEndsAtTheTokensItsLengthAllows) {
  // A decoder that never repeats itself and stops only after 40 words.
  Program p;
  testing::Dims dims;
  dims.d_model = 64;  // room for 40 orthonormal words
  dims.encoder_heads = dims.decoder_heads = 4;
  // The default token cap is half the decoder context, here 64, which leaves the untrimmed run
  // free to reach its own stop after 40 words.
  dims.max_target_positions = 128;
  p.dims = dims;
  for (int i = 0; i <= 40; ++i) {  // position 0 answers the prompt's start
    p.words.push_back(fmt::format(" w{}", i));
    p.at[i] = p.words.back();
  }
  // Position 0 is not part of the text, so the words said are those at positions 1 to 40, and "
  // w0" never appears.
  p.at[41] = "<|endoftext|>";
  auto m = build("openai/whisper-tiny.en", p);
  ASSERT_TRUE(m);
  // Each word carries exactly one leading space, so counting spaces counts words.
  auto words = [](const Transcript& t) {
    std::size_t n = 0;
    for (auto& seg : t.segments) n += std::count(seg.text.begin(), seg.text.end(), ' ');
    return n;
  };
  auto full = m->transcribe(noise(1.0), kSampleRate);
  auto trimmed = m->transcribe(noise(1.0), kSampleRate, {.trim_encoder_to_input = true});
  ASSERT_TRUE(full && trimmed);
  EXPECT_EQ(words(*full), 40u);
  EXPECT_EQ(words(*trimmed), std::size_t(short_input_token_cap(kSampleRate)));
  // The cap for one second has to lie below 40; at 40 the decoder's own stop would give the same
  // count and the check above would prove nothing.
  EXPECT_LT(short_input_token_cap(kSampleRate), 40);
}

// The benchmarks' form: wider than the default, with the real models' vocabulary size.
TEST_F(WhisperEngine, AWiderCheckpointWithTheRealVocabularySaysItsWords) {
  Program p = kHello;
  testing::Dims dims;
  dims.d_model = 64;
  dims.encoder_heads = dims.decoder_heads = 4;
  p.dims = dims;
  p.real_vocabulary_size = true;
  auto m = build("openai/whisper-base.en", p);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->config().d_model, 64);
  // 50256 is the end-of-text id of the real English-only vocabulary, which shows that the special
  // tokens sit at their real places and not behind a handful of test words.
  EXPECT_EQ(m->tokenizer().id_of("<|endoftext|>"), 50256);
  EXPECT_EQ(joined(*m->transcribe(noise(1.0), kSampleRate)), " hello world|");
}

TEST_F(WhisperEngine, LongInputIsCutIntoThirtySecondWindows) {
  auto m = build("openai/whisper-base.en", kHello);
  ASSERT_TRUE(m);
  auto t = m->transcribe(noise(65.0), kSampleRate);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->segments.size(), 3u);
  // 65 s splits into 30 + 30 + 5; the last segment ends with the audio, not at 90.
  const double bounds[][2] = {{0, 30}, {30, 60}, {60, 65}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t->segments[i].text, " hello world");
    EXPECT_DOUBLE_EQ(t->segments[i].start_seconds, bounds[i][0]);
    EXPECT_DOUBLE_EQ(t->segments[i].end_seconds, bounds[i][1]);
  }
}

TEST_F(WhisperEngine, ATailShorterThanOneHopOpensNoWindow) {
  auto m = build("openai/whisper-base.en", kHello);
  ASSERT_TRUE(m);
  struct Case {
    std::size_t samples, windows;
    double end_seconds;  // of the last window's text
  };
  // A hop is 160 samples and a window 480,000. 100 samples are under a hop, so there is no window;
  // 480,100 leaves a rest of 100, dropped, and the text ends at 30 s; 480,160 leaves exactly one
  // hop, which opens a second window ending at 480,160 / 16,000 = 30.01 s; 960,100 again drops its
  // rest.
  const Case cases[] = {{100, 0, 0}, {480'100, 1, 30}, {480'160, 2, 30.01}, {960'100, 2, 60}};
  // Files, and dictation (whose recordings of a window or more get whole windows too).
  const TranscribeOptions dictation{.trim_encoder_to_input = true, .encoder_floor_seconds = 10,
                                    .encoder_margin_seconds = 2};
  for (const auto& options : {TranscribeOptions{}, dictation})
    for (const auto& c : cases) {
      auto audio = noise(double(c.samples) / kSampleRate);
      // Going through seconds can lose a sample to truncation, and these cases turn on exact
      // counts, so the size is set here; a sample added this way is not silence.
      audio.resize(c.samples, 0.05f);
      auto t = m->transcribe(audio, kSampleRate, options);
      ASSERT_TRUE(t) << c.samples;
      ASSERT_EQ(t->segments.size(), c.windows) << c.samples << (options.trim_encoder_to_input ? " dictation" : "");
      // back() on an empty vector is undefined, so the case without windows stops at the count.
      if (c.windows > 0) {
        EXPECT_DOUBLE_EQ(t->segments.back().end_seconds, c.end_seconds) << c.samples;
      }
    }
}

TEST_F(WhisperEngine, APartialWindowIsTheRecordingsLogMelCutAndPaddedWithZero) {
  auto m = build("openai/whisper-small", kGerman);
  ASSERT_TRUE(m);
  auto audio = noise(2.0);
  audio.resize(audio.size() + 100, 0.05f);  // 200 content frames and a part hop
  const int content = 200;
  const auto windows = m->windows(audio, {});
  ASSERT_EQ(windows.size(), 1u);
  // The recording has 32,100 samples, but only its 200 whole hops count as content: 32,000.
  EXPECT_EQ(windows.samples(0), std::size_t(content * kHopLength));
  EXPECT_EQ(windows.encoder_frames(0), kWindowFrames);
  const auto cut = windows.mel(0);
  // The language is heard on the first 30 s not cut: the silence floor after the end.
  const auto detection = windows.detection_mel();
  ASSERT_TRUE(detection);
  const int mels = m->config().n_mels;
  // The lowest value of the detection mel is the silence floor. It must be clearly below zero, or
  // the loop could not tell zero padding from silence.
  const float floor = *std::min_element(detection->begin(), detection->end());
  EXPECT_LT(floor, -0.5f);
  for (int b = 0; b < mels; ++b)
    for (int t = 0; t < kWindowFrames; ++t) {
      // The mel is stored band by band, each band a run of kWindowFrames values.
      const std::size_t i = std::size_t(b) * kWindowFrames + t;
      ASSERT_EQ(cut[i], t < content ? (*detection)[i] : 0.0f) << b << " " << t;
      // Frames just past the content still reach back into the audio: with Whisper's 400-sample
      // FFT centred on the hop, frame 201 starts at 201 * 160 - 200 = 31,960, before the end at
      // 32,100. The floor is therefore demanded only from frame 203 on.
      if (t >= content + 3) {
        ASSERT_EQ((*detection)[i], floor) << b << " " << t;
      }
    }
  EXPECT_EQ(joined(*m->transcribe(audio, kSampleRate)), " hallo welt|");

  // A first window full of audio is the one the language is heard on.
  EXPECT_FALSE(m->windows(noise(31.0), {}).detection_mel());
  // The short-input road keeps its own window, padded with the silence floor.
  const TranscribeOptions short_input{.trim_encoder_to_input = true, .encoder_floor_seconds = 10,
                                      .encoder_margin_seconds = 2};
  const auto trimmed = m->windows(audio, short_input);
  ASSERT_EQ(trimmed.size(), 1u);
  EXPECT_EQ(trimmed.mel(0), m->features(audio));
  // Unlike the cut window above, this one counts the part hop too. Its encoder length is the
  // floor, since 2 s and the 2 s margin stay below 10 s: 1,000 frames.
  EXPECT_EQ(trimmed.samples(0), audio.size());
  EXPECT_EQ(trimmed.encoder_frames(0), 1000);
  EXPECT_FALSE(trimmed.detection_mel());
}

TEST_F(WhisperEngine, MultilingualModelsDetectTheLanguageUnlessTold) {
  auto m = build("openai/whisper-small", kGerman);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->multilingual());
  auto t = m->transcribe(noise(1.0), kSampleRate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->language, "de");
  EXPECT_EQ(joined(*t), " hallo welt|");

  auto told = m->transcribe(noise(1.0), kSampleRate, {.language = "en"});
  ASSERT_TRUE(told);
  // The checkpoint would answer German at position 0, so "en" here can only come from the option.
  EXPECT_EQ(told->language, "en");
  EXPECT_EQ(told->stages.language, 0.0);  // no detection ran
  // A language the model has no token for is an error that names it, not a fall back to detection.
  auto unknown = m->transcribe(noise(1.0), kSampleRate, {.language = "xx"});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("xx"), std::string::npos);

  // Distilled models are prompted in English without detection.
  auto distil = build("distil-whisper/distil-large-v2", kGerman);
  ASSERT_TRUE(distil);
  // The same program answers German at position 0, so English shows that the answer was not
  // consulted.
  EXPECT_EQ(distil->transcribe(noise(1.0), kSampleRate)->language, "en");
}

// A multilingual model with no language set hears it on the silence-padded 30 s window
// through the full encoder, also where the text is decoded on a trimmed one; random
// checkpoints, some of which pick another language on the trimmed encoder.
TEST_F(WhisperEngine, AShortInputsLanguageIsDetectedOnTheFullEncoder) {
  // Two tokens are enough, as only the language is compared. The low floor and margin make the
  // trimmed encoder run on about 2 s for the 1.5 s clip, far from the full window, so that the two
  // can disagree.
  const TranscribeOptions dictation{.max_tokens = 2, .trim_encoder_to_input = true, .encoder_floor_seconds = 1,
                                    .encoder_margin_seconds = 0.5};
  const std::vector<std::string> languages = {"en", "de", "fr", "es", "it", "nl", "pl", "sv", "hy", "lv"};
  int differ = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const std::string repo = fmt::format("openai/whisper-random-{}", seed);
    testing::write_random(folder.path, repo, seed, DType::F32, languages);
    auto m = build_model(repo, folder.path);
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE((*m)->multilingual());
    const auto clip = noise(1.5);
    const auto mel = (*m)->features(clip);
    // The reference: the same mel encoded over the given number of frames and the language read by
    // a fresh decoder. The context is half the frames because the encoder's second convolution has
    // stride 2.
    auto on = [&](int frames) {
      const auto enc = (*m)->encode_window(mel, frames);
      Decoder dec((*m)->weights(), enc, frames / 2);
      return (*m)->detect_language(dec);
    };
    const auto t = (*m)->transcribe(clip, kSampleRate, dictation);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->language, on(kWindowFrames)) << seed;
    // Counts the checkpoints on which the trimmed encoder would choose another language. Without
    // at least one, the comparison above would pass whichever encoder the engine used.
    differ += on(encoder_frames(clip.size(), clip.size(), dictation)) != on(kWindowFrames);
  }
  EXPECT_GT(differ, 0) << "no checkpoint tells the two encoders apart";
}

TEST_F(WhisperEngine, StopsAtTheTokenCap) {
  const std::vector<std::string> words{" one", " two", " three", " four", " five", " six", " seven", " eight"};
  // From position 1 on, the answers run through the eight words over and over. With a context of
  // 24 the cap is 12 tokens: all eight words, then the first four again.
  auto m = build("openai/whisper-base.en",
                 {.words = words, .rest_from = 1, .rest = words, .max_target_positions = 24});
  ASSERT_TRUE(m);
  // Never an end-of-text: the default cap is half the decoder context.
  EXPECT_EQ(joined(*m->transcribe(noise(1.0), kSampleRate)),
            " one two three four five six seven eight one two three four|");
  EXPECT_EQ(joined(*m->transcribe(noise(1.0), kSampleRate, {.max_tokens = 3})), " one two three|");
}

TEST_F(WhisperEngine, RepetitionGuardCutsALoop) {
  // One word is answered for ever with no end-of-text, so only the loop rule can bring the text
  // down to a single " la"; the token cap alone would leave a row of them.
  auto m = build("openai/whisper-base.en", {.words = {" la"}, .rest_from = 1, .rest = {" la"}});
  ASSERT_TRUE(m);
  auto window = m->transcribe(noise(1.0), kSampleRate);
  ASSERT_TRUE(window);
  EXPECT_EQ(joined(*window), " la|");
}

TEST_F(WhisperEngine, TheAverageLogProbabilityCoversTheTokensTheLoopRuleKeeps) {
  // Random weights repeat themselves until the loop rule cuts them.
  testing::write_random(folder.path, "test/random");
  auto m = build_model("test/random", folder.path);
  ASSERT_TRUE(m) << m.error();
  const auto mel = (*m)->features(noise(1.0));
  const auto enc = (*m)->encode_window(mel, kWindowFrames);
  Decoder dec((*m)->weights(), enc, kWindowFrames / 2);
  // One decoder serves all the calls in this test, so decode_window has to start afresh each time;
  // leftovers of an earlier call would change the tokens compared below.
  auto looped = (*m)->decode_window(dec, "en", {});
  ASSERT_TRUE(looped);
  const int kept = int(looped->tokens.size());
  ASSERT_GT(kept, 0);
  // Allowed one token more, the decoder does produce it. The first run's end was thus the loop
  // rule dropping tokens, not the decoder stopping by itself.
  EXPECT_EQ((*m)->decode_window(dec, "en", {.max_tokens = kept + 1})->tokens.size(), std::size_t(kept + 1))
      << "the decoder went on past the kept tokens";
  // The same tokens stopped by the token cap instead: their average, with nothing dropped.
  auto capped = (*m)->decode_window(dec, "en", {.max_tokens = kept});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->tokens, looped->tokens);
  // Equal averages mean that the log-probabilities of the dropped tokens were left out along with
  // the tokens.
  EXPECT_FLOAT_EQ(looped->average_logprob, capped->average_logprob);
}

// A window is dropped only if two things hold together: a high no-speech probability at the start
// position and a low average log-probability of the text. The three parts have both, then the
// first rule switched off, then a confident text.
TEST_F(WhisperEngine, NoSpeechWindowsGiveNoText) {
  // The start position says "no speech" and the next one is a guess among equals.
  auto m = build("openai/whisper-base.en",
                 {.words = {" hello"}, .at = {{0, "<|nocaptions|>"}, {2, "<|endoftext|>"}}});
  ASSERT_TRUE(m);
  auto t = m->transcribe(noise(3.0), kSampleRate);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->segments.empty()) << joined(*t);
  // The same window passes when the rule is switched off, so the rule is what dropped it.
  auto kept = m->transcribe(noise(3.0), kSampleRate, {.no_speech_threshold = 1.0f});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->segments.size(), 1u);
  // A confident transcription is kept even when the no-speech probability is high.
  auto confident = build("openai/whisper-tiny.en", {.words = {" hello"},
                                                    .at = {{0, "<|nocaptions|>"}, {1, " hello"}, {2, "<|endoftext|>"}}});
  ASSERT_TRUE(confident);
  EXPECT_EQ(joined(*confident->transcribe(noise(3.0), kSampleRate)), " hello|");
}

TEST_F(WhisperEngine, TwoModelsTranscribeAtOnceOnTwoThreads) {
  auto english = build("openai/whisper-base.en", kHello);
  auto german = build("openai/whisper-small", kGerman);
  ASSERT_TRUE(english && german);
  // Watches the English model without owning it. That it has expired at the end shows that nothing
  // besides the handles, such as a cache in the engine, kept the model alive.
  std::weak_ptr<const Model> watch = english;
  const auto audio = noise(6.0);
  std::string results[2];
  {
    // The handle is captured by copy, so the thread owns a share of the model. Each thread writes
    // only its own element of results, and the audio is only read, so no lock is needed.
    std::thread a([m = english, &audio, &results] {
      for (int i = 0; i < 3; ++i) results[0] += joined(*m->transcribe(audio, kSampleRate));
    });
    std::thread b([m = german, &audio, &results] {
      for (int i = 0; i < 3; ++i) results[1] += joined(*m->transcribe(audio, kSampleRate));
    });
    english.reset();  // the thread's copy keeps the model alive
    a.join();
    b.join();
  }
  EXPECT_EQ(results[0], " hello world| hello world| hello world|");
  EXPECT_EQ(results[1], " hallo welt| hallo welt| hallo welt|");
  EXPECT_TRUE(watch.expired());  // freed with the last handle
}

TEST_F(WhisperEngine, RefusesMissingOrDamagedModels) {
  EXPECT_NE(build_model("openai/whisper-base.en", folder.path).error().find("is not downloaded"), std::string::npos);
  // An id is exactly two non-empty names with one slash between them; a "..", a leading slash or a
  // third part is refused, so an id cannot lead out of the models folder.
  for (const char* bad : {"whisper", "../x", "a/..", "a/b/c", "/abs", "a/"})
    EXPECT_NE(build_model(bad, folder.path).error().find("is not a model repository id"), std::string::npos) << bad;

  // From here on the steps build on each other: a good checkpoint is written once, and each step
  // damages the folder left by the one before, so their order matters.
  testing::write_programmed(folder.path, "openai/whisper-base.en", kHello);
  const auto dir = *model_revision_folder(folder.path, "openai/whisper-base.en");
  EXPECT_EQ(dir, folder.path / "openai" / "whisper-base.en" / "main");

  // A download still in progress is not a model.
  std::filesystem::rename(dir / "model.safetensors", dir / "model.safetensors.partial");
  EXPECT_NE(build_model("openai/whisper-base.en", folder.path).error().find("model.safetensors is missing"),
            std::string::npos);

  // Cut short: the header now points past the end of the file.
  std::filesystem::copy_file(dir / "model.safetensors.partial", dir / "model.safetensors");
  std::filesystem::resize_file(dir / "model.safetensors", std::filesystem::file_size(dir / "model.safetensors") / 2);
  auto cut = build_model("openai/whisper-base.en", folder.path);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("past the"), std::string::npos) << cut.error();

  // Weights that do not fit the configuration.
  std::filesystem::rename(dir / "model.safetensors.partial", dir / "model.safetensors");
  auto config = nlohmann::json::parse(std::ifstream(dir / "config.json"));
  config["d_model"] = 32;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // model is built.
  std::ofstream(dir / "config.json") << config.dump();
  auto mismatch = build_model("openai/whisper-base.en", folder.path);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().find("has shape"), std::string::npos) << mismatch.error();
  // Zero must be refused as a value, with the field named, and not merely as a mismatch of shapes.
  config["d_model"] = 0;
  std::ofstream(dir / "config.json") << config.dump();
  EXPECT_NE(build_model("openai/whisper-base.en", folder.path).error().find("d_model"), std::string::npos);
}

}  // namespace
}  // namespace corvane::whisper
