// The speech model commands through the headless driver, against the fake
// model hub process, with temporary XDG folders.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/driver_session.hpp"
#include "support/subprocess.hpp"
#include "whisper/programmed_checkpoint.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Two child processes take part: the hub, which prints its address as its first line, and the
// driver, which is started with that address. The requests run in a set order because each needs
// the one before: the download puts the files on disk, the load reads them, and the transcription
// needs the loaded model.
TEST(SpeechDriver, DownloadLoadTranscribe) {
  whisper::testing::TempFolder root;
  Interactive hub(FAKE_MODEL_HUB, {});
  auto first = hub.wait_line([](const std::string&) { return true; });
  ASSERT_TRUE(first) << hub.err();
  const std::string base = json::parse(*first)["base"];

  const auto home = root.path.string();
  Interactive driver(CORVANE_DRIVER, {"--endpoint", "model_hub=" + base},
                     {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}},
                     {"DISPLAY"});
  auto call = [&](int id, const std::string& cmd, json args = json::object()) {
    return call_driver(driver, id, cmd, std::move(args));
  };
  // The name is matched with its quotes, so a longer name that merely contains it does not count.
  // When nothing arrives in 60 seconds the result is a null json, which fails the caller's
  // comparison without a parse exception.
  auto event = [&](const std::string& name) {
    // Events may come before the reply that the call waited for.
    for (const auto& l : driver.skipped())
      if (l.find("\"" + name + "\"") != std::string::npos) return json::parse(l);
    auto line = driver.wait_line([&](const std::string& l) { return l.find("\"" + name + "\"") != std::string::npos; },
                                 std::chrono::seconds(60));
    EXPECT_TRUE(line) << "no " << name << "; stderr: " << driver.err();
    return line ? json::parse(*line) : json();
  };

  EXPECT_EQ(call(1, "download_model", {{"modelSize", "tiny"}}), json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(event("model-download-started"), json::parse(R"({"event":"model-download-started","payload":"tiny"})"));
  // Waiting for this event keeps the later requests from running while files are still being
  // fetched; the reply to request 1 does not wait for the download.
  EXPECT_EQ(event("model-download-complete"), json::parse(R"({"event":"model-download-complete","payload":"tiny"})"));
  auto progress = call(2, "get_download_progress", {{"modelId", "tiny"}});
  EXPECT_EQ(progress["ok"]["percent"], 100.0);
  EXPECT_EQ(progress["ok"]["source_url"], base + "/openai/whisper-tiny");
  EXPECT_EQ(call(3, "load_whisper_model", {{"modelSize", "tiny"}}), json::parse(R"({"id":3,"ok":null})"));
  auto status = call(4, "get_whisper_status");
  EXPECT_EQ(status["ok"]["model_loaded"], true);
  EXPECT_EQ(status["ok"]["model_size"], "tiny");

  const auto wav = root.path / "speech.wav";
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // the driver is told to read it.
  std::ofstream(wav, std::ios::binary) << whisper::testing::wav_bytes(whisper::testing::tone(1, 16000), 16000, 1);
  EXPECT_EQ(call(5, "transcribe_audio_file", {{"filePath", wav.string()}}), json::parse(R"({"id":5,"ok":"hello world"})"));
  EXPECT_EQ(call(6, "get_downloaded_models")["ok"][0]["downloaded"], true);

  // The driver ends first, so the hub stays reachable for as long as the driver runs.
  auto done = driver.finish();
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(hub.finish().code, 0);
}

}  // namespace
}  // namespace corvane::testing
