// What a global shortcut may take, through the driver (the real back end) on a
// private Xvfb: every command that registers or keeps a shortcut refuses a key
// that types or moves, takes the keys meant to be pressed alone, and a stored
// typing key is left to the other programs.
#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with it.
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "support/driver_session.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "x11_keys.hpp"

namespace corvane::testing {
namespace {

using nlohmann::json;

constexpr const char* kRefused = "Add Ctrl, Alt or Super to this key";
constexpr const char* kNoKey = "This names no key: press the keys again";

class ShortcutDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  }
  void start() {
    auto env = home_env(root_.path);
    env["CORVANE_LOG"] = "info";
    driver_ = std::make_unique<Interactive>(CORVANE_DRIVER, std::vector<std::string>{"--global-shortcuts"}, env);
  }
  json call(const std::string& cmd, json args = json::object()) {
    auto reply = call_driver(*driver_, ++next_id_, cmd, std::move(args));
    if (reply.is_object()) reply.erase("id");
    return reply;
  }
  std::filesystem::path data_file(const std::string& name) { return root_.path / "data" / "corvane" / name; }
  // Every file kept under the data folder, by name.
  std::map<std::string, std::string> stored_files() {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root_.path / "data", ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) files[it->path().string()] = read(it->path());
    return files;
  }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempDir root_;
  std::unique_ptr<Interactive> driver_;
  int next_id_ = 0;
};

json automation(const std::string& id, const std::string& hotkey) {
  return {{"id", id}, {"enabled", true}, {"name", "Scene " + id}, {"steps", json::array()}, {"hotkey", hotkey}};
}

