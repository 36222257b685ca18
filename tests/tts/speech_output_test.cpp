// The Linux speech output: the synthesizer's argument vector and stdin (with
// a stand-in program), its failures, and real espeak-ng writing a WAV file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fw/platform/speech_output.hpp"

namespace fw::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing record shows up as a failed
// comparison and not as an error here.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SpeechOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/corvane-speech-XXXXXX";
    root = ::mkdtemp(pattern);
    record = root / "record";
    ::setenv("CORVANE_STAND_IN_RECORD", record.c_str(), 1);
    ::unsetenv("CORVANE_STAND_IN_MODE");
  }
  void TearDown() override {
    // With an error code, a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Only the program is replaced; a time limit or WAV path set by the caller is kept.
  std::shared_ptr<SpeechOutput> stand_in(SpeechOptions options = {}) {
    options.program = CORVANE_SYNTH_STAND_IN;
    return make_espeak_output(make_posix_launcher(), options);
  }
  fs::path root, record;
};

// Runs `fn` with our stdout and stderr going to files; answers both texts.
template <class Fn>
std::pair<std::string, std::string> capture_std_streams(const fs::path& dir, Fn fn) {
  // Text already buffered must go out before the descriptors are switched, or it would end up in
  // the capture files. The second pair of flushes does the same for what fn printed, before the
  // old streams come back.
  std::fflush(stdout);
  std::fflush(stderr);
  // The switch is made on descriptors 1 and 2, not on the C++ streams, so the output of a child
  // process that inherits them is caught as well.
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  fn();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {saved_out, saved_err, out, err}) ::close(fd);
  return {slurp(dir / "out"), slurp(dir / "err")};
}

TEST_F(SpeechOutputTest, FixedArgumentsAndTheTextOnlyOnStdin) {
  const std::string hostile = "'; rm -rf ~ #\n$(touch x) `touch y` -w out \xE2\x80\x99 \" done";
  auto output = stand_in();
  std::expected<void, std::string> spoken;
  // The result is carried out of the lambda and checked afterwards, so a failure message goes to
  // the real streams and not into the captured files.
  auto [out, err] = capture_std_streams(root, [&] { spoken = output->speak(hostile); });
  ASSERT_TRUE(spoken) << spoken.error();
  EXPECT_EQ(slurp(record.string() + ".argv"), std::string(CORVANE_SYNTH_STAND_IN) + "\n--stdin\n-b\n1\n");
  EXPECT_EQ(slurp(record.string() + ".stdin"), hostile);
  EXPECT_EQ(out.find("stand-in spoke"), std::string::npos);
  EXPECT_NE(err.find("stand-in spoke"), std::string::npos);
  // A shell would have run the two touch commands and left x and y in the current directory.
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists("y"));
}

TEST_F(SpeechOutputTest, AWavFileIsTheLastTwoArguments) {
  auto output = stand_in({.wav = root / "speech.wav"});
  ASSERT_TRUE(output->speak("hi"));
  EXPECT_EQ(slurp(record.string() + ".argv"),
            std::string(CORVANE_SYNTH_STAND_IN) + "\n--stdin\n-b\n1\n-w\n" + (root / "speech.wav").string() + "\n");
}

TEST_F(SpeechOutputTest, AMissingProgramSaysWhy) {
  auto output = make_espeak_output(make_posix_launcher(), {.program = (root / "no-such-synth").string()});
  auto spoken = output->speak("hi");
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "No such file or directory");
}

TEST_F(SpeechOutputTest, AHangingSynthesizerIsKilledAtTheLimit) {
  ::setenv("CORVANE_STAND_IN_MODE", "hang", 1);
  auto output = stand_in({.time_limit = 300ms});
  auto spoken = output->speak("hi");
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "the synthesizer did not finish within 300 ms");
}

TEST_F(SpeechOutputTest, AHangingSynthesizerThatStopsReadingIsKilledToo) {
  ::setenv("CORVANE_STAND_IN_MODE", "deaf", 1);
  auto output = stand_in({.time_limit = 300ms});
  // More than a pipe holds, to a program that never reads it.
  auto spoken = output->speak(std::string(1 << 20, 'a'));
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "the synthesizer did not finish within 300 ms");
}

// The RIFF header fields of a PCM WAV file.
struct WavInfo {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0, data_bytes = 0;
};
// Walks the chunks after the 12-byte RIFF header; each has a 4-byte id, a 4-byte little-endian
// size and then its body. In the usual layout "fmt " sits at 12 with size 16, so the next chunk
// starts at 12 + 8 + 16 = 36 and the samples at 44. Anything shorter than 44 bytes, or without the
// RIFF and WAVE marks, gives nullopt.
std::optional<WavInfo> read_wav(const std::string& bytes) {
  // The bytes go through uint8_t first because char may be signed, and a byte of 0x80 or more
  // would then fill the upper bits with ones.
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  WavInfo info;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      info.format = u16(at + 8);
      info.channels = u16(at + 10);
      info.rate = u32(at + 12);
      info.bits = u16(at + 22);
    } else if (id == "data") {
      // espeak-ng writing to a file it cannot seek back in leaves sizes open; count what is there.
      info.data_bytes = static_cast<std::uint32_t>(std::min<std::size_t>(size, bytes.size() - at - 8));
      break;
    }
    at += 8 + size;
  }
  return info;
}

TEST_F(SpeechOutputTest, RealEspeakWritesSpeechToAWavFile) {
  const auto wav = root / "speech.wav";
  auto output = make_espeak_output(make_posix_launcher(), {.wav = wav});
  ASSERT_TRUE(output->speak("Hello from the stream"));
  auto info = read_wav(slurp(wav));
  ASSERT_TRUE(info) << "not a RIFF/WAVE file";
  EXPECT_EQ(info->format, 1);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->rate, 22050u);
  EXPECT_EQ(info->bits, 16);
  // One second of 16-bit mono at 22050 Hz is 44100 bytes, so the bound is 13230 bytes.
  EXPECT_GT(info->data_bytes, 22050u * 2 * 3 / 10);  // over 0.3 s
}

TEST_F(SpeechOutputTest, RealEspeakSpeaksAHostileTextAsText) {
  const auto wav = root / "speech.wav";
  const fs::path here = fs::current_path();
  // Files made by a command or option hidden in the text, such as x, y or out, would land in the
  // current directory. Moving it to root brings them into the listing below.
  fs::current_path(root);
  auto output = make_espeak_output(make_posix_launcher(), {.wav = wav});
  auto spoken = output->speak("'; rm -rf ~ # $(touch x) `touch y` -w out \xE2\x80\x99 \"");
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and later
  // tests would run in a removed directory.
  fs::current_path(here);
  ASSERT_TRUE(spoken) << spoken.error();
  ASSERT_TRUE(read_wav(slurp(wav)));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(root)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"speech.wav"});
}

}  // namespace
}  // namespace fw::platform
