// The commands of settings and persisted records, through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/database/database.hpp"
#include "commands/settings/app_settings.hpp"
#include "commands/settings/small_files.hpp"
#include "commands/settings/system.hpp"
#include "fw/platform/fake_autostart.hpp"
#include "fw/platform/fake_global_shortcuts.hpp"
#include "fw/platform/fake_opener.hpp"
#include "invoke_helpers.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
// Drives the settings and record commands by name through a dispatcher, in a temporary home and
// with fakes for autostart and the opener. The fixture binds two groups of commands, gives the
// dispatcher a state registry and keeps it for the test; a test then sends JSON arguments through
// call() and checks the reply, the fakes and the files left on disk. A reply holds its result or
// its error text in the same field, so ok tells which one was read. The hotkey tests also call the
// settings functions directly, where they supply the shortcut slot themselves.
void bind_settings(dispatch::Bindings&);
void bind_database(dispatch::Bindings&);
}  // namespace corvane::commands

namespace corvane::settings {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new fixture for each test, so the fakes and the dispatcher start fresh.
// Within one test the calls share the files, and several tests rely on what an earlier call wrote.
class Commands : public corvane::testing::TempHome {
 protected:
  // The base class runs first, so the temporary home is in place before the commands are bound and
  // the state is created. The fakes go in last, still ahead of the first call.
  void SetUp() override {
    TempHome::SetUp();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_settings(*b);
    commands::bind_database(*b);
    auto states = std::make_shared<fw::StateRegistry>();
    states->manage<AppState>(AppState::create());
    dispatcher.emplace(corvane::testing::make_dispatcher(b, states));
    set_autostart(autostart);
    set_opener(opener);
  }
  // Undoes SetUp in reverse: the fakes are taken out before the base class ends the temporary
  // home, so this test's fakes do not stay installed for the next one.
  void TearDown() override {
    set_autostart(nullptr);
    set_opener(nullptr);
    TempHome::TearDown();
  }
  // A call with no args sends an empty object, which is how the tests reach the missing-key
  // errors.
  corvane::testing::Reply call(const std::string& name, json args = json::object()) {
    return corvane::testing::call(*dispatcher, name, std::move(args));
  }
  // Writes the text as given, past the save command, so a test can plant a file that command would
  // never produce. The temporary stream closes at the end of the statement, so the text is on disk
  // before the next call reads it.
  void put_app_settings(const std::string& text) {
    fs::create_directories(data / "corvane");
    std::ofstream(app_data_file("app_settings.json")) << text;
  }

  // Optional because it can be built only in SetUp, once the bindings and the state registry
  // exist.
  std::optional<dispatch::Dispatcher> dispatcher;
  std::shared_ptr<fw::platform::FakeAutostart> autostart = std::make_shared<fw::platform::FakeAutostart>();
  std::shared_ptr<fw::platform::FakeOpener> opener = std::make_shared<fw::platform::FakeOpener>();
};

// With no file the command answers with the defaults and creates nothing; the first save is what
// writes the file.
TEST_F(Commands, AppSettingsRoundTripWithCamelCaseFile) {
  auto defaults = call("get_app_settings");
  ASSERT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.value, records::write_value(default_app_settings()));
  EXPECT_FALSE(fs::exists(app_data_file("app_settings.json")));