// Whether another program can still take the key: an X grab held by the driver refuses ours.
bool free_on_desktop(Display* d, KeySym sym, unsigned mods) {
  static int failed = 0;
  failed = 0;
  auto* before = XSetErrorHandler([](Display*, XErrorEvent* e) {
    failed = e->error_code;
    return 0;
  });
  const KeyCode code = XKeysymToKeycode(d, sym);
  XGrabKey(d, code, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  const bool free = failed == 0;
  if (free) XUngrabKey(d, code, mods, DefaultRootWindow(d));
  XSync(d, False);
  XSetErrorHandler(before);
  return free;
}

TEST_F(ShortcutDriver, EveryShortcutCommandRefusesAKeyThatTypesOrMoves) {
  start();
  const std::vector<std::string> typing = {"Enter", "A", "Shift+1", "Space", "Escape", "Tab", "Backspace", "Slash",
                                           "Shift+Enter", "`", "Left", "Home", "Delete", "Shift+PageUp"};
  const std::vector<std::string> unreadable = {"Ctrl", "Ctrl+Ctrl", "Super+", "Ctrl+é", "Ctrl+\x01", "+",
                                               "Control+" + std::string(10240, 'A')};
  // Each command takes a shortcut of its own: several would hold the same key.
  // (The test display's keyboard stops at F12; F13 to F24 are in the rule's own table.)
  // The keys that move the caret are taken with a holding modifier.
  struct Command {
    std::string name;
    std::function<json(const std::string&)> args;
    std::vector<std::string> lone;
  };
  // The stored records as they read now, with only their shortcut changed.
  auto with_hotkey = [](json settings, const char* field) {
    return [settings, field](const std::string& k) mutable {
      settings[field] = k;
      return json{{"settings", settings}};
    };
  };
  const auto app_settings = call("get_app_settings")["ok"];
  const auto whisper_settings = call("get_whisper_settings")["ok"];
  const auto watch_settings = call("get_watch_settings")["ok"];
  const std::vector<Command> commands = {
      {"register_automation_shortcut", [](const std::string& k) { return json{{"automationId", "a1"}, {"hotkey", k}}; },
       {"Control+Left", "Alt+Delete", "F5", "Shift+F11", "MediaPlayPause"}},
      {"register_ptt_shortcut", [](const std::string& k) { return json{{"hotkey", k}}; }, {"Control+Right", "F6", "Pause"}},
      {"register_dictation_hotkey", [](const std::string& k) { return json{{"hotkey", k}}; },
       {"Control+Up", "F7", "Shift+F8", "MediaTrackNext"}},
      {"set_focus_mode_hotkey", [](const std::string& k) { return json{{"hotkey", k}}; },
       {"Control+Down", "F9", "F12", "MediaTrackPrevious"}},
      {"save_automation", [](const std::string& k) { return json{{"automation", automation("a2", k)}}; }, {"Alt+Home", "F10"}},
      {"save_app_settings", with_hotkey(app_settings, "globalPttHotkey"), {"Control+End", "F11", "Pause"}},
      {"save_whisper_settings", with_hotkey(whisper_settings, "dictation_hotkey"), {"Super+PageUp", "F13", "MediaPlayPause"}},
      {"save_watch_settings", with_hotkey(watch_settings, "ptt_hotkey"), {"Alt+Insert", "F14", "Shift+F5"}},
  };
  for (const auto& c : commands) {
    for (const auto& key : typing) {
      SCOPED_TRACE(c.name + " " + key);
      const auto files = stored_files();
      EXPECT_EQ(call(c.name, c.args(key)), json({{"err", kRefused}}));
      EXPECT_EQ(stored_files(), files);
    }
    // Nothing that names a key is kept or registered either, and every command says so alike.
    for (const auto& text : unreadable) {
      SCOPED_TRACE(c.name + " " + text.substr(0, 20));
      const auto files = stored_files();
      EXPECT_EQ(call(c.name, c.args(text)), json({{"err", kNoKey}}));
      EXPECT_EQ(stored_files(), files);
    }
    for (const auto& key : c.lone) {
      SCOPED_TRACE(c.name + " " + key);
      const auto reply = call(c.name, c.args(key));
      EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    }
  }
  // Nothing of the refused keys reached the desktop.
  Display* d = open_test_display();
  ASSERT_NE(d, nullptr);
  for (KeySym sym : {XK_Return, XK_a, XK_space, XK_Escape, XK_Tab}) EXPECT_TRUE(free_on_desktop(d, sym, 0)) << sym;
  EXPECT_FALSE(free_on_desktop(d, XF86XK_AudioPlay, 0));
  EXPECT_FALSE(free_on_desktop(d, XK_Pause, 0));
  XCloseDisplay(d);
  EXPECT_EQ(call("get_focus_mode_hotkey"), json({{"ok", "MediaTrackPrevious"}}));
  auto done = driver_->finish();
  EXPECT_EQ(done.code, 0) << done.err;
}

TEST_F(ShortcutDriver, AStoredTypingKeyIsNotRegisteredAndTheLogSaysWhy) {
  std::filesystem::create_directories(data_file("").parent_path());
  std::ofstream(data_file("automations.json"))
      << json{{"automations",
               {automation("s1", "Enter"), automation("s2", "Control+F7"), automation("s3", "Enter\n[Automations] forged")}}}
             .dump();
  start();
  EXPECT_EQ(call("sync_automation_shortcuts"), json({{"ok", nullptr}}));
  // The window is told which saved hotkeys are not in force, and why.
  EXPECT_EQ(call("get_automation_hotkeys_not_in_force"),
            json({{"ok",
                   {{{"automationId", "s1"}, {"hotkey", "Enter"}, {"refused", kRefused}},
                    {{"automationId", "s3"}, {"hotkey", "Enter\n[Automations] forged"}, {"refused", kNoKey}}}}}));
  Display* d = open_test_display();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(free_on_desktop(d, XK_Return, 0));
  EXPECT_FALSE(free_on_desktop(d, XK_F7, ControlMask));
  XCloseDisplay(d);
  auto done = driver_->finish();
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_NE(done.err.find("Hotkey 'Enter' not registered: Add Ctrl, Alt or Super to this key"), std::string::npos)
      << done.err;
  EXPECT_NE(done.err.find("[Automations] Failed to register hotkey for 'Scene s1': Add Ctrl, Alt or Super to this key"),
            std::string::npos)
      << done.err;
  // A stored text never writes a line of its own into the log.
  EXPECT_EQ(done.err.find("\n[Automations] forged"), std::string::npos) << done.err;
}

// A typing key already in the file (an older default) is not registered, but
// the record's other settings still save; a new one is refused.
TEST_F(ShortcutDriver, AKeptTypingKeyLetsTheOtherSettingsSave) {
  std::filesystem::create_directories(data_file("").parent_path());
  std::ofstream(data_file("whisper_settings.json"))
      << json{{"model_size", "small"},        {"language", "en"},         {"translate_to_english", false},
              {"dictation_hotkey", "Backquote"}, {"subtitle_enabled", false}}
             .dump();
  start();
  auto settings = call("get_whisper_settings")["ok"];
  settings["language"] = "de";
  EXPECT_EQ(call("save_whisper_settings", {{"settings", settings}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_whisper_settings")["ok"]["language"], "de");
  settings["dictation_hotkey"] = "Enter";
  EXPECT_EQ(call("save_whisper_settings", {{"settings", settings}}), json({{"err", kRefused}}));
  EXPECT_EQ(call("get_whisper_settings")["ok"]["dictation_hotkey"], "Backquote");
  auto done = driver_->finish();
  EXPECT_EQ(done.code, 0) << done.err;
}

}  // namespace
}  // namespace corvane::testing
