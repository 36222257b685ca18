// The fixed voice actions through the dispatcher, against the fake OBS.
#include <gtest/gtest.h>

#include "commands/obs/obs_connection.hpp"
#include "dispatch/dispatcher.hpp"
#include "fakes/obs_server.hpp"
#include "invoke_helpers.hpp"
#include "run_async.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
// Drives voice action strings through a real dispatcher and checks both the reply and the requests
// that reach a fake OBS server. Setup puts the OBS and voice commands on one dispatcher over one
// app state. A test programs the server's answers, connects, then sends actions. The connection
// makes requests of its own, so connect() notes how many the server has seen and sent() starts
// from that mark. Teardown closes the connection before the fixture's server is destroyed.
void bind_obs(dispatch::Bindings&);
void bind_voice(dispatch::Bindings&);
}  // namespace corvane::commands

namespace corvane::voice {
namespace {

using fakes::ObsReply;
using fakes::ObsServer;
using nlohmann::json;

class VoiceActions : public corvane::testing::TempHome {
 protected:
  // The state is built with the fixture, before SetUp. The registry gets the same shared pointer
  // the fixture keeps, so obs_state() sees what the commands changed.
  void SetUp() override {
    TempHome::SetUp();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_obs(*b);
    commands::bind_voice(*b);
    auto states = std::make_shared<fw::StateRegistry>();
    states->manage<AppState>(app);
    dispatcher.emplace(corvane::testing::make_dispatcher(b, states));
  }
  // The connection is closed while the server and the temporary home still exist, since fixture
  // members are destroyed only after TearDown.
  void TearDown() override {
    test::run_async(obs::obs_close_connection());
    TempHome::TearDown();
  }
  corvane::testing::Reply act(const std::string& action) {
    return corvane::testing::call(*dispatcher, "execute_voice_action", {{"action", action}});
  }
  // An ASSERT in a helper leaves only the helper: after a failed connect the test body goes on,
  // with connect_requests still 0.
  void connect() {
    auto r = corvane::testing::call(*dispatcher, "connect_obs",
                                    {{"config", {{"host", "127.0.0.1"}, {"port", server.port()}, {"password", nullptr}}}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    connect_requests = server.requests().size();
  }
  // The requests the actions sent, as type and data.
  std::vector<json> sent() {
    auto all = server.requests();
    std::vector<json> out;
    // With two connection requests and one action sent, this visits index 2 alone. A request
    // without data gets a null second element, which is why StartStream is expected as a type and
    // null.
    for (auto i = connect_requests; i < all.size(); ++i)
      out.push_back({all[i]["requestType"], all[i].value("requestData", json(nullptr))});
    return out;
  }
  // Returns a copy taken now; actions run later do not show in it.
  ObsState obs_state() { return *app->obs_state.copy(); }

  ObsServer server;
  std::size_t connect_requests = 0;
  std::shared_ptr<AppState> app = AppState::create();
  std::optional<dispatch::Dispatcher> dispatcher;
};

// One action and its outcome. The answer holds the success value or the error text, depending on
// ok, and an empty request list means that OBS must hear nothing.
struct Case {
  std::string action;
  bool ok;
  json answer;
  std::vector<json> requests;  // what OBS was sent, in order
};

TEST_F(VoiceActions, ConnectedActionsReachObs) {
  server.reply("SetCurrentProgramScene", ObsReply::ok());
  connect();
  // A part that is present but empty differs from one that is absent: "hue:set_brightness:"
  // succeeds with an empty number, while "hue:set_brightness" is an error. Type names are
  // case-sensitive, and an unknown type is echoed with the whole action.
  const std::vector<Case> cases = {
      {"switch_scene:BRB", true, "Switched to BRB scene", {{"SetCurrentProgramScene", {{"sceneName", "BRB"}}}}},
      // Parts after the last one used are ignored.
      {"switch_scene:Scene: 2", true, "Switched to Scene scene", {{"SetCurrentProgramScene", {{"sceneName", "Scene"}}}}},
      {"obs:start_stream", true, "Started streaming", {{"StartStream", nullptr}}},
      {"obs:stop_stream", true, "Stopped streaming", {{"StopStream", nullptr}}},
      {"obs:mute_mic", true, "Microphone muted", {{"SetInputMute", {{"inputName", "Mic/Aux"}, {"inputMuted", true}}}}},
      {"obs:unmute_mic", true, "Microphone unmuted",
       {{"SetInputMute", {{"inputName", "Mic/Aux"}, {"inputMuted", false}}}}},
      {"hue:set_brightness:30", true, "Set lights to 30%", {}},
      {"hue:set_brightness:", true, "Set lights to %", {}},
      {"hue:set_brightness", false, "No brightness specified", {}},
      {"hue", false, "Unknown Hue action", {}},
      {"hue:blink", false, "Unknown Hue action", {}},
      {"switch_scene", false, "No scene specified", {}},
      {"obs", false, "Unknown OBS action", {}},
      {"obs:reboot", false, "Unknown OBS action", {}},
      {"OBS:start_stream", false, "Unknown action type: OBS:start_stream", {}},
      {"", false, "Unknown action type: ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The cases share one connection, so requests pile up. For the third case before is 2, and the
    // wait below is for connect_requests + 2 + 1.
    const auto before = sent().size();
    auto r = act(c.action);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.answer);
    if (!c.requests.empty()) { ASSERT_TRUE(server.wait_for_requests(connect_requests + before + c.requests.size())); }
    auto now = sent();
    // Comparing the whole tail catches extra requests as well as wrong or absent ones.
    EXPECT_EQ(std::vector<json>(now.begin() + before, now.end()), c.requests);
  }
  // The second case was the last successful switch; the later "switch_scene" without a name must
  // not clear it.
  EXPECT_EQ(obs_state().current_scene, "Scene");
}

TEST_F(VoiceActions, ObsRefusalsAreReported) {
  server.reply("SetCurrentProgramScene", ObsReply::fail(600, "No source was found by the name of ."));
  server.reply("StartStream", ObsReply::fail(500, "Output already active"));
  server.reply("SetInputMute", ObsReply::fail(600, "No input"));
  connect();
  // An empty scene name still goes to OBS, which refuses it; only an absent name is rejected
  // beforehand.
  EXPECT_EQ(act("switch_scene:").value, "Failed to switch scene: OBS error (600): No source was found by the name of .");
  EXPECT_EQ(act("obs:start_stream").value, "Failed to toggle stream: OBS error (500): Output already active");
  EXPECT_EQ(act("obs:mute_mic").value, "Failed to set microphone mute: OBS error (600): No input");
  // A refused start must not mark the stream as running.
  EXPECT_FALSE(obs_state().streaming);
}

// This test never calls connect(), so the server must end with no requests at all and the state
// must keep its initial values.
TEST_F(VoiceActions, NotConnectedRejectsAndLeavesTheStateAlone) {
  for (const char* action : {"switch_scene:BRB", "obs:start_stream", "obs:stop_stream", "obs:mute_mic"}) {
    SCOPED_TRACE(action);
    auto r = act(action);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.value.get<std::string>().ends_with(": OBS is not connected")) << r.value.dump();
  }
  EXPECT_EQ(act("switch_scene:BRB").value, "Failed to switch scene: OBS is not connected");
  EXPECT_EQ(act("obs:start_stream").value, "Failed to toggle stream: OBS is not connected");
  EXPECT_EQ(obs_state().current_scene, std::nullopt);
  EXPECT_FALSE(obs_state().streaming);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvane::voice
