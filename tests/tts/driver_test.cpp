// Text-to-speech through the headless driver, speaking into a WAV file with
// the real espeak-ng, in temporary folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "support/driver_session.hpp"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Reads in binary so that WAV bytes and line ends arrive unchanged. A file that cannot be opened
// gives an empty string, so callers check the size or emptiness first.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using Root = corvane::testing::TempDir;

// The driver numbers its replies from 1, one for each call. The ids 7 and 8 expected further down
// depend on the number of calls before them, so adding or removing a call shifts them.
TEST(DriverTts, QueueSpeakIntoAWavFileCountAndTurnOff) {
  Root root;
  const fs::path wav = root.path / "speech.wav";
  corvane::testing::DriverSession driver(CORVANE_DRIVER, root.path, {"--speech-wav", wav.string()});
  const json redemption = json::parse(R"({"id":"r1","user_name":"ana","text":"Hello chat","reward_id":"rw",)"
                                      R"("reward_title":"Speak","cost":250,"queued_at":1700000000})");

  EXPECT_EQ(driver.call("tts_enqueue_redemption", {{"redemption", redemption}}),
            json::parse(R"({"id":1,"ok":{"total_redemptions":1,"pending_count":1,"completed_count":0,)"
                        R"("total_points_spent":250}})"));
  EXPECT_EQ(driver.call("tts_get_queue")["ok"], json::array({redemption}));
  EXPECT_EQ(driver.call("tts_process_next")["ok"], redemption);
  const std::string speech = slurp(wav);
  // 44 bytes of WAV header plus 22050 * 2 / 10 = 4410 bytes, a tenth of a second of 16-bit mono
  // sound: the file must be larger than 4454 bytes. Stopping here also keeps substr(8, 4) from
  // throwing on a short file.
  ASSERT_GT(speech.size(), 44u + 22050u * 2 / 10);
  EXPECT_EQ(speech.substr(0, 4), "RIFF");
  EXPECT_EQ(speech.substr(8, 4), "WAVE");

  EXPECT_EQ(driver.call("tts_get_stats")["ok"],
            json::parse(R"({"total_redemptions":1,"pending_count":0,"completed_count":1,"total_points_spent":250})"));
  auto history = driver.call("tts_get_history")["ok"];
  ASSERT_EQ(history.size(), 1u) << history;
  EXPECT_EQ(history[0]["id"], "r1");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The completion time is in whole seconds of the system clock; a difference of 30 seconds either
  // way is allowed.
  EXPECT_LE(std::abs(history[0]["completed_at"].get<std::int64_t>() - now), 30);
  EXPECT_EQ(driver.call("tts_process_next")["ok"], nullptr);

  json off = json::parse(R"({"enabled":false,"voice_rate":0.5,"voice_pitch":1.0,"volume":1.0,"queue_enabled":true,)"
                         R"("max_queue_length":10,"profanity_filter":true,"chaos_mode":false})");
  EXPECT_EQ(driver.call("tts_save_settings", {{"settings", off}}), (json{{"id", 7}, {"ok", nullptr}}));
  // The saved settings apply to the very next call, without a restart.
  EXPECT_EQ(driver.call("tts_enqueue_redemption", {{"redemption", redemption}}),
            (json{{"id", 8}, {"err", "TTS is disabled"}}));

  for (const char* name : {"tts_settings.json", "tts_stats.json", "tts_history.json"}) {
    const std::string text = slurp(root.path / "data" / "corvane" / name);
    // Parsing an empty text would throw, so a missing or empty file has to stop the test here.
    ASSERT_FALSE(text.empty()) << name;
    // The stored files are indented by two spaces with no newline at the end. ordered_json keeps
    // the keys as they were read; plain json would sort them and the texts would differ.
    EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(2)) << name;
  }
}

}  // namespace
