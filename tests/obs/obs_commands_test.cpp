/*
 * Checks the OBS commands end to end: a dispatcher built over the bindings takes named JSON calls,
 * and a scripted local server answers as OBS. A test sets the server's replies by request type,
 * makes a call, then compares the answer, the requests the server noted, the saved files or what
 * the callbacks were told. The connection, the callbacks and the time limits are reached through
 * free functions, so they outlive a fixture and have to be put back at the end of a test. Events
 * and answers share one ordered connection, so a later answer, or polling, shows that an event was
 * handled. The transform and volume arithmetic is tested directly, without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/background.hpp"
#include "commands/obs/obs_commands.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_meters.hpp"
#include "commands/obs/obs_operations.hpp"
#include "commands/obs/obs_stream_watch.hpp"
#include "dispatch/dispatcher.hpp"
#include "fakes/obs_server.hpp"
#include "invoke_helpers.hpp"
#include "run_async.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
void bind_obs(dispatch::Bindings&);
}

using namespace corvane;
using namespace std::chrono_literals;
using corvane::fakes::ObsReply;
using corvane::fakes::ObsServer;
using corvane::fakes::ObsServerOptions;
using nlohmann::json;

namespace {

ObsReply fail(std::int64_t code, std::optional<std::string> comment) { return ObsReply::fail(code, comment); }
// Called with no argument it gives a success that carries no data, which the get_scene_collections
// case uses to reach "No responseData in response".
ObsReply ok(json data = nullptr) { return ObsReply::ok(std::move(data)); }

// Gives each test a fresh home folder, app state and dispatcher. The OBS connection is not a
// member, so TearDown has to close it.
class ObsCommands : public corvane::testing::TempHome {
 protected:
  // The base goes first so that the temporary home is in place before anything else is built, and
  // the dispatcher goes after the bindings and states it is made from.
  void SetUp() override {
    TempHome::SetUp();
    bindings = std::make_shared<dispatch::Bindings>();
    commands::bind_obs(*bindings);
    states = std::make_shared<fw::StateRegistry>();
    app = AppState::create();
    states->manage<AppState>(app);
    dispatcher.emplace(corvane::testing::make_dispatcher(bindings, states));
    // The log is shared by the whole process. Without this, the zero totals expected of
    // get_obs_diagnostics would depend on which tests ran before.
    obs::obs_clear_request_log();
  }
  void TearDown() override {
    // Closed while the temporary home still stands, and so that the next test starts unconnected.
    test::run_async(obs::obs_close_connection());
    obs::set_obs_request_timeout(5000ms);
    TempHome::TearDown();
  }
  corvane::testing::Reply call(const std::string& name, json args = json::object()) {
    return corvane::testing::call(*dispatcher, name, std::move(args));
  }
  // A rejection is recorded as a failure but does not stop the test; the caller then goes on with
  // the rejection's value.
  json ok_value(const std::string& name, json args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  // The mirror of ok_value. A string comes back without JSON quotes, so tests can compare the
  // plain text, and any other value is dumped so that a mismatch is readable.
  std::string error(const std::string& name, json args = json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  // The asserts leave only this helper, so after a failed connect the calling test still runs on.
  // With the default null password, a connect relies on what was saved for that address.
  void connect(ObsServer& server, json password = nullptr) {
    auto r = call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", server.port()}, {"password", password}}}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_EQ(r.value, true);
  }
  // The requests sent after the connect's own status reads.
  std::vector<json> sent_after_connect(const ObsServer& server) {
    // Copied into a local so that both iterators below belong to one vector. The min keeps the
    // range valid when fewer than two requests arrived: 5 requests give the last 3, and 1 gives
    // none. Only the first two are dropped, so this suits a test that connects once to its server.
    auto all = server.requests();
    return {all.begin() + std::min<std::size_t>(2, all.size()), all.end()};
  }

  std::shared_ptr<dispatch::Bindings> bindings;
  std::shared_ptr<fw::StateRegistry> states;
  // Also kept here for the tests that call an operation directly, such as obs_start_stream,
  // instead of going through a command.
  std::shared_ptr<AppState> app;
  // Optional because it can only be built in SetUp, once the bindings and states exist.
  std::optional<dispatch::Dispatcher> dispatcher;
};

}  // namespace

// Follows the saved config through a connect's whole life: absent after failed attempts, written
// by a successful one, used by a connect without a password, and removed by a disconnect.
TEST_F(ObsCommands, ConnectRecordsStateAndSavesOnlyAfterSuccess) {
  // With nothing connected or saved, the status still answers in full, with the default address
  // and all flags false.
  EXPECT_EQ(ok_value("get_obs_status"),
            (json{{"connected", false}, {"host", "localhost"}, {"port", 4455}, {"streaming", false}, {"recording", false}}));
  ObsServer server({.password = "hunter2"});
  // A connect reads the stream status itself, which is why "streaming" is already true in the
  // status checked below without any further command.
  server.reply("GetStreamStatus", ok({{"outputActive", true}}));

  auto wrong = call("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", server.port()}, {"password", "nope"}}}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_FALSE(on_disk(home_file("obs_config.json")));
  // The failed attempt above must not have left its password behind. If it had, this call would
  // have had one to offer and would fail with another text.
  EXPECT_EQ(error("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", server.port()}}}}),
            "OBS requires authentication but no password provided");

  connect(server, "hunter2");
  EXPECT_EQ(ok_value("get_obs_status"), (json{{"connected", true},
                                               {"host", "127.0.0.1"},
                                               {"port", server.port()},
                                               {"streaming", true},
                                               {"recording", false}}));
  ASSERT_TRUE(on_disk(home_file("obs_config.json")));
  EXPECT_EQ(slurp(home_file("obs_config.json")).find("hunter2"), std::string::npos);  // stored protected
  EXPECT_EQ(slurp(app_data_file("settings.json")).find("hunter2"), std::string::npos);
  // The page never holds the saved password: a connect without one uses it.
  connect(server);
  EXPECT_EQ(ok_value("get_obs_status")["connected"], true);

  // A disconnect also forgets the saved config, so the file must be gone afterwards.
  EXPECT_EQ(ok_value("disconnect_obs"), true);
  EXPECT_FALSE(on_disk(home_file("obs_config.json")));
  // The server notices the close on its own time, so this waits for it instead of reading the
  // count once.
  EXPECT_TRUE(server.wait_for_open_connections(0));
  auto status = ok_value("get_obs_status");
  EXPECT_EQ(status["connected"], false);
  // Only the flags are cleared by a disconnect; the last address stays in the status.
  EXPECT_EQ(status["port"], server.port());
  EXPECT_EQ(status["streaming"], false);
}

// A saved password is tied to host and port together: both servers here share the host and differ
// only in the port.
TEST_F(ObsCommands, SavedPasswordAnswersOnlyTheAddressItWasSavedFor) {
  ObsServer real({.password = "hunter2"});
  connect(real, "hunter2");

  // A second server asking for authentication, as a rogue or mistyped address would.
  ObsServer other({.password = "hunter2", .salt = "c2FsdA==", .challenge = "Y2hhbGxlbmdl"});
  // This server would accept the saved password, so the refusal can only mean that it was not
  // offered.
  EXPECT_EQ(error("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", other.port()}}}}),
            "OBS requires authentication but no password provided");
  // One connection and no more: the client gives up at once and does not try again.
  EXPECT_EQ(other.connections_accepted(), 1);
  // Checks what was sent, not only the error text: no identify message may carry an authentication
  // field.
  for (const auto& identify : other.identifies()) EXPECT_FALSE(identify.contains("authentication")) << identify.dump();
  EXPECT_EQ(json::parse(slurp(home_file("obs_config.json")))["port"], real.port());  // not saved for the other

  // The saved address still gets it.
  EXPECT_EQ(ok_value("connect_obs", {{"config", {{"host", "127.0.0.1"}, {"port", real.port()}}}}), true);
}

// Arguments are decoded before the connection is looked at, so these calls fail with decoding
// errors although nothing is connected.
TEST_F(ObsCommands, ConfigDecoding) {
  // A port out of range is the window's refusal, before any attempt.
  EXPECT_EQ(error("connect_obs", {{"config", {{"host", "h"}, {"port", 70000}}}}), "Enter a whole number from 1 to 65535");
  // The config may come as an object or as an array in field order. The array form needs all three
  // elements, so leaving out the password is an error, and null has to stand in for it.
  EXPECT_NE(error("connect_obs", {{"config", json::array({"h", 1})}}).find("struct OBSConnectionConfig with 3 elements"),
            std::string::npos);
  // Both forms decode and reach the connection attempt.
  EXPECT_NE(error("connect_obs", {{"config", json::array({"127.0.0.1", 1, nullptr})}}).find("Couldn't reach OBS"),
            std::string::npos);
  // The volume tops out at 255, so 256 fails in decoding, and the message names the argument.
  EXPECT_NE(error("set_input_volume", {{"inputName", "Mic"}, {"volume", 256}}).find("volume"), std::string::npos);
  // For missing arguments the message names one, here positionX, the first of the four left out.
  EXPECT_NE(error("set_scene_item_transform", {{"sceneName", "S"}, {"sceneItemId", 1}}).find("positionX"),
            std::string::npos);
}

TEST_F(ObsCommands, CommandsRefuseWhileNotConnected) {
  // Every command of the module needs the connection but these, which answer without one.
  const std::set<std::string> answer_unconnected = {"connect_obs", "disconnect_obs", "get_audio_levels",
                                                    "get_obs_diagnostics", "get_obs_status"};
  std::vector<std::pair<std::string, json>> cases;
  // The list comes from the bindings themselves, so a newly bound command is covered without
  // touching this test. One that may answer unconnected has to be added to the set above.
  for (const auto& info : bindings->surface()) {
    if (answer_unconnected.contains(info.name)) continue;
    json args = json::object();
    for (const auto& p : info.params) {
      // Optional arguments are left out, so the commands must get as far as the connection check
      // with the required ones alone.
      if (p.key.empty() || p.type.starts_with("optional ")) continue;
      // Each sample only has to decode. A missing or mistyped argument would be rejected first and
      // hide the text expected below, so a type with no sample fails the test by name.
      if (p.type == "text") args[p.key] = "A";
      else if (p.type == "bool") args[p.key] = true;
      else if (p.type.ends_with("integer") || p.type.ends_with("float")) args[p.key] = 1;
      else ADD_FAILURE() << info.name << ": no sample value for " << p.type;
    }
    cases.emplace_back(info.name, std::move(args));
  }
  // Without this, an empty surface would let the loop below pass with nothing checked.
  ASSERT_FALSE(cases.empty());
  for (const auto& [name, args] : cases) EXPECT_EQ(error(name, args), "OBS is not connected") << name;
  EXPECT_EQ(ok_value("get_audio_levels"), json::object());
  EXPECT_EQ(ok_value("get_obs_diagnostics"),
            (json{{"avg_request_ms", 0.0}, {"recent_activity", json::array()}, {"slow_requests", 0}, {"total_requests", 0}}));
  // Disconnecting with no connection is a success, not an error.
  EXPECT_EQ(ok_value("disconnect_obs"), true);
}

// One row for each outcome of a command: the reply OBS gives, then either the value answered or
// the exact rejection text. Some commands pass OBS's error on as it is, others put "Failed to ..."
// in front of it.
TEST_F(ObsCommands, RepliesAndErrorTexts) {
  ObsServer server;
  connect(server);
  struct Case {
    std::string command;
    json args;
    std::string request_type;
    ObsReply reply;
    json expected;           // the answer, when ok
    // Left empty for a success. The loop below takes an empty text as the sign that the call must
    // be accepted.
    std::string error = {};  // the rejection otherwise
  };
  // Scenes come out in reverse order, with their place in OBS's list as a text id: A is first and
  // gets "0". The third has no name, so it is listed as "Unknown" with id "2" and not dropped.
  const json scenes = {{"currentProgramSceneName", "B"},
                       {"scenes", {{{"sceneName", "A"}}, {{"sceneName", "B"}}, {{"sceneIndex", 2}}}}};
  // Only "Blur" survives. An entry whose index is not whole (2.5), or that lacks the enabled flag,
  // is left out without failing the call.
  const json filters = {{"filters",
                         {{{"filterName", "Blur"}, {"filterKind", "blur"}, {"filterIndex", 0}, {"filterEnabled", true}},
                          {{"filterName", "Bad"}, {"filterKind", "x"}, {"filterIndex", 2.5}, {"filterEnabled", true}},
                          {{"filterName", "NoFlag"}, {"filterKind", "x"}, {"filterIndex", 1}}}}};
  // Volume reads turn decibels into percent: -12 dB is a factor of 0.251, so 25. set_input_volume
  // answers the percent asked for, while a request for 30 dB is limited to 26. In the video
  // settings a negative or fractional size falls back to a default, so -5 and 1280.5 both give
  // 1920, while the valid fields are kept. A reply without any status, as for start_replay_buffer,
  // counts as a success.
  const std::vector<Case> cases = {
      {"get_scenes", {}, "GetSceneList", ok(scenes),
       json::array({{{"id", "2"}, {"name", "Unknown"}, {"is_active", false}},
                    {{"id", "1"}, {"name", "B"}, {"is_active", true}},
                    {{"id", "0"}, {"name", "A"}, {"is_active", false}}})},
      {"get_scenes", {}, "GetSceneList", fail(500, "busy"), nullptr, "OBS error (500): busy"},
      {"switch_scene", {{"sceneName", "X"}}, "SetCurrentProgramScene", fail(600, "No source was found"), nullptr,
       "OBS error (600): No source was found"},
      {"switch_scene", {{"sceneName", "X"}}, "SetCurrentProgramScene", fail(600, std::nullopt), nullptr,
       "OBS error (600): Unknown error"},
      {"get_scene_items", {{"sceneName", "S"}}, "GetSceneItemList",
       ok({{"sceneItems", {{{"sourceName", "Cam"}}, {{"sourceName", 3}}, {{"sourceName", "Mic"}}}}}), {"Cam", "Mic"}},
      {"get_scene_items", {{"sceneName", "S"}}, "GetSceneItemList", fail(600, "No source was found"), nullptr,
       "OBS error (600): No source was found"},
      {"get_scene_item_id", {{"sceneName", "S"}, {"sourceName", "Cam"}}, "GetSceneItemId", ok({{"sceneItemId", 7}}), 7},
      {"get_scene_item_id", {{"sceneName", "S"}, {"sourceName", "Cam"}}, "GetSceneItemId", ok({{"sceneItemId", 7.5}}),
       nullptr, "No sceneItemId in response"},
      {"get_scene_item_id", {{"sceneName", "S"}, {"sourceName", "Cam"}}, "GetSceneItemId",
       fail(600, "No scene items were found in scene `S` with the name `Cam`."), nullptr,
       "OBS error (600): No scene items were found in scene `S` with the name `Cam`."},
      {"get_scene_item_transform", {{"sceneName", "S"}, {"sceneItemId", -1}}, "GetSceneItemTransform",
       ok({{"sceneItemTransform", {{"positionX", 1.5}}}}), {{"positionX", 1.5}}},
      {"get_scene_item_transform", {{"sceneName", "S"}, {"sceneItemId", 1}}, "GetSceneItemTransform",
       fail(600, "gone"), nullptr, "OBS error (600): gone"},
      {"set_scene_item_transform",
       {{"sceneName", "S"}, {"sceneItemId", 1}, {"positionX", 1}, {"positionY", 2}, {"scaleX", 1}, {"scaleY", 1}},
       "SetSceneItemTransform", fail(601, "bad"), nullptr, "OBS error (601): bad"},
      {"get_source_filters", {{"sourceName", "Cam"}}, "GetSourceFilterList", ok(filters),
       json::array({{{"filter_name", "Blur"}, {"filter_kind", "blur"}, {"filter_index", 0}, {"filter_enabled", true}}})},
      {"get_source_filters", {{"sourceName", "Cam"}}, "GetSourceFilterList", fail(600, "No source"), nullptr,
       "Failed to get source filters: OBS error (600): No source"},
      {"set_source_filter_enabled", {{"sourceName", "Cam"}, {"filterName", "Blur"}, {"enabled", false}},
       "SetSourceFilterEnabled", ok(), false},
      {"set_source_filter_enabled", {{"sourceName", "Cam"}, {"filterName", "Blur"}, {"enabled", false}},
       "SetSourceFilterEnabled", fail(600, std::nullopt), nullptr,
       "Failed to set filter enabled: OBS error (600): Unknown error"},
      {"get_source_screenshot", {{"sourceName", "Cam"}}, "GetSourceScreenshot",
       ok({{"imageData", "data:image/png;base64,AAA="}}), "data:image/png;base64,AAA="},
      {"get_source_screenshot", {{"sourceName", "Cam"}}, "GetSourceScreenshot", ok({{"other", 1}}), nullptr,
       "No imageData in response"},
      {"get_inputs", {}, "GetInputList", ok({{"inputs", {{{"inputName", "Mic"}}, {{"x", 1}}}}}), {"Mic"}},
      {"get_input_volume", {{"inputName", "Mic"}}, "GetInputVolume", ok({{"inputVolumeDb", -12}}),
       {{"volume", 25}, {"volume_db", -12.0}}},
      {"get_input_volume", {{"inputName", "Mic"}}, "GetInputVolume", ok({{"inputVolumeDb", -10.457574905606752}}),
       {{"volume", 30}, {"volume_db", -10.457574905606752}}},
      {"get_input_volume", {{"inputName", "Mic"}}, "GetInputVolume", fail(608, "The specified input does not support audio."),
       nullptr, "OBS error (608): The specified input does not support audio."},
      {"get_input_volume", {{"inputName", "Mic"}}, "GetInputVolume", ok({{"inputVolumeMul", 1}}), nullptr,
       "Invalid volume response"},
      {"get_input_mute", {{"inputName", "Mic"}}, "GetInputMute", fail(600, "No source was found"), nullptr,
       "OBS error (600): No source was found"},
      {"set_input_volume", {{"inputName", "Mic"}, {"volume", 150}}, "SetInputVolume", ok(), 150},
      {"set_input_volume", {{"inputName", "Mic"}, {"volume", 50}}, "SetInputVolume", fail(600, "No input"), nullptr,
       "OBS error (600): No input"},
      {"set_input_volume_db", {{"inputName", "Mic"}, {"volumeDb", 30}}, "SetInputVolume", ok(), 26.0},
      {"get_input_mute", {{"inputName", "Mic"}}, "GetInputMute", ok({{"inputMuted", true}}), true},
      {"set_input_mute", {{"inputName", "Mic"}, {"muted", true}}, "SetInputMute", fail(600, "No input"), nullptr,
       "OBS error (600): No input"},
      {"toggle_mute", {{"inputName", "Mic"}}, "ToggleInputMute", fail(600, "No input"), nullptr,
       "OBS error (600): No input"},
      {"toggle_mute", {{"inputName", "Mic"}}, "ToggleInputMute", ok({{"inputMuted", true}}), true},
      {"toggle_stream", {}, "ToggleStream", fail(500, "Streaming output failed"), nullptr,
       "OBS error (500): Streaming output failed"},
      {"get_outputs", {}, "GetOutputList", ok({{"outputs", {{{"outputName", "rec"}}, {{"outputName", 5}}}}}), {"rec"}},
      {"get_outputs", {}, "GetOutputList", ok({{"outputs", json::object()}}), nullptr, "No outputs in response"},
      {"start_replay_buffer", {}, "StartReplayBuffer", ObsReply{.with_status = false}, true},
      {"stop_replay_buffer", {}, "StopReplayBuffer", fail(604, std::nullopt), nullptr,
       "Failed to stop replay buffer: OBS error (604): Unknown error"},
      {"get_replay_buffer_status", {}, "GetReplayBufferStatus", fail(604, "off"), nullptr, "OBS error (604): off"},
      {"toggle_replay_buffer", {}, "ToggleReplayBuffer", ok({{"outputActive", true}}), true},
      {"toggle_replay_buffer", {}, "ToggleReplayBuffer", fail(604, "Replay buffer is not available"), nullptr,
       "Failed to toggle replay buffer: OBS error (604): Replay buffer is not available"},
      {"get_output_settings", {}, "GetVideoSettings",
       ok({{"outputWidth", -5}, {"outputHeight", 720}, {"fpsNumerator", 30000}, {"fpsDenominator", 1001},
           {"baseWidth", 1280.5}, {"baseHeight", 720}}),
       {{"video_width", 1920}, {"video_height", 720}, {"fps_numerator", 30000}, {"fps_denominator", 1001},
        {"base_width", 1920}, {"base_height", 720}}},
      {"get_output_settings", {}, "GetVideoSettings", fail(600, "no"), nullptr, "OBS error (600): no"},
      {"get_scene_collections", {}, "GetSceneCollectionList", ok({{"sceneCollections", {"A", 1, "B"}}}), {"A", "B"}},
      {"get_scene_collections", {}, "GetSceneCollectionList", ok(), nullptr, "No responseData in response"},
  };
  for (const auto& c : cases) {
    // Set anew for each row, since neighbouring rows give the same request type different replies.
    server.reply(c.request_type, c.reply);
    // Marks where this row's requests begin. The command's first request is then at this index,
    // even if it sends more after it.
    auto before = server.requests().size();
    // Rows written with empty braces hold a JSON null, which is replaced by an empty object
    // because the call takes named arguments.
    auto r = call(c.command, c.args.is_null() ? json::object() : c.args);
    EXPECT_EQ(r.ok, c.error.empty()) << c.command << " " << r.value.dump();
    // One comparison serves both outcomes, as a rejection's value is its text.
    EXPECT_EQ(r.value, c.error.empty() ? c.expected : json(c.error)) << c.command;
    auto sent = server.requests();
    // Has to stop the test, because the next line indexes the entry that would be missing.
    ASSERT_GT(sent.size(), before) << c.command;
    EXPECT_EQ(sent[before]["requestType"], c.request_type) << c.command;
  }
}

TEST_F(ObsCommands, StreamStatusFillsTheStateFlags) {
  ObsServer server;
  connect(server);
  server.reply("GetStreamStatus", ok({{"outputActive", true},
                                      {"outputTimecode", "00:00:01.000"},
                                      {"outputBytes", 100},
                                      {"outputDuration", 3},
                                      {"outputTotalFrames", 10},
                                      {"outputSkippedFrames", 1},
                                      {"outputReconnecting", false}}));
  // A refused record status must not fail the whole answer: it reads as not recording, with a null
  // timecode.
  server.reply("GetRecordStatus", fail(600, "no"));
  // The rate is worked out from bytes and milliseconds: 100 bytes are 800 bits, over 3 ms that is
  // 266.67 kbit/s, cut down to 266.
  EXPECT_EQ(ok_value("get_stream_status"), (json{{"is_streaming", true},
                                                  {"is_recording", false},
                                                  {"stream_timecode", "00:00:01.000"},
                                                  {"record_timecode", nullptr},
                                                  {"stream_bytes", 100},
                                                  {"stream_kbits_per_sec", 266},
                                                  {"stream_total_frames", 10},
                                                  {"stream_dropped_frames", 1},
                                                  {"output_active", true},
                                                  {"output_reconnecting", false}}));
  // Reading the status also updates the app's flags, which get_obs_status answers from.
  EXPECT_EQ(ok_value("get_obs_status")["streaming"], true);
  server.reply("ToggleRecord", ok({{"outputActive", true}}));
  EXPECT_EQ(ok_value("toggle_recording"), true);
  EXPECT_EQ(ok_value("get_obs_status")["recording"], true);
  server.reply("ToggleStream", ok({{"outputActive", false}}));
  // True means that the toggle went through, not that the stream is on: OBS answered inactive
  // here, and the flag read next is false.
  EXPECT_EQ(ok_value("toggle_stream"), true);
  EXPECT_EQ(ok_value("get_obs_status")["streaming"], false);

  // Started in OBS itself: the output event sets the flag.
  server.send_event({{"eventType", "StreamStateChanged"}, {"eventIntent", 64}, {"eventData", {{"outputActive", true}}}});
  // No call waits for the event, so the flag is polled until the reader has handled it.
  EXPECT_TRUE(corvane::testing::eventually([&] { return ok_value("get_obs_status")["streaming"] == true; }));
}

// A start OBS accepts and then ends on its own is told once, for the stream,
// the recording and the replay buffer alike; a stop asked for (here, in OBS's
// window, or after the output was out for a while) is not.
TEST_F(ObsCommands, StartThatOBSEndsOnItsOwnIsTold) {
  ObsServer server;
  connect(server);
  server.reply("GetStreamStatus", ok({{"outputActive", false}}));
  // Guards the list below, which the callback may fill from another thread while the test reads
  // it.
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> told;
  // The callback refers to locals of this test, so it has to be taken off before they go, as the
  // last line does.
  obs::set_output_start_failed([&](const std::string& output, const std::string& message) {
    std::lock_guard lock(m);
    told.emplace_back(output, message);
  });
  // What sets the three outputs apart, so that one set of cases runs for all of them: the name
  // told, the command, OBS's toggle request, its event, its status request and the expected
  // message.
  struct Output {
    const char* name;
    const char* toggle_command;
    const char* toggle;
    const char* event;
    const char* status;
    const char* message;
  };
  const Output outputs[] = {
      {"stream", "toggle_stream", "ToggleStream", "StreamStateChanged", "GetStreamStatus", obs::kStreamStartFailed},
      {"record", "toggle_recording", "ToggleRecord", "RecordStateChanged", "GetRecordStatus", obs::kRecordStartFailed},
      {"replay_buffer", "toggle_replay_buffer", "ToggleReplayBuffer", "ReplayBufferStateChanged",
       "GetReplayBufferStatus", obs::kReplayBufferStartFailed},
  };
  // A start with no event after it is asked about only where a case says so.
  obs::set_output_start_check(std::chrono::hours(1));
  // Counts the status requests of one type so far. Only the difference between two counts means
  // something, as other calls ask for the status too.
  const auto asked = [&](const char* type) {
    const auto types = server.request_types();
    return std::count(types.begin(), types.end(), std::string(type));
  };
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.name);
    // Plays one OBS state event for the current output. Only STARTED is marked active, so STARTING
    // and STOPPING look inactive and have to be told apart by outputState.
    auto state = [&](const char* s) {
      server.send_event({{"eventType", o.event},
                         {"eventIntent", 64},
                         {"eventData", {{"outputActive", std::string(s) == "STARTED"}, {"outputState", std::string("OBS_WEBSOCKET_OUTPUT_") + s}}}});
    };
    // Sets OBS's answer first, since the answer tells the command whether the toggle started or
    // stopped the output.
    auto toggle = [&](bool on) {
      server.reply(o.toggle, ok({{"outputActive", on}}));
      EXPECT_TRUE(call(o.toggle_command).ok);
    };
    struct Case {
      const char* what;
      std::function<void()> steps;
      std::size_t told;
    };
    // The rule in these rows: a failure is told when a start was asked for here and the output
    // stopped with no stop asked for. A STOPPING event, or a toggle off, marks the end as wanted.
    // Rows without events rely on the status check that follows a start.
    std::vector<Case> cases = {
        {"toggled on, stopped while starting", [&] { toggle(true); state("STARTING"); state("STOPPED"); }, 1},
        {"toggled on, out for a moment", [&] { toggle(true); state("STARTED"); state("STOPPED"); }, 1},
        {"stopped here", [&] { toggle(true); state("STARTED"); toggle(false); state("STOPPING"); state("STOPPED"); }, 0},
        {"stopped in OBS's window", [&] { toggle(true); state("STARTING"); state("STOPPING"); state("STOPPED"); }, 0},
        {"no start asked here", [&] { state("STARTING"); state("STOPPED"); }, 0},
        // OBS refuses a recording path that does not exist with no event at all.
        {"accepted, and nothing followed", [&] {
           // Has to be set before the toggle, so that this start is checked without delay.
           obs::set_output_start_check(0ms);
           server.reply(o.status, ok({{"outputActive", false}}));
           toggle(true);
           // Waits for the report before the long delay is put back, so the check has done its
           // work by then.
           EXPECT_TRUE(corvane::testing::eventually([&] {
             std::lock_guard lock(m);
             return !told.empty();
           }));
           obs::set_output_start_check(std::chrono::hours(1));
         }, 1},
        {"accepted, nothing followed, and it runs", [&] {
           obs::set_output_start_check(0ms);
           server.reply(o.status, ok({{"outputActive", true}}));
           // Taken before the toggle, because earlier cases and the connect have already asked for
           // a status.
           const auto before = asked(o.status);
           toggle(true);
           EXPECT_TRUE(corvane::testing::eventually([&] { return asked(o.status) > before; }));
           obs::set_output_start_check(std::chrono::hours(1));
           // Stopped before the status's reply is changed: the fake picks the
           // reply after it notes the request, so the check may still get it.
           toggle(false);
           server.reply(o.status, ok({{"outputActive", false}}));
         }, 0},
        {"toggle refused", [&] {
           // A refused toggle starts nothing, so the STOPPED after it must not be taken for a
           // failed start.
           server.reply(o.toggle, fail(500, "OutputRunning"));
           EXPECT_FALSE(call(o.toggle_command).ok);
           state("STOPPED");
         }, 0},
    };
    // These two cases call obs_start_stream directly, which exists for the stream only, so they
    // are not added for the other outputs.
    if (std::string(o.name) == "stream") {
      cases.push_back({"started by voice, out for a moment", [&] {
                         EXPECT_TRUE(test::run_async(obs::obs_start_stream(*app)));
                         state("STARTED");
                         state("STOPPED");
                       }, 1});
      cases.push_back({"start refused", [&] {
                         server.reply("StartStream", fail(500, "OutputRunning"));
                         EXPECT_FALSE(test::run_async(obs::obs_start_stream(*app)));
                         state("STOPPED");
                       }, 0});
    }
    for (const auto& c : cases) {
      {
        // Locked in a scope of its own. The steps wait for the callback, which takes the same
        // mutex, so holding it through them would block both.
        std::lock_guard lock(m);
        told.clear();
      }
      c.steps();
      // OBS sends in order: once this answer is in, the events before it were read.
      ok_value("get_stream_status");
      std::lock_guard lock(m);
      // An exact count, so a failure told twice is caught as well as one not told.
      EXPECT_EQ(told.size(), c.told) << c.what;
      if (!told.empty()) {
        EXPECT_EQ(told[0].first, o.name) << c.what;
        EXPECT_EQ(told[0].second, o.message) << c.what;
      }
    }

    // Out for longer than the window: a dropped output, not a failed start.
    obs::set_stream_start_window(0ms);
    // The start window is zero here, so a stop after STARTED already counts as late. With the
    // usual window the same events are the "out for a moment" case, which is told.
    toggle(true);
    state("STARTED");
    ok_value("get_stream_status");  // a round trip: the window has passed
    state("STOPPED");
    ok_value("get_stream_status");
    // Put back inside the loop, as the cases of the next output need the normal window.
    obs::set_stream_start_window(10000ms);
    std::lock_guard lock(m);
    EXPECT_TRUE(told.empty());
    told.clear();
  }
  obs::set_output_start_check(3000ms);
  // Takes off the callback before the list and mutex it refers to go out of scope.
  obs::set_output_start_failed(nullptr);
}

// A start's check waits no longer than its connection: OBS lost, the
// connection closed or replaced here, or the exit, each ends it at once, so
// it neither asks another connection nor holds the connection thread.
TEST_F(ObsCommands, AStartCheckEndsWithItsConnection) {
  // Far longer than the test runs, so a check that ends can only have been ended by its
  // connection.
  obs::set_output_start_check(std::chrono::hours(1));
  // The ways a connection can end. The exit stands last and the reset comes after the loop, so no
  // round connects between the two.
  const std::vector<std::pair<const char*, std::function<void(ObsServer&)>>> ends = {
      {"OBS lost", [](ObsServer& server) { server.close_clients(); }},
      {"closed here", [&](ObsServer&) { EXPECT_TRUE(call("disconnect_obs").ok); }},
      {"replaced", [&](ObsServer& server) { connect(server); }},
      {"the exit", [](ObsServer&) { EXPECT_EQ(background::stop_all(5s), std::vector<std::string>{}); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    // A fresh server for each round, since the round before may have closed its clients or moved
    // the connection.
    ObsServer server;
    connect(server);
    server.reply("ToggleRecord", ok({{"outputActive", true}}));
    EXPECT_TRUE(call("toggle_recording").ok);
    // Proves that the toggle left a check waiting. Without it, the zero expected below could be
    // there from the start.
    EXPECT_EQ(obs::start_checks_waiting(), 1);
    end(server);
    // The check ends on its own thread's time, so the count is polled.
    EXPECT_TRUE(corvane::testing::eventually([] { return obs::start_checks_waiting() == 0; }));
  }
  background::reset();
  obs::set_output_start_check(3000ms);
}

// No command here starts or stops an output, so what is told can come from OBS's events alone.
// Only settled states count: STARTED is told as true and STOPPED as false.
TEST_F(ObsCommands, SettledOutputStatesAreToldWhicheverClientMovedThem) {
  ObsServer server;
  connect(server);
  std::mutex m;
  std::vector<std::pair<std::string, bool>> told;
  obs::set_output_state_changed([&](const std::string& output, bool active) {
    std::lock_guard lock(m);
    told.emplace_back(output, active);
  });
  auto event = [&](const char* type, const char* state) {
    server.send_event({{"eventType", type},
                       {"eventIntent", 64},
                       {"eventData", {{"outputActive", std::string(state) == "STARTED"}, {"outputState", std::string("OBS_WEBSOCKET_OUTPUT_") + state}}}});
  };
  // STARTING is a passing state and must not be told, like the STOPPING further down.
  event("ReplayBufferStateChanged", "STARTING");
  event("ReplayBufferStateChanged", "STARTED");
  event("RecordStateChanged", "STARTED");
  event("StreamStateChanged", "STOPPING");
  event("StreamStateChanged", "STOPPED");
  event("ReplayBufferStateChanged", "STOPPED");
  // A saved replay is no change of state, so it is not told even with a STARTED state inside.
  event("ReplayBufferSaved", "STARTED");
  // OBS sends in order: once this answer is in, the events before it were read.
  ok_value("get_stream_status");
  // Removed before the list is compared, so nothing can be added from here on, and before the
  // locals it refers to are gone.
  obs::set_output_state_changed(nullptr);
  std::lock_guard lock(m);
  // Four of the seven events remain, in the order in which OBS sent them.
  EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{
                      {"replay_buffer", true}, {"record", true}, {"stream", false}, {"replay_buffer", false}}));
}

TEST_F(ObsCommands, RequestShapes) {
  ObsServer server;
  connect(server);
  // Without image data in the reply the screenshot call would be rejected, and its ok_value would
  // fail.
  server.reply("GetSourceScreenshot", ok({{"imageData", "x"}}));
  ok_value("set_input_volume", {{"inputName", "Mic"}, {"volume", 0}});
  ok_value("set_input_volume", {{"inputName", "Mic"}, {"volume", 255}});
  ok_value("get_source_screenshot", {{"sourceName", "Cam"}});
  auto sent = sent_after_connect(server);
  // Stops here on a wrong count, as the lines below index all three requests.
  ASSERT_EQ(sent.size(), 3u);
  // Zero percent has no finite value in decibels, so -100 is sent in its place.
  EXPECT_EQ(sent[0]["requestData"], (json{{"inputName", "Mic"}, {"inputVolumeDb", -100.0}}));
  // The top of the range lies above full volume: 20 * log10(2.55) is about 8.13 dB.
  EXPECT_DOUBLE_EQ(sent[1]["requestData"]["inputVolumeDb"].get<double>(), 8.130803608679102);
  // Format and size were not given in the call; these are the defaults filled in for it.
  EXPECT_EQ(sent[2]["requestData"],
            (json{{"sourceName", "Cam"}, {"imageFormat", "png"}, {"imageWidth", 320}, {"imageHeight", 180}}));
}

// Checks which keys are sent, since a key left out leaves that setting in OBS as it was.
TEST(ObsTransform, ObjectSentForTheArguments) {
  using obs::TransformArgs;
  struct Case {
    TransformArgs args;
    json expected;
  };
  // The four keys sent in every case; each case adds its own to them.
  const json base = {{"positionX", 1.0}, {"positionY", 2.0}, {"scaleX", 1.5}, {"scaleY", 1.5}};
  auto with = [&](json extra) {
    json j = base;
    j.update(extra);
    return j;
  };
  TransformArgs plain{"S", 1, 1, 2, 1.5, 1.5};
  TransformArgs none = plain;
  // With this type a size that was not given is sent as 1 by 1.
  none.bounds_type = "OBS_BOUNDS_NONE";
  TransformArgs inner = plain;
  // The one case here that is sent with alignment 5. Its size is the one given, 1920 by 1080.
  inner.bounds_type = "OBS_BOUNDS_SCALE_INNER";
  inner.bounds_width = 1920;
  inner.bounds_height = 1080;
  TransformArgs other = plain;
  // For this type a missing size is left out, not filled in with 1 as for "OBS_BOUNDS_NONE".
  other.bounds_type = "OBS_BOUNDS_MAX_ONLY";
  TransformArgs cropped = plain;
  // A negative crop is passed on unchanged, and the crops that were not set are not sent.
  cropped.crop_left = -5;
  cropped.bounds_width = 10;  // ignored without a bounds type
  const std::vector<Case> cases = {
      {plain, base},  // the item's own alignment is kept
      {none, with({{"alignment", 0}, {"boundsType", "OBS_BOUNDS_NONE"}, {"boundsAlignment", 0}, {"boundsWidth", 1.0},
                   {"boundsHeight", 1.0}})},
      {inner, with({{"alignment", 5}, {"boundsType", "OBS_BOUNDS_SCALE_INNER"}, {"boundsAlignment", 0},
                    {"boundsWidth", 1920.0}, {"boundsHeight", 1080.0}})},
      {other, with({{"alignment", 0}, {"boundsType", "OBS_BOUNDS_MAX_ONLY"}, {"boundsAlignment", 0}})},
      {cropped, with({{"cropLeft", -5}})},
  };
  for (const auto& c : cases) EXPECT_EQ(obs::scene_item_transform(c.args), c.expected) << c.expected.dump();
}

// Percent is a share of the amplitude, so the decibels are 20 * log10(percent / 100): 50 gives
// about -6.02 and 150 about 3.52.
TEST(ObsVolume, PercentAndDecibels) {
  EXPECT_EQ(obs::percent_to_db(100), 0.0);
  // The floor that stands for silence, as the logarithm of zero has no finite value.
  EXPECT_EQ(obs::percent_to_db(0), -100.0);
  EXPECT_DOUBLE_EQ(obs::percent_to_db(50), -6.020599913279624);
  EXPECT_DOUBLE_EQ(obs::percent_to_db(150), 3.5218251811136247);
  // Reading back is limited to 0 to 100: 3 dB gives 100, and -100 or less gives 0. Whole and
  // fractional numbers are both taken, and the result is rounded: -6.03 dB is 49.9 percent, so 50.
  const std::vector<std::pair<json, int>> reads = {{3, 100},   {0.0, 100}, {-100, 0},   {-150.5, 0}, {-12, 25},
                                                   {-12.0, 25}, {-6.03, 50}, {-6.020599913279624, 50}};
  for (const auto& [db, percent] : reads) EXPECT_EQ(obs::db_to_percent(db), percent) << db;
  // Every percent in this range must survive the way there and back, or a value would shift each
  // time it was saved and read. It ends at 100 because louder levels all read as 100.
  for (int p = 1; p <= 100; ++p) EXPECT_EQ(obs::db_to_percent(obs::percent_to_db(p)), p);
}

// However OBS ends, the loss is told at once: its socket closed, or its
// ExitStarted (OBS closes the socket only seconds after it); a connection
// replaced or closed here is no loss.
TEST_F(ObsCommands, ServerCloseMarksDisconnectedAndTellsTheLoss) {
  // Atomic, as the callback may count on another thread while the test reads.
  std::atomic<int> lost{0};
  obs::set_obs_connection_lost([&] { ++lost; });
  const std::vector<std::pair<const char*, std::function<void(ObsServer&)>>> ends = {
      {"socket closed", [](ObsServer& server) { server.close_clients(); }},
      {"OBS closing", [](ObsServer& server) { server.send_event({{"eventType", "ExitStarted"}, {"eventIntent", 1}, {"eventData", json::object()}}); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    // Cleared for each round, so that the count of one belongs to this round's ending.
    lost = 0;
    ObsServer server;
    connect(server);
    end(server);
    EXPECT_TRUE(corvane::testing::eventually([&] { return lost.load() == 1; }));
    // Read without waiting: by the time the loss is told, the status must already say that the
    // connection is gone.
    EXPECT_EQ(ok_value("get_obs_status")["connected"], false);
    EXPECT_EQ(error("get_scenes"), "OBS is not connected");
  }
  lost = 0;
  ObsServer first, second;
  connect(first);
  // Connecting again replaces the first connection, which is one of the two closings that must not
  // count as a loss. The disconnect below is the other.
  connect(second);
  EXPECT_TRUE(call("disconnect_obs").ok);
  // Each connection's reader has ended once its server sees no client.
  EXPECT_TRUE(corvane::testing::eventually([&] { return first.open_connections() == 0 && second.open_connections() == 0; }));
  // Only checked after both servers have seen their client go, as a report that came late would
  // otherwise be missed.
  EXPECT_EQ(lost.load(), 0);
  // The callback refers to a local counter, so it must not outlast this test.
  obs::set_obs_connection_lost(nullptr);
}

// A timed change sends the filter's new state and later the opposite one. A newer change to the
// same filter takes the pending revert's place, so it cannot undo what was set last.
TEST_F(ObsCommands, TimedFilterRevertAndNewerChangeCancelsIt) {
  ObsServer server;
  connect(server);
  auto done = test::run_async(obs::obs_set_filter_enabled_timed("Cam", "Blur", false, 1));
  ASSERT_TRUE(done) << done.error();
  // Zero waiting means that the revert was sent or dropped, so the request list is complete from
  // here on.
  ASSERT_TRUE(corvane::testing::eventually([] { return obs::reverts_waiting() == 0; }));
  auto sent = sent_after_connect(server);
  ASSERT_EQ(sent.size(), 2u);
  // The change switched the filter off, so its revert switches it on.
  EXPECT_EQ(sent[1]["requestData"]["filterEnabled"], true);

  // A newer change in between: the older revert does nothing.
  ASSERT_TRUE(test::run_async(obs::obs_set_filter_enabled_timed("Cam", "Blur", false, 1)));
  // With no time given this change is lasting: it schedules no revert of its own and cancels the
  // one pending.
  ASSERT_TRUE(test::run_async(obs::obs_set_filter_enabled_timed("Cam", "Blur", false, std::nullopt)));
  ASSERT_TRUE(corvane::testing::eventually([] { return obs::reverts_waiting() == 0; }));
  // Two requests from the first part plus the two changes. A fifth would be the older revert, sent
  // after all.
  EXPECT_EQ(sent_after_connect(server).size(), 4u);

  // A refused change fails and schedules nothing.
  server.reply("SetSourceFilterEnabled", fail(600, "No filter"));
  auto refused = test::run_async(obs::obs_set_filter_enabled_timed("Cam", "Nope", true, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OBS error (600): No filter");
  ASSERT_TRUE(corvane::testing::eventually([] { return obs::reverts_waiting() == 0; }));
  // Only the refused request was added; there is no revert for a change that never took place.
  EXPECT_EQ(sent_after_connect(server).size(), 5u);
}

// The restart is a disable followed by an enable of the capture items in the scene that is live,
// whose name is asked for first.
TEST_F(ObsCommands, RestartDisplayCaptureUsesTheProgramScene) {
  ObsServer server;
  connect(server);
  server.reply("GetCurrentProgramScene", ok({{"currentProgramSceneName", "Live"}}));
  // Only the first item qualifies: the second is no display capture, and the third has no id to
  // address it by.
  server.reply("GetSceneItemList",
               ok({{"sceneItems", {{{"inputKind", "display_capture"}, {"sceneItemId", 3}, {"sourceName", "Screen"}},
                                   {{"inputKind", "browser_source"}, {"sceneItemId", 4}},
                                   {{"inputKind", "monitor_capture"}, {"sourceName", "NoId"}}}}}));
  EXPECT_EQ(ok_value("restart_display_capture"), true);
  auto sent = sent_after_connect(server);
  // The scene name, the item list, the disable and the enable. An attempt on either of the other
  // items would make it more.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1]["requestData"]["sceneName"], "Live");
  EXPECT_EQ(sent[2]["requestData"], (json{{"sceneItemEnabled", false}, {"sceneItemId", 3}, {"sceneName", "Live"}}));
  EXPECT_EQ(sent[3]["requestData"]["sceneItemEnabled"], true);

  // A refused disable still gets its re-enable, and the failure is reported.
  server.reply("SetSceneItemEnabled", fail(600, "locked"));
  // The failure reported is that of the disable, although the enable was sent as well.
  EXPECT_EQ(error("restart_display_capture"), "OBS error (600): locked");
  EXPECT_EQ(server.request_types().back(), "SetSceneItemEnabled");
  // Shows that the last request was the enable. Stopping after a failed disable could leave the
  // capture hidden.
  EXPECT_EQ(server.requests().back()["requestData"]["sceneItemEnabled"], true);

  // A window capture does not count as a display capture, so nothing is left to restart, and the
  // error names the scene that was searched.
  server.reply("GetSceneItemList", ok({{"sceneItems", {{{"inputKind", "window_capture"}, {"sceneItemId", 1}}}}}));
  EXPECT_EQ(error("restart_display_capture"), "No display capture sources found in scene 'Live'");
}

TEST_F(ObsCommands, SaveReplayBufferTakesThePathFromTheEvent) {
  ObsServer server;
  connect(server);
  // The event goes out before the reply, so the command has to be listening for it before it sends
  // the request, or the path would be lost.
  server.handler("SaveReplayBuffer", [&server](const json&) {
    server.send_event({{"eventType", "ReplayBufferSaved"}, {"eventIntent", 64}, {"eventData", {{"savedReplayPath", "/r/new.mkv"}}}});
    return ok();
  });
  EXPECT_EQ(ok_value("save_replay_buffer"), (json{{"success", true}, {"saved_path", "/r/new.mkv"}}));
  // No event: the newest replay OBS reports, when it names one.
  server.reply("SaveReplayBuffer", ok());
  // Answers the request that is made when no event brings a path. The event's path comes first
  // when there is one.
  server.reply("GetLastReplayBufferReplay", ok({{"savedReplayPath", "/r/last.mkv"}}));
  EXPECT_EQ(ok_value("save_replay_buffer")["saved_path"], "/r/last.mkv");
  // A refused save is an error straight away; it must not fall back to the path of an older
  // replay, which the reply set above still offers.
  server.reply("SaveReplayBuffer", fail(604, "Replay buffer is not active"));
  EXPECT_EQ(error("save_replay_buffer"), "Failed to save replay buffer: OBS error (604): Replay buffer is not active");
}
