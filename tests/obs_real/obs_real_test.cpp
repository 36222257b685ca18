// The OBS commands against a real OBS Studio with obs-websocket 5, started
// headless by scripts/obs/start-obs.sh: one instance with a generated
// password and one without.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None

#include <cstdio>
#include <fstream>
#include <thread>

#include "commands/mouse_tracker/mouse_tracker.hpp"
#include "commands/automations/automations.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_operations.hpp"
#include "dispatch/dispatcher.hpp"
#include "invoke_helpers.hpp"
#include "run_async.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
// Declared by hand, so it must match the definition's namespace and parameter or the program will
// not link.
void bind_obs(dispatch::Bindings&);
}

using namespace corvane;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Gives "ok" for exit status 0 and otherwise the status and the output. The number is the raw wait
// status, so on Linux an exit code of 1 reads as 256. If popen fails the result is empty, which is
// not "ok" either.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = ::pclose(p);
    if (status != 0) out = "exit " + std::to_string(status) + ": " + out;
    else out = "ok";
  }
  return out;
}

// Twelve random bytes become 24 hex digits, with 02x keeping leading zeros (10 gives "0a"). Hex
// digits need no escaping inside the single quotes of the start command.
std::string generated_password() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string out;
  for (int i = 0; i < 12; ++i) out += fmt::format("{:02x}", static_cast<unsigned char>(random.get()));
  return out;
}

// One OBS process with its own home directory. start() must run before stop(), because it sets the
// home that stop() shuts down and deletes. A failed start is only noted in failure, for each
// test's SetUp to report.
struct RealObs {
  std::uint16_t port;
  std::string password;  // empty: no authentication
  std::string home;
  std::string failure;   // why it did not start

