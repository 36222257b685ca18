// The speech commands through the headless driver under a private Xvfb, with
// the ALSA file device as HOME and temporary XDG folders; XTest clicks.
#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <nlohmann/json.hpp>

#include "fakes/alsa_file_device.hpp"
#include "support/subprocess.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Talks to the driver process over lines of JSON: each call writes one invoke and waits for the
// reply with the same id, while events arrive as lines without being asked for. One long test
// walks through voice commands, a push-to-talk click made on the X server, and the native
// recognizer's refusal. Its steps depend on each other, since the driver keeps its state between
// calls. Without a display the setup skips the test before any driver is started.
class DriverScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const auto home = device_.home().string();
    // The folders are made before the launch because the child's environment already points at
    // them.
    for (const char* d : {"/data", "/config", "/cache"}) std::filesystem::create_directories(home + d);
    driver_ = std::make_unique<Interactive>(CORVANE_DRIVER, std::vector<std::string>{},
                                            std::map<std::string, std::string>{{"HOME", home},
                                                                               {"XDG_DATA_HOME", home + "/data"},
                                                                               {"XDG_CONFIG_HOME", home + "/config"},
                                                                               {"XDG_CACHE_HOME", home + "/cache"},
                                                                               {"JACK_NO_START_SERVER", "1"}});
  }

  // Sends one invoke and answers its reply line.
  json call(int id, const std::string& cmd, json args = json::object()) {
    EXPECT_TRUE(driver_->write_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    // Parsing without exceptions turns a line that is not JSON into a discarded value, so stray
    // output and events are passed over until the id matches.
    auto line = driver_->wait_line([&](const std::string& l) {
      auto j = json::parse(l, nullptr, false);
      return j.is_object() && j.contains("id") && j["id"] == id;
    });
    EXPECT_TRUE(line) << cmd << " got no reply; stderr: " << driver_->err();
    // A lost reply becomes null, which fails the caller's comparison instead of throwing here.
    return line ? json::parse(*line) : json();
  }
  json next_event() {
    auto line = driver_->wait_line([](const std::string& l) { return l.find("\"event\"") != std::string::npos; });
    EXPECT_TRUE(line) << "no event; stderr: " << driver_->err();
    return line ? json::parse(*line) : json();
  }

  // Declared before the driver, so it is destroyed after it and the child's home outlasts the
  // child.
  AlsaFileDevice device_;
  std::unique_ptr<Interactive> driver_;
};

TEST_F(DriverScenario, VoicePushToTalkAndNativeRecognizer) {
  EXPECT_EQ(call(1, "process_voice_command", {{"transcript", "Hey Corvane, go live"}}),
            json::parse(R"({"id":1,"ok":"obs:start_stream"})"));
  // Only the wake phrase and outer spaces are cut from the transcript, so the comma stays in ", go
  // live".
  EXPECT_EQ(call(2, "get_voice_status"),
            json::parse(R"({"id":2,"ok":{"enabled":true,"listening":false,"wake_word":"Hey Corvane",)"
                        R"("last_command":", go live"}})"));
  EXPECT_EQ(call(3, "set_voice_enabled", {{"enabled", false}}), json::parse(R"({"id":3,"ok":false})"));
  EXPECT_EQ(call(4, "start_listening"), json::parse(R"({"id":4,"err":"Voice recognition is not enabled"})"));
  // The shortcut has to be registered before the click below, or nothing would be listening for
  // it. Voice is switched off by now, yet push-to-talk still reports its events.
  EXPECT_EQ(call(5, "register_ptt_shortcut", {{"hotkey", "MOUSE4"}}), json::parse(R"({"id":5,"ok":null})"));

  Display* typer = XOpenDisplay(nullptr);
  ASSERT_NE(typer, nullptr);
  // MOUSE4 is X button 8. XSync makes the server handle both events before the connection closes.
  XTestFakeButtonEvent(typer, 8, True, 0);
  XTestFakeButtonEvent(typer, 8, False, 0);
  XSync(typer, False);
  XCloseDisplay(typer);
  EXPECT_EQ(next_event(), json::parse(R"({"event":"ptt-pressed","payload":null})"));
  EXPECT_EQ(next_event(), json::parse(R"({"event":"ptt-released","payload":null})"));

  EXPECT_EQ(call(6, "is_ptt_registered"), json::parse(R"({"id":6,"ok":false})"));
  EXPECT_EQ(call(7, "native_speech_init"),
            json::parse(R"({"id":7,"err":"Native speech recognition is only available on macOS. Use Whisper (Voice & AI) instead."})"));
  EXPECT_EQ(call(8, "get_default_mic_name"), json::parse(R"({"id":8,"ok":"default"})"));
  auto done = driver_->finish();
  EXPECT_EQ(done.code, 0) << done.err;
}

}  // namespace
}  // namespace corvane::testing
