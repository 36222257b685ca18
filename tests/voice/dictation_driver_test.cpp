// The driver as a child process under a private Xvfb: the voice actions
// against the fake OBS in this test, and a dictation held on the real
// hotkey through XTest, with the ALSA file device as the microphone.
#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include "fakes/alsa_file_device.hpp"
#include "fakes/obs_server.hpp"
#include "support/eventually.hpp"
#include "support/driver_session.hpp"
#include "support/subprocess.hpp"
#include "whisper/programmed_checkpoint.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

class DictationDriver : public ::testing::Test {
 protected:
  void start(std::span<const float> capture = {}) {
    device_ = std::make_unique<AlsaFileDevice>(capture);
    const auto home = device_->home().string();
    for (const char* d : {"/data", "/config", "/cache"}) std::filesystem::create_directories(home + d);
    whisper::testing::write_programmed(device_->home() / "data" / "corvane-whisper" / "cache", "openai/whisper-tiny",
                                       whisper::testing::hello_world_program());
    driver_ = std::make_unique<Interactive>(CORVANE_DRIVER, std::vector<std::string>{"--global-shortcuts"},
                                            std::map<std::string, std::string>{{"HOME", home},
                                                                               {"XDG_DATA_HOME", home + "/data"},
                                                                               {"XDG_CONFIG_HOME", home + "/config"},
                                                                               {"XDG_CACHE_HOME", home + "/cache"},
                                                                               {"JACK_NO_START_SERVER", "1"}, {"CORVANE_LOG", "info"}});
  }
  json call(const std::string& cmd, json args = json::object()) {
    auto reply = call_driver(*driver_, ++next_id_, cmd, std::move(args));
    if (reply.is_object()) reply.erase("id");
    return reply;
  }
  // The next line that is this event (events met on the way are counted).
  json event(const std::string& name) {
    auto line = driver_->wait_line(
        [&](const std::string& l) { return l.find("\"event\":\"" + name + "\"") != std::string::npos; },
        std::chrono::seconds(30));
    EXPECT_TRUE(line) << "no " << name << "; stderr: " << driver_->err();
    return line ? json::parse(*line)["payload"] : json("none");
  }
  std::size_t count_skipped(const std::string& name) {
    std::size_t n = 0;
    for (const auto& l : driver_->skipped()) n += l.find("\"event\":\"" + name + "\"") != std::string::npos;
    return n;
  }

  std::unique_ptr<AlsaFileDevice> device_;
  std::unique_ptr<Interactive> driver_;
  int next_id_ = 0;
};

TEST_F(DictationDriver, VoiceActionsAgainstTheFakeObs) {
  fakes::ObsServer obs;
  start();
  EXPECT_EQ(call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", obs.port()}, {"password", nullptr}}}}),
            json::parse(R"({"ok":true})"));
  const auto after_connect = obs.requests().size();
  EXPECT_EQ(call("execute_voice_action", {{"action", "switch_scene:BRB"}}), json::parse(R"({"ok":"Switched to BRB scene"})"));
  EXPECT_EQ(call("execute_voice_action", {{"action", "obs:start_stream"}}), json::parse(R"({"ok":"Started streaming"})"));
  auto sent = obs.requests();
  ASSERT_EQ(sent.size(), after_connect + 2);
  EXPECT_EQ(sent[after_connect]["requestType"], "SetCurrentProgramScene");
  EXPECT_EQ(sent[after_connect]["requestData"], json::parse(R"({"sceneName":"BRB"})"));
  EXPECT_EQ(sent[after_connect + 1]["requestType"], "StartStream");
  auto types = obs.request_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "ToggleStream"), 0);

  EXPECT_EQ(call("disconnect_obs"), json::parse(R"({"ok":true})"));
  EXPECT_EQ(call("execute_voice_action", {{"action", "obs:stop_stream"}}),
            json::parse(R"({"err":"Failed to toggle stream: OBS is not connected"})"));
  EXPECT_EQ(call("execute_voice_action", {{"action", "hue:set_brightness:30"}}),
            json::parse(R"({"ok":"Set lights to 30%"})"));
  auto done = driver_->finish();
  EXPECT_EQ(done.code, 0) << done.err;
}

TEST_F(DictationDriver, HeldHotkeyGivesOneStartAndOneProcessing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  const auto speech = whisper::testing::tone(4.0, 48000);
  start(speech);
  EXPECT_EQ(call("load_whisper_model", {{"modelSize", "tiny"}}), json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("register_dictation_hotkey", {{"hotkey", "F9"}}), json::parse(R"({"ok":null})"));
  // The model's audio warm-up opens the microphone too, and the file device gives it
  // seconds in its 50 ms: what is read counts for the recording once the warm-up is over.
  ASSERT_TRUE(driver_->wait_err("[Whisper] Audio subsystem warmup complete", std::chrono::seconds(30))) << driver_->err();

  Display* typer = XOpenDisplay(nullptr);
  ASSERT_NE(typer, nullptr);
  const KeyCode f9 = XKeysymToKeycode(typer, XK_F9);
  XTestFakeKeyEvent(typer, f9, True, 0);
  XSync(typer, False);
  EXPECT_EQ(event("dictation-started"), nullptr);
  // Held, with no release, until the recording has heard a second of the microphone (the
  // capture file read that far on). A press of a key already down is not sent: whether the
  // server takes it as a repeat or as a release and a press depends on the key's repeat bit.
  constexpr std::uint64_t kSecond = 48000 * sizeof(float);
  EXPECT_TRUE(eventually([&] { return device_->capture_bytes_read(driver_->pid()) >= kSecond; }));
  XTestFakeKeyEvent(typer, f9, False, 0);
  XSync(typer, False);
  XCloseDisplay(typer);
  EXPECT_EQ(event("dictation-processing"), nullptr);
  // The file device runs faster than real time: many windows, each the model's words.
  const std::string text = event("dictation-result");
  EXPECT_TRUE(text.starts_with("hello world")) << text;
  EXPECT_EQ(count_skipped("dictation-started"), 0u);
  EXPECT_EQ(count_skipped("dictation-processing"), 0u);
  EXPECT_EQ(count_skipped("dictation-error"), 0u);

  // The commands record without the hotkey and answer the text.
  EXPECT_EQ(call("stop_dictation_recording"), json::parse(R"({"err":"Not recording"})"));
  const auto read_before = device_->capture_bytes_read(driver_->pid());
  EXPECT_EQ(call("start_dictation_recording"), json::parse(R"({"ok":null})"));
  // The recording has heard a second of the microphone too (its own capture, read from the start).
  ASSERT_TRUE(eventually([&] { return device_->capture_bytes_read(driver_->pid()) >= read_before + kSecond; }));
  auto stopped = call("stop_dictation_recording");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_TRUE(stopped["ok"].get<std::string>().starts_with("hello world")) << stopped.dump();
  auto done = driver_->finish();
  EXPECT_EQ(done.code, 0) << done.err;
}

}  // namespace
}  // namespace corvane::testing