  void start() {
    char pattern[] = "/tmp/corvane-obs-XXXXXX";
    home = ::mkdtemp(pattern);
    auto result = run(fmt::format("{}/start-obs.sh --port {} --password '{}' --home {}/obs", CORVANE_OBS_SCRIPTS, port,
                                  password, home));
    if (result != "ok") failure = "OBS Studio did not start: " + result;
  }
  void stop() {
    // The script's result is ignored and remove_all gets an error code, so cleaning up neither
    // throws nor hides the result of the tests.
    run(fmt::format("{}/stop-obs.sh {}/obs", CORVANE_OBS_SCRIPTS, home));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

// Both instances run at the same time, hence two ports. The password is made anew each time the
// program starts.
RealObs g_auth{45455, generated_password(), {}, {}};
RealObs g_open{45456, "", {}, {}};

// The two OBS processes are shared by the whole suite, while the home directory, AppState and
// dispatcher are made afresh for each test. What a test changes inside OBS is therefore still
// there for the next one.
class RealObsCommands : public corvane::testing::TempHome {
 protected:
  static void SetUpTestSuite() {
    g_auth.start();
    g_open.start();
  }
  static void TearDownTestSuite() {
    g_auth.stop();
    g_open.stop();
  }
  void SetUp() override {
    // A failed assertion here skips the test body but not TearDown, which is why TearDown checks
    // that the dispatcher exists.
    ASSERT_TRUE(g_auth.failure.empty()) << g_auth.failure;
    ASSERT_TRUE(g_open.failure.empty()) << g_open.failure;
    TempHome::SetUp();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_obs(*b);
    auto states = std::make_shared<fw::StateRegistry>();
    app = AppState::create();
    states->manage<AppState>(app);
    dispatcher.emplace(corvane::testing::make_dispatcher(b, states));
  }
  void TearDown() override {
    // The connection is also reached by free functions that take no AppState, so it is not tied to
    // this fixture object. It is closed here while the dispatcher and the temporary home still
    // exist.
    if (dispatcher) call("disconnect_obs");
    TempHome::TearDown();
  }
  corvane::testing::Reply call(const std::string& name, json args = json::object()) {
    return corvane::testing::call(*dispatcher, name, std::move(args));
  }
  // For calls that should succeed. It uses EXPECT because ASSERT needs a function returning void;
  // on failure the test goes on with the error value, which the message has already printed.
  json ok(const std::string& name, json args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  // The password is JSON so that nullptr can be sent as null, which is not the same as an empty
  // string.
  corvane::testing::Reply connect(const RealObs& obs, json password) {
    return call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", obs.port}, {"password", password}}}});
  }
  std::shared_ptr<AppState> app;
  std::optional<dispatch::Dispatcher> dispatcher;
};

}  // namespace

TEST_F(RealObsCommands, PasswordsAndConnectingWithout) {
  auto wrong = connect(g_auth, "not-the-password");
  ASSERT_FALSE(wrong.ok);
  // OBS closes with 4009 and its own reason; the close is the connection ending.
  EXPECT_EQ(wrong.value, "No identified message received: OBS refused the password (4009: Authentication failed.)");
  auto none = connect(g_auth, nullptr);
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(none.value, "OBS requires authentication but no password provided");
  // Neither failed attempt may leave the status as connected.
  EXPECT_EQ(ok("get_obs_status")["connected"], false);

  auto open = connect(g_open, nullptr);
  ASSERT_TRUE(open.ok) << open.value.dump();
  EXPECT_EQ(ok("get_obs_status")["port"], g_open.port);
  EXPECT_FALSE(ok("get_scenes").empty());
}

TEST_F(RealObsCommands, ScenesItemsFiltersAndAudio) {
  auto connected = connect(g_auth, g_auth.password);
  ASSERT_TRUE(connected.ok) << connected.value.dump();

  auto scenes = ok("get_scenes");
  // obs-websocket lists the bottom scene first; the answer reverses that.
  EXPECT_EQ(scenes, (json::array({{{"id", "1"}, {"name", "Scene"}, {"is_active", true}},
                                  {{"id", "0"}, {"name", "Scene 2"}, {"is_active", false}}})));
  EXPECT_EQ(ok("switch_scene", {{"sceneName", "Scene 2"}}), true);
  // Asks for the scene separately instead of relying on the answer to switch_scene; a failed
  // request becomes "" and shows up as a mismatch.
  EXPECT_EQ(test::run_async(obs::obs_get_current_scene()).value_or(""), "Scene 2");
  auto missing = call("switch_scene", {{"sceneName", "No Such Scene"}});
  ASSERT_FALSE(missing.ok);
  // rfind with position 0 tests for a prefix, so the wording that OBS puts after it may vary.
  EXPECT_EQ(missing.value.get<std::string>().rfind("OBS error (600): ", 0), 0u) << missing.value.dump();
  // Put back because the OBS instance outlives this test.
  EXPECT_EQ(ok("switch_scene", {{"sceneName", "Scene"}}), true);

  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma in the list would split the macro's arguments.
  EXPECT_EQ(ok("get_scene_items", {{"sceneName", "Scene"}}), (json{"Color", "Tone"}));
  auto id = ok("get_scene_item_id", {{"sceneName", "Scene"}, {"sourceName", "Color"}});
  EXPECT_EQ(id, 1);
  // OBS's own reason, not a missing field of its answer.
  auto absent = call("get_scene_item_id", {{"sceneName", "Scene"}, {"sourceName", "No Such Source"}});
  ASSERT_FALSE(absent.ok);
  EXPECT_EQ(absent.value.get<std::string>().rfind("OBS error (600): No scene items were found", 0), 0u) << absent.value.dump();
  EXPECT_EQ(ok("set_scene_item_transform", {{"sceneName", "Scene"}, {"sceneItemId", 1}, {"positionX", 10},
                                            {"positionY", 20}, {"scaleX", 0.5}, {"scaleY", 0.5}}),
            nullptr);
  auto transform = ok("get_scene_item_transform", {{"sceneName", "Scene"}, {"sceneItemId", 1}});
  EXPECT_EQ(transform["positionX"], 10.0);
  EXPECT_EQ(transform["alignment"], 5);  // kept as the collection set it

  auto filters = ok("get_source_filters", {{"sourceName", "Color"}});
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["filter_name"], "Tint");
  EXPECT_EQ(filters[0]["filter_enabled"], true);
  // The answer is the filter's new state, not a success flag; success is checked inside ok().
  EXPECT_EQ(ok("set_source_filter_enabled", {{"sourceName", "Color"}, {"filterName", "Tint"}, {"enabled", false}}),
            false);
  EXPECT_EQ(ok("get_source_filters", {{"sourceName", "Color"}})[0]["filter_enabled"], false);
  auto no_filter = call("set_source_filter_enabled", {{"sourceName", "Color"}, {"filterName", "Nope"}, {"enabled", true}});
  EXPECT_FALSE(no_filter.ok);
  EXPECT_EQ(ok("get_source_screenshot", {{"sourceName", "Color"}}).get<std::string>().rfind("data:image/png;base64,", 0),
            0u);

  auto inputs = ok("get_inputs");
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), "Tone"), inputs.end());
  EXPECT_EQ(ok("set_input_mute", {{"inputName", "Tone"}, {"muted", true}}), true);
  EXPECT_EQ(ok("get_input_mute", {{"inputName", "Tone"}}), true);
  // Unlike set_input_mute, this does not answer with the mute state: it gives true although the
  // input is unmuted afterwards.
  EXPECT_EQ(ok("toggle_mute", {{"inputName", "Tone"}}), true);
  EXPECT_EQ(ok("get_input_mute", {{"inputName", "Tone"}}), false);
  EXPECT_EQ(ok("set_input_volume", {{"inputName", "Tone"}, {"volume", 30}}), 30);
  EXPECT_EQ(ok("get_input_volume", {{"inputName", "Tone"}})["volume"], 30);
  auto no_input = call("set_input_mute", {{"inputName", "Nope"}, {"muted", true}});
  EXPECT_FALSE(no_input.ok);

  // The looping tone gives real meter levels.
  json levels;
  // Levels arrive by event some time after connecting, so this waits up to 50 x 100 ms = 5 s.
  // contains comes first because operator[] would add a null for a missing name, and reading that
  // as a double throws.
  for (int i = 0; i < 50; ++i) {
    levels = ok("get_audio_levels");
    if (levels.contains("Tone") && levels["Tone"].get<double>() > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(levels.contains("Tone")) << levels.dump();
  EXPECT_GT(levels["Tone"].get<double>(), 0.0);
  EXPECT_LE(levels["Tone"].get<double>(), 1.0);

  EXPECT_EQ(ok("get_output_settings")["video_width"], 320);
  EXPECT_EQ(ok("get_scene_collections"), (json{"Test"}));
  EXPECT_FALSE(ok("get_outputs").empty());
  // The log has counted the requests made by the commands above, which are well over ten.
  EXPECT_GT(ok("get_obs_diagnostics")["total_requests"].get<int>(), 10);
}

TEST_F(RealObsCommands, RecordingAndReplayBuffer) {
  auto connected = connect(g_auth, g_auth.password);
  ASSERT_TRUE(connected.ok) << connected.value.dump();

  // OBS answers ToggleRecord with the state it is heading for, before the
  // output has started or stopped, so OBS's own status is watched until it
  // turns (a second toggle while the output still starts would be lost).
  const auto recording_reaches = [&](bool on) {
    // Polls for up to 10 s, then requires get_stream_status and get_obs_status to agree on the
    // state.
    for (int i = 0; i < 100 && ok("get_stream_status")["is_recording"] != on; ++i) std::this_thread::sleep_for(100ms);
    auto status = ok("get_stream_status");
    EXPECT_EQ(status["is_streaming"], false);
    return status["is_recording"] == on && ok("get_obs_status")["recording"] == on;
  };
  EXPECT_EQ(ok("toggle_recording"), true);
  EXPECT_TRUE(recording_reaches(true));
  // True again, although this toggle stops the recording: the answer is not the new recording
  // state.
  EXPECT_EQ(ok("toggle_recording"), true);
  EXPECT_TRUE(recording_reaches(false));

  EXPECT_EQ(ok("get_replay_buffer_status"), (json{{"active", false}}));
  EXPECT_EQ(ok("start_replay_buffer"), true);
  // The buffer does not have to be active when start returns, so it gets up to 3 s to become so.
  for (int i = 0; i < 30 && ok("get_replay_buffer_status")["active"] != true; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ok("get_replay_buffer_status"), (json{{"active", true}}));
  // A save needs frames in the buffer: OBS's own count of the output's frames says when it has them.
  std::string replay_output;
  // The output is found by part of its name; the name itself comes from OBS and is needed for the
  // frame count below.
  for (const auto& name : ok("get_outputs"))
    if (name.get<std::string>().find("Replay") != std::string::npos) replay_output = name;
  ASSERT_FALSE(replay_output.empty()) << ok("get_outputs").dump();
  // A failed request or a missing frame count is taken as "not yet" and tried again.
  EXPECT_TRUE(corvane::testing::eventually([&] {
    auto status = test::run_async(obs::obs_request("GetOutputStatus", json{{"outputName", replay_output}}));
    return status && (*status)["responseData"].value("outputTotalFrames", 0) > 0;
  }));
  auto saved = ok("save_replay_buffer");
  EXPECT_EQ(saved["success"], true);
  // OBS 29 run headless emits no ReplayBufferSaved and reports an empty last
  // replay, so the path may be null here; the file must exist all the same.
  if (saved["saved_path"].is_string()) {
    EXPECT_TRUE(std::filesystem::exists(saved["saved_path"].get<std::string>())) << saved.dump();
  }
  bool written = false;
  // The file can appear after the save has been answered, so the directory is searched for up to 5
  // s.
  for (int i = 0; i < 50 && !written; ++i) {
    for (const auto& f : std::filesystem::directory_iterator(g_auth.home + "/obs/recordings"))
      if (f.path().filename().string().rfind("Replay", 0) == 0) written = true;
    if (!written) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(written);
  EXPECT_EQ(ok("stop_replay_buffer"), true);
  // The second stop is refused only once the buffer is really inactive, so that is waited for
  // first.
  for (int i = 0; i < 30 && ok("get_replay_buffer_status")["active"] != false; ++i) std::this_thread::sleep_for(100ms);
  auto again = call("stop_replay_buffer");
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.value.get<std::string>().rfind("Failed to stop replay buffer: ", 0), 0u) << again.value.dump();
}

// The tracker on OBS's own display: XTest moves the pointer, OBS reports the crop.
TEST_F(RealObsCommands, MouseTrackingZoomsTheColourItem) {
  namespace m = mouse_tracker;
  // Holds the number of the X display that this OBS runs on: a content of 99 would give ":99".
  // DISPLAY is set from it before make_system_cursor is called, so the cursor is made with that
  // display in the environment.
  std::ifstream display_file(g_open.home + "/obs/display");
  std::string number;
  display_file >> number;
  ASSERT_FALSE(number.empty());
  const std::string display_name = ":" + number;
  ::setenv("DISPLAY", display_name.c_str(), 1);
  Display* x = XOpenDisplay(display_name.c_str());
  ASSERT_NE(x, nullptr);
  // XSync waits until the server has handled the motion, so the pointer is in place when this
  // returns.
  auto move_to = [&](int px, int py) {
    XTestFakeMotionEvent(x, DefaultScreen(x), px, py, CurrentTime);
    XSync(x, False);
  };
  // The tracker's state is reached through free functions and could hold something from earlier in
  // the process.
  m::reset_mouse_tracker_for_tests();
  m::set_cursor(fw::platform::make_system_cursor());
  ASSERT_TRUE(connect(g_open, nullptr).ok);
  const auto id = ok("get_scene_item_id", {{"sceneName", "Scene"}, {"sourceName", "Color"}}).get<std::int64_t>();
  m::MouseTrackerSettings settings;
  // Switched off before tracking starts, so that exact crop values can be expected.
  settings.smooth_follow = false;
  ASSERT_TRUE(m::save_mouse_tracker_settings(settings));
  // Asks OBS directly, not the tracker. A failed request gives null, whose crop fields match no
  // number, so crops_become simply tries again.
  auto transform = [&] {
    auto r = test::run_async(obs::obs_request("GetSceneItemTransform", json{{"sceneName", "Scene"}, {"sceneItemId", id}}));
    return r ? (*r)["responseData"]["sceneItemTransform"] : json();
  };
  // Waits up to 200 x 20 ms = 4 s for all four crops to match at once. On a timeout it returns the
  // current transform, so that the expectations can show it.
  auto crops_become = [&](int l, int t, int r, int b) {
    for (int i = 0; i < 200; ++i) {
      auto now = transform();
      if (now["cropLeft"] == l && now["cropTop"] == t && now["cropRight"] == r && now["cropBottom"] == b) return now;
      std::this_thread::sleep_for(20ms);
    }
    return transform();
  };

  // The expected crops leave 160 x 120 of the 320 x 240 given to the tracker. A view of that size
  // centred on (300, 200) would start at (220, 140), but the largest start that still fits is
  // (160, 120), which leaves nothing to crop on the right and bottom.
  move_to(300, 200);
  ASSERT_TRUE(test::run_async(m::start_mouse_tracking("Scene", id, 320, 240)));
  auto zoomed = crops_become(160, 120, 0, 0);
  EXPECT_EQ(zoomed["cropLeft"], 160) << zoomed.dump();
  EXPECT_EQ(zoomed["cropTop"], 120);
  EXPECT_EQ(zoomed["boundsType"], "OBS_BOUNDS_SCALE_INNER");
  // The opposite corner: left and top go to 0, and right and bottom take the full 160 and 120.
  move_to(0, 0);
  auto corner = crops_become(0, 0, 160, 120);
  EXPECT_EQ(corner["cropRight"], 160) << corner.dump();
  EXPECT_EQ(corner["cropBottom"], 120);

  // The transform is read once, without polling, so the stop task must have put the old values
  // back before it completes. The bounds type must return as well, and the file holding the
  // original must be gone.
  ASSERT_TRUE(test::run_async(m::stop_mouse_tracking()));
  auto restored = transform();
  EXPECT_EQ(restored["cropLeft"], 0) << restored.dump();
  EXPECT_EQ(restored["cropTop"], 0);
  EXPECT_EQ(restored["cropRight"], 0);
  EXPECT_EQ(restored["cropBottom"], 0);
  EXPECT_EQ(restored["boundsType"], "OBS_BOUNDS_NONE");
  EXPECT_FALSE(on_disk(home_file("mouse_tracker_original.json")));
  // The cursor was set through a free function and would otherwise stay in place after this test.
  m::set_cursor(nullptr);
  XCloseDisplay(x);
}

// An automation on the real OBS: the timed switch is undone by OBS's own
// scene changing back, and a refused replay save ends the run with its text.
TEST_F(RealObsCommands, AutomationTimedSwitchAndRefusedReplaySave) {
  auto connected = connect(g_open, nullptr);
  ASSERT_TRUE(connected.ok) << connected.value.dump();
  // Fixes the starting point: the timed switch must have "Scene" to go back to, and with the
  // replay buffer off OBS has a reason to refuse the save in step 2.
  ASSERT_EQ(ok("switch_scene", {{"sceneName", "Scene"}}), true);
  ASSERT_EQ(ok("get_replay_buffer_status")["active"], false);
  const json automation = {
      {"id", "real"},
      {"enabled", true},
      {"name", "Real"},
      {"steps",
       {{{"id", "1"}, {"action_type", "switch_scene"}, {"config", {{"scene_name", "Scene 2"}, {"duration_seconds", 2}}}},
        {{"id", "2"}, {"action_type", "save_replay_buffer"}, {"config", json::object()}}}}};
  // The save is waited for, because the run below finds the automation by its id.
  ASSERT_TRUE(automations::save_automation(records::read_value<automations::Automation>(automation).value()).wait());

  const auto started = std::chrono::steady_clock::now();
  auto run = test::run_async(automations::run_automation("real"));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().rfind("OBS error (", 0), 0u) << run.error();
  // The failed run does not undo the switch at once. The return is still to come after the run has
  // ended, so the scene is polled for up to 10 s.
  EXPECT_EQ(test::run_async(obs::obs_get_current_scene()).value_or(""), "Scene 2");
  std::string scene;
  for (int i = 0; i < 100 && scene != "Scene"; ++i) {
    std::this_thread::sleep_for(100ms);
    scene = test::run_async(obs::obs_get_current_scene()).value_or("");
  }
  EXPECT_EQ(scene, "Scene");
  // Allows 100 ms less than the configured 2 s. The clock was read before the run, so the time the
  // run took is included.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
