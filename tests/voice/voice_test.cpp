// The wake-phrase commands through the dispatcher, on a fresh voice state.
#include <gtest/gtest.h>

#include "commands/voice/voice.hpp"
#include "dispatch/bindings.hpp"
#include "invoke_helpers.hpp"

namespace corvane::commands {
// Sends the wake-phrase commands through a dispatcher that has only the voice bindings, and reads
// their effect back through the status command. Each test gets a new fixture and so a new state,
// but the calls inside one test build on each other. The tables rely on this: a row's expectation
// can depend on the rows above it.
void bind_voice(dispatch::Bindings&);
}

namespace corvane::voice {
namespace {

using nlohmann::json;

class VoiceCommands : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the state already exists when it is
  // registered.
  VoiceCommands() {
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_voice(*b);
    auto states = std::make_shared<fw::StateRegistry>();
    states->manage<AppState>(state);
    dispatcher.emplace(testing::make_dispatcher(b, states));
  }
  testing::Reply call(const std::string& name, json args = json::object()) {
    return testing::call(*dispatcher, name, std::move(args));
  }
  // Read through the status command, so the check covers what a caller would see, not the raw
  // field.
  json last_command() { return call("get_voice_status").value["last_command"]; }

  std::shared_ptr<AppState> state = AppState::create();
  std::optional<dispatch::Dispatcher> dispatcher;
};

TEST_F(VoiceCommands, TranscriptsToActionsAndLastCommand) {
  struct Case {
    std::string transcript;
    json answer;
    json last_command;  // after this transcript ("keep": unchanged)
  };
  // A marker for rows that must leave the last command alone. Null would not do, because it is the
  // real value before any transcript.
  const json keep = "keep";
  // The phrase is found as plain text, so "they corvane" matches too, and what follows its first
  // occurrence is stored. Without the phrase nothing is stored; with nothing after it, an empty
  // string is. "unmute me" must not be taken for the "mute" it contains, and when two commands are
  // present, as in "switch to brb and go live", the scene switch wins.
  const Case cases[] = {
      {"Hey Corvane, Start Stream", "obs:start_stream", ", start stream"},
      {"please mute", nullptr, keep},
      {"go live hey corvane", nullptr, ""},
      {"hey corvane unmute me", "obs:unmute_mic", "unmute me"},
      {"hey corvane mute", "obs:mute_mic", "mute"},
      {"hey corvane switch to brb and go live", "switch_scene:BRB", "switch to brb and go live"},
      {"hey corvane hey corvane lights off", "hue:set_brightness:0", "hey corvane lights off"},
      {"they corvane lights on", "hue:set_brightness:100", "lights on"},
      {"hey corvane dim lights", "hue:set_brightness:30", "dim lights"},
      {"hey corvane go to main", "switch_scene:Main", "go to main"},
      {"hey corvane starting soon", "switch_scene:Starting", "starting soon"},
      {"hey corvane ending soon", "switch_scene:Ending", "ending soon"},
      {"hey corvane end stream", "obs:stop_stream", "end stream"},
      {"hey corvane make coffee", nullptr, "make coffee"},
      // White_Space beyond ASCII: NBSP, em space, ideographic space.
      {"hey corvane\xC2\xA0go live\xC2\xA0", "obs:start_stream", "go live"},
      {"hey corvane\xE2\x80\x83" "be right back\xE2\x80\x83", "switch_scene:BRB", "be right back"},
      {"hey corvane\xE3\x80\x80lights on\xE3\x80\x80", "hue:set_brightness:100", "lights on"},
      // An accented capital is lower-cased with the full mapping.
      {"HEY CORVANE \xC3\x89" "CRAN", nullptr, "\xC3\xA9" "cran"},
      // "İ" lower-cases to two code points; the phrase after it is still found.
      {"\xC4\xB0 hey corvane go live", "obs:start_stream", "go live"},
  };
  // A fresh state has no last command.
  json previous = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    auto r = call("process_voice_command", {{"transcript", c.transcript}});
    // A transcript that matches no action is still a success, with null as its value.
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.answer);
    // After the first row previous is ", start stream". The second row keeps it, so that text is
    // expected again, and the third replaces it with "".
    json want = c.last_command == keep ? previous : c.last_command;
    EXPECT_EQ(last_command(), want);
    previous = want;
  }
}

TEST_F(VoiceCommands, StatusBeforeAnyTranscript) {
  EXPECT_EQ(call("get_voice_status").value,
            json::parse(R"({"enabled":true,"listening":false,"wake_word":"Hey Corvane","last_command":null})"));
  // The wake word reported is the fixed text, whatever the state holds.
  (void)state->voice_state.with([](VoiceState& v) { v.wake_word = "Okay"; });
  // Only the reply is fixed: the state was just changed to "Okay" and the status must not show it.
  EXPECT_EQ(call("get_voice_status").value["wake_word"], "Hey Corvane");
}

TEST_F(VoiceCommands, SwitchesInSequence) {
  struct Step {
    std::string cmd;
    json args;
    bool ok;
    json value;
    bool enabled, listening;  // afterwards
  };
  // Listening can start only while voice is enabled, but stopping works at any time and answers
  // true even when already stopped. Switching voice on again does not resume listening.
  // set_voice_enabled answers the new setting, so false in the second step is a success value.
  const Step steps[] = {
      {"start_listening", json::object(), true, true, true, true},
      {"set_voice_enabled", {{"enabled", false}}, true, false, false, true},  // listening untouched
      {"start_listening", json::object(), false, "Voice recognition is not enabled", false, true},
      {"stop_listening", json::object(), true, true, false, false},
      {"start_listening", json::object(), false, "Voice recognition is not enabled", false, false},
      {"stop_listening", json::object(), true, true, false, false},
      {"set_voice_enabled", {{"enabled", true}}, true, true, true, false},
      {"start_listening", json::object(), true, true, true, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cmd + " " + s.args.dump());
    auto r = call(s.cmd, s.args);
    EXPECT_EQ(r.ok, s.ok);
    EXPECT_EQ(r.value, s.value);
    // Both switches are read after every step, failed ones included, to show that a refused start
    // changes nothing.
    auto status = call("get_voice_status").value;
    EXPECT_EQ(status["enabled"], s.enabled);
    EXPECT_EQ(status["listening"], s.listening);
  }
}

// The enabled switch guards start_listening, not the handling of a transcript that is passed in
// directly.
TEST_F(VoiceCommands, ProcessIgnoresTheSwitches) {
  call("set_voice_enabled", {{"enabled", false}});
  EXPECT_EQ(call("process_voice_command", {{"transcript", "hey corvane go live"}}).value, "obs:start_stream");
}

TEST_F(VoiceCommands, CommandListIsTheFixedFive) {
  auto r = call("get_voice_commands");
  ASSERT_TRUE(r.ok);
  // The size is asserted first so that index 4 below is known to exist.
  ASSERT_EQ(r.value.size(), 5u);
  EXPECT_EQ(r.value[0], json::parse(R"({"id":"1","trigger":"switch to brb","action":"Switch to BRB scene","enabled":true})"));
  EXPECT_EQ(r.value[4]["trigger"], "mute");
}

}  // namespace
}  // namespace corvane::voice