  // Keys match by exact case: DarkMode is passed over as unknown, so darkMode stays false. The
  // keys not sent are filled with their defaults, which is why three known keys sent become
  // thirteen in the file.
  json sent = {{"darkMode", false}, {"globalPttDuckVolume", 100}, {"customResolutionHeight", 720}, {"DarkMode", true}};
  auto saved = call("save_app_settings", {{"settings", sent}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, nullptr);
  EXPECT_EQ(slurp(app_data_file("app_settings.json")),
            "{\n  \"darkMode\": false,\n  \"reduceAnimations\": true,\n  \"soundEffects\": true,\n"
            "  \"voiceFeedback\": true,\n  \"launchAtLogin\": false,\n  \"globalPttEnabled\": false,\n"
            "  \"globalPttHotkey\": \"Control+Shift+Space\",\n  \"globalPttDuckVolume\": 100,\n"
            "  \"globalPttMicSource\": \"\",\n  \"globalPttAudioSource\": \"\",\n  \"streamResolution\": \"1920x1080\",\n"
            "  \"customResolutionWidth\": 1920,\n  \"customResolutionHeight\": 720\n}");
  auto back = call("get_app_settings");
  EXPECT_EQ(back.value["darkMode"], false);
  EXPECT_EQ(back.value["customResolutionHeight"], 720);
  EXPECT_EQ(back.value.size(), 13u);
}

// The column is that of the last character of the offending value: 256 fills columns 25 to 27 and
// gives 27, while -1 ends at 26.
TEST_F(Commands, AppSettingsDecodingFailures) {
  const std::pair<const char*, const char*> files[] = {
      {R"({"globalPttDuckVolume": 256})", "invalid value: integer `256`, expected u8 at line 1 column 27"},
      {R"({"globalPttDuckVolume": -1})", "invalid value: integer `-1`, expected u8 at line 1 column 26"},
      {R"({"globalPttDuckVolume": 20.5})", "invalid type: floating point `20.5`, expected u8 at line 1 column 28"},
      {R"({"darkMode": null})", "invalid type: null, expected a boolean at line 1 column 17"},
  };
  for (const auto& [text, error] : files) {
    put_app_settings(text);
    auto r = call("get_app_settings");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, std::string("Failed to parse app settings: ") + error);
  }
  // The argument arrives as parsed JSON, so this error names the argument and the command instead
  // of a line and column. An absent argument has its own message, checked next.
  auto rejected = call("save_app_settings", {{"settings", {{"customResolutionWidth", -1}}}});
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.value,
            "invalid args `settings` for command `save_app_settings`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call("save_app_settings").value,
            "invalid args `settings` for command `save_app_settings`: command save_app_settings missing required key settings");
}

TEST_F(Commands, LaunchAtLoginKeepsTheEntryAndTheSettingInStep) {
  ASSERT_TRUE(call("set_launch_at_login", {{"enabled", true}}).ok);
  EXPECT_TRUE(autostart->is_enabled());
  EXPECT_TRUE(get_app_settings()->launch_at_login);
  EXPECT_TRUE(get_app_settings()->dark_mode);

  ASSERT_TRUE(call("set_launch_at_login", {{"enabled", false}}).ok);
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_FALSE(get_app_settings()->launch_at_login);
  ASSERT_TRUE(call("set_launch_at_login", {{"enabled", false}}).ok);  // no entry: still fine

  // An unreadable preferences file is not replaced by defaults.
  put_app_settings(R"({"darkMode": "yes"})");
  // The entry was off before this call and is on after it, although the call fails: the autostart
  // entry is changed before the unreadable file stops the command.
  auto r = call("set_launch_at_login", {{"enabled", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.get<std::string>().starts_with("Failed to parse app settings: ")) << r.value;
  EXPECT_EQ(slurp(app_data_file("app_settings.json")), R"({"darkMode": "yes"})");
  EXPECT_TRUE(autostart->is_enabled());

  // The preferences file is still unreadable here, yet the error is the one about the entry, so a
  // failing entry ends the command before the file is parsed.
  autostart->fail_with = "read-only folder";
  EXPECT_EQ(call("set_launch_at_login", {{"enabled", false}}).value,
            "Failed to remove autostart entry: read-only folder");
}

TEST_F(Commands, OpenUrlTakesOnlyWebMailAndPhoneAddresses) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "-e", "http:evil", ""}) {
    auto r = call("open_url", {{"url", url}});
    EXPECT_FALSE(r.ok) << url;
    EXPECT_TRUE(r.value.get<std::string>().starts_with("Failed to open URL: ")) << url;
  }
  for (const char* url : {"https://example.com/a b?x=1&y=$(id)", "HTTP://example.com", "mailto:a@b.c", "tel:+123"})
    EXPECT_TRUE(call("open_url", {{"url", url}}).ok) << url;
  // Ten addresses were sent and four arrived, so the six refused ones never reached the opener.
  ASSERT_EQ(opener->opened().size(), 4u);
  EXPECT_EQ(opener->opened()[0], "https://example.com/a b?x=1&y=$(id)");  // one argument, unchanged
}

TEST_F(Commands, FocusModeHotkey) {
  EXPECT_EQ(call("get_focus_mode_hotkey").value, "Control+Alt+F");

  fw::platform::FakeGlobalShortcuts shortcuts;
  std::optional<hotkey::Shortcut> slot = hotkey::parse_hotkey("Control+Alt+F");
  ASSERT_TRUE(shortcuts.register_shortcut(*slot));
  // The host's callbacks work on the local slot and the fake registry by reference. That holds
  // because each call below is waited for before these locals go out of scope.
  FocusHotkeyHost host{
      .current = [&] { return slot; },
      .set_current = [&](std::optional<hotkey::Shortcut> s) { slot = s; },
      .register_shortcut = [&](const hotkey::Shortcut& s) { return shortcuts.register_shortcut(s); },
      .unregister_shortcut = [&](const hotkey::Shortcut& s) { return shortcuts.unregister_shortcut(s); },
  };
  // A copy, since a successful change overwrites slot and the checks below still need the first
  // hotkey.
  const auto old = *slot;

  // Modifiers alone do not parse to a shortcut, so the slot keeps its value.
  EXPECT_EQ(set_focus_mode_hotkey(host, "Control+Alt").wait().error(), "This names no key: press the keys again");
  EXPECT_EQ(slot, old);

  const auto taken = *hotkey::parse_hotkey("Control+Shift+K");
  // Marks the shortcut as held elsewhere, so the fake refuses to register it and the error path
  // runs.
  shortcuts.taken.insert(taken);
  auto refused = set_focus_mode_hotkey(host, "Control+Shift+K").wait();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't register Control+Shift+K — it may already be in use by another app ("))
      << refused.error();
  EXPECT_EQ(slot, old);  // the old hotkey still works
  EXPECT_TRUE(shortcuts.is_registered(old));

  ASSERT_TRUE(set_focus_mode_hotkey(host, "Control+Alt+F").wait());  // the one in use: re-registered
  ASSERT_TRUE(set_focus_mode_hotkey(host, "control+alt+g").wait());
  // The slot compares as a parsed shortcut, so the lower-case spelling equals Control+Alt+G, while
  // the saved text keeps the spelling it was given.
  EXPECT_EQ(slot, hotkey::parse_hotkey("Control+Alt+G"));
  EXPECT_FALSE(shortcuts.is_registered(old));
  EXPECT_EQ(call("get_focus_mode_hotkey").value, "control+alt+g");  // stored as given
}

// A saved hotkey that is not the registered one is answered as not in force, with why.
TEST_F(Commands, TheFocusModeHotkeyInForceBesideTheSavedOne) {
  const auto fallback = hotkey::Shortcut{hotkey::kSuper | hotkey::kShift, "KeyT"};
  const auto ctrl_left = hotkey::Shortcut{hotkey::kControl, "ArrowLeft"};
  // Each row's want lists the saved text, the hotkey in force and the reason they differ. For
  // "control+left" the parsed shortcut equals the slot, so the saved spelling is shown and the
  // reason is empty. For "A" the slot's own shortcut is shown, with the parse error as the reason.
  // An empty slot gives no hotkey in force and passes on the registration error.
  const struct {
    std::string saved;
    std::optional<hotkey::Shortcut> slot;
    std::string unregistered;
    FocusModeHotkeyInForce want;
  } cases[] = {
      {"A", fallback, "", {"A", "Super+Shift+T", "Add Ctrl, Alt or Super to this key"}},
      {"Control+Shift", fallback, "", {"Control+Shift", "Super+Shift+T", "This names no key: press the keys again"}},
      {"control+left", ctrl_left, "", {"control+left", "control+left", ""}},
      {"Control+Alt+G", std::nullopt, "held by another program", {"Control+Alt+G", "", "held by another program"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    fs::create_directories(data / "corvane");
    std::ofstream(app_data_file("settings.json")) << json{{"focus_mode_hotkey", c.saved}}.dump();
    EXPECT_EQ(focus_mode_hotkey_in_force(c.slot, c.unregistered), c.want);
  }
  // Through the dispatcher, with the shell's empty slot: the saved one is not in force.
  const auto reply = call("get_focus_mode_hotkey_in_force");
  // The saved hotkey read here is the one the last row of the loop wrote, so reordering the rows
  // changes the expected answer.
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["hotkey"], "Control+Alt+G");
  EXPECT_EQ(reply.value["inForce"], "");
  EXPECT_NE(reply.value["refused"], "");
}

TEST_F(Commands, TimersAndSavedObsConfigThroughTheDispatcher) {
  EXPECT_EQ(call("load_timers").value, json::array());
  const json timers = json::parse(R"([{"name":"Break","type":"countdown","duration":300,"color":"#ffffff"}])");
  EXPECT_TRUE(call("save_timers", {{"timers", timers}}).ok);
  EXPECT_EQ(call("load_timers").value, timers);
  EXPECT_FALSE(call("save_timers").ok);
  // With no file the page gets the default address. The password key is null with or without a
  // saved password; password_saved carries the difference.
  EXPECT_EQ(call("get_saved_obs_config").value,
            (json{{"host", "localhost"}, {"password", nullptr}, {"password_saved", false}, {"port", 4455}}));
  // The page learns that a password is saved, never the password.
  ASSERT_TRUE(save_obs_config({"pc", 4456, "secret"}).wait());
  EXPECT_EQ(call("get_saved_obs_config").value,
            (json{{"host", "pc"}, {"password", nullptr}, {"password_saved", true}, {"port", 4456}}));
}

TEST_F(Commands, VoiceCommandAndHistoryHaveNoStoreAndSayNothingElse) {
  // A limit may be positive, negative, null or absent, and the answer is the same empty list.
  for (json limit : {json(1), json(-5), json(nullptr)}) {
    auto r = call("get_action_history", {{"limit", limit}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, json::array());
  }
  EXPECT_EQ(call("get_action_history").value, json::array());
  // 2147483648 is one more than the largest 32-bit signed integer, so decoding refuses it before
  // the command runs.
  EXPECT_EQ(call("get_action_history", {{"limit", 2147483648}}).value,
            "invalid args `limit` for command `get_action_history`: invalid value: integer `2147483648`, expected i32");
  EXPECT_FALSE(call("get_action_history", {{"limit", "10"}}).ok);

  json command = {{"id", "1"}, {"trigger_phrases", {"go"}}, {"action_type", "obs"}, {"action_config", "{}"},
                  {"enabled", true}, {"extra", 1}};
  // The record decodes in full, its extra key ignored, and only then is it refused as not stored.
  // With a field removed, the decoding error comes instead.
  auto saved = call("save_voice_command", {{"command", command}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, "Voice command entries are not stored; voice commands are kept in the speech settings");
  command.erase("trigger_phrases");
  EXPECT_EQ(call("save_voice_command", {{"command", command}}).value,
            "invalid args `command` for command `save_voice_command`: missing field `trigger_phrases`");
  // An array is read as the fields in order, so one element out of five is reported as a wrong
  // length, not as a missing field.
  EXPECT_EQ(call("save_voice_command", {{"command", json::array({"1"})}}).value,
            "invalid args `command` for command `save_voice_command`: invalid length 1, expected struct VoiceCommand "
            "with 5 elements");
}

}  // namespace
}  // namespace corvane::settings
