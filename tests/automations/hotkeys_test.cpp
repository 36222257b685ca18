// Automation hotkeys on the in-memory shortcut service: what is registered for
// which automation, what a refusal keeps, and the one event per press.
#include <condition_variable>
#include <fstream>

#include "app/late_hooks.hpp"
#include "automations_test_support.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/fake_global_shortcuts.hpp"
#include "fw/plugins.hpp"
#include "log_lines.hpp"
#include "log/print.hpp"
#include "dispatch/commands_thread.hpp"
#include "support/held_disk.hpp"

namespace corvane::automations::testing {
namespace {

using fw::platform::ShortcutState;

// Builds a headless app. A null backend leaves the shortcut plugin out, which the last test uses.
// A failed build throws, because a helper that returns a value cannot use ASSERT.
std::unique_ptr<fw::App> make_app(std::shared_ptr<fw::platform::GlobalShortcuts> backend) {
  fw::Builder builder;
  builder.host(std::make_unique<fw::HeadlessHost>());
  if (backend)
    builder.plugin(std::make_unique<fw::GlobalShortcutPlugin>(fw::GlobalShortcutPlugin::Handler{}, std::move(backend)));
  auto built = builder.build(fw::Context{});
  if (!built) throw std::runtime_error(built.error());
  return std::move(*built);
}

// The fixture keeps its own pointer to the fake service it gives the app, so a test can press keys
// and inspect registrations from outside the app.
class Hotkeys : public corvane::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    log::set_progress_stream(nullptr);
    // The record of which automation holds which shortcut is not tied to an app object, so it is
    // cleared before and after each test to keep entries from leaking into the next one.
    forget_automation_shortcuts();
    shortcuts = std::make_shared<fw::platform::FakeGlobalShortcuts>();
    app = make_app(shortcuts);
    // The payload is stored and the waiter woken under the same mutex that press() uses for its
    // count.
    app->listen(kHotkeyEvent, [this](const fw::Json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
      changed.notify_all();
    });
    late_hooks::get().clear_last_dictation_pasted.install([this] { ++dictation_cleared; });
  }
  void TearDown() override {
    // The installed function captures this fixture, so it has to be removed before the fixture is
    // destroyed.
    late_hooks::get().clear_last_dictation_pasted.reset();
    forget_automation_shortcuts();
    app.reset();
    log::set_progress_stream(stdout);
    TempHome::TearDown();
  }
  static hotkey::Shortcut key(const std::string& text) { return hotkey::parse_hotkey(text).value(); }
  // Presses and releases, then answers every event so far.
  std::vector<json> press(const std::string& text) {
    // Taken before the keys are triggered, so the wait ends on a new event and not on one left
    // from an earlier press.
    std::size_t before;
    {
      std::lock_guard lock(mutex);
      before = events.size();
    }
    shortcuts->trigger(key(text), ShortcutState::Pressed);
    shortcuts->trigger(key(text), ShortcutState::Released);
    std::unique_lock lock(mutex);
    // If nothing arrives within two seconds the list is returned as it stands, and the comparison
    // in the test then fails. The result holds all events since set-up, not just those of this
    // press.
    changed.wait_for(lock, 2s, [&] { return events.size() > before; });
    return events;
  }
  // Writes the file directly instead of saving through the commands, so the whole list, with its
  // clashing and blank hotkeys, is in place before the sync reads it.
  void write_automations(const json& list) {
    std::filesystem::create_directories(data / "corvane");
    std::ofstream(app_data_file("automations.json")) << json{{"automations", list}}.dump();
  }

  std::shared_ptr<fw::platform::FakeGlobalShortcuts> shortcuts;
  std::unique_ptr<fw::App> app;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json> events;
  std::atomic<int> dictation_cleared{0};
};

TEST_F(Hotkeys, PressAndReleaseEmitOneEventAndClearTheDictationSpace) {
  // One event is expected for a press and a release together, and its payload is the bare
  // automation id. The counter shows that the dictation hook ran once as well.
  ASSERT_TRUE(register_automation_shortcut(*app, "a", "Control+Shift+F5"));
  EXPECT_EQ(press("Control+Shift+F5"), (std::vector<json>{"a"}));
  EXPECT_EQ(dictation_cleared.load(), 1);
}

TEST_F(Hotkeys, RegisteringTwiceReplacesTheFirst) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::automations");
  ASSERT_TRUE(register_automation_shortcut(*app, "a", "Control+F1"));
  // The first registration has nothing to replace, so no release is logged. The same key again
  // logs one, which shows that the old entry is given up even when the key does not change.
  EXPECT_EQ(lines.count("[Automations] Unregistering hotkey for automation: a"), 0);
  ASSERT_TRUE(register_automation_shortcut(*app, "a", "Control+F1"));
  EXPECT_EQ(lines.count("[Automations] Unregistering hotkey for automation: a"), 1);
  ASSERT_TRUE(register_automation_shortcut(*app, "a", "Control+F2"));
  EXPECT_FALSE(shortcuts->is_registered(key("Control+F1")));
  EXPECT_EQ(press("Control+F2"), (std::vector<json>{"a"}));
}

TEST_F(Hotkeys, ARefusedOrUnreadableHotkeyKeepsTheWorkingOne) {
  shortcuts->taken.insert(key("Control+Alt+F"));  // held by Focus Mode or another program
  ASSERT_TRUE(register_automation_shortcut(*app, "a", "Control+F1"));
  // The first row can be parsed but is refused by the service, so only the start of its message is
  // fixed. The others are turned down while the text is read: an unknown key, modifiers alone, and
  // nothing at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Control+Alt+F", "Failed to register automation shortcut: "},
      {"Mouse4", "This names no key: press the keys again"},
      {"Control+Shift", "This names no key: press the keys again"},
      {"", "This names no key: press the keys again"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto r = register_automation_shortcut(*app, "a", text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
    // Checked after every failure, because giving up the old shortcut before the new one is
    // accepted would leave the automation with none.
    EXPECT_TRUE(shortcuts->is_registered(key("Control+F1")));
  }
  EXPECT_EQ(press("Control+F1"), (std::vector<json>{"a"}));
}

TEST_F(Hotkeys, SyncRegistersEnabledAutomationsInOrder) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::automations");
  json steps = json::array();
  write_automations(json::array({
      {{"id", "first"}, {"enabled", true}, {"name", "First"}, {"steps", steps}, {"hotkey", "Control+F3"}},
      {{"id", "second"}, {"enabled", true}, {"name", "Second"}, {"steps", steps}, {"hotkey", "Control+F3"}},
      {{"id", "off"}, {"enabled", false}, {"name", "Off"}, {"steps", steps}, {"hotkey", "Control+F4"}},
      {{"id", "blank"}, {"enabled", true}, {"name", "Blank"}, {"steps", steps}, {"hotkey", ""}},
  }));
  // The sync succeeds although one entry is refused: a clash is logged and the rest go on. File
  // order decides, so "first" gets Control+F3 and "second" is the one reported.
  ASSERT_TRUE(sync_automation_shortcuts(*app));
  EXPECT_EQ(lines.count("[Automations] Failed to register hotkey for 'Second': Failed to register automation shortcut: "),
            1);
  // An empty hotkey means none is wanted, so the sync skips it quietly, while registering an empty
  // text directly is an error.
  EXPECT_EQ(lines.count("Failed to register hotkey for 'Blank'"), 0);
  EXPECT_FALSE(shortcuts->is_registered(key("Control+F4")));
  EXPECT_EQ(press("Control+F3"), (std::vector<json>{"first"}));

  // An object without the automations key fits neither form. Here the sync does fail, with the
  // load's own error.
  std::ofstream(app_data_file("automations.json")) << "{}";
  EXPECT_EQ(sync_automation_shortcuts(*app),
            (Done(std::unexpected(std::string("Failed to parse automations config in any known format")))));
}

TEST_F(Hotkeys, UnregisterAndDelete) {
  corvane::testing::LogLines lines("corvane_pro_lib::commands::automations");
  // Releasing for an id that has no shortcut succeeds and logs nothing, so callers need not check
  // first.
  EXPECT_TRUE(unregister_automation_shortcut(*app, "none"));
  EXPECT_EQ(lines.count("Unregistering hotkey"), 0);

  ASSERT_TRUE(save_automation({"a", true, "A", {}, "Control+F6"}).wait());
  ASSERT_TRUE(register_automation_shortcut(*app, "a", "Control+F6"));
  ASSERT_TRUE(delete_automation("a").wait());
  // Free for other programs again, once the deletion is on disk.
  EXPECT_TRUE(corvane::testing::eventually([&] { return !shortcuts->is_registered(key("Control+F6")); }));

  ASSERT_TRUE(register_automation_shortcut(*app, "b", "Control+F7"));
  shortcuts->refuse_unregister = true;
  // The refusal is reported, yet the entry for "b" is dropped all the same. The second call
  // therefore finds nothing to release and succeeds like the one for "none" above.
  auto refused = unregister_automation_shortcut(*app, "b");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to unregister automation shortcut: ")) << refused.error();
  shortcuts->refuse_unregister = false;
  EXPECT_TRUE(unregister_automation_shortcut(*app, "b"));  // the record is gone already
}

// A deletion the disk refused leaves the automation's shortcut working: its
// release waits for the write and never comes. A later write of the file
// releases nothing either.
TEST_F(Hotkeys, ARefusedDeleteKeepsTheShortcut) {
  ASSERT_TRUE(save_automation({"a", true, "A", {}, "Control+F8"}).wait());
  ASSERT_TRUE(register_automation_shortcut(*app, "a", "Control+F8"));
  {
    // The disk fault lasts for this scope. The delete and everything queued behind it are finished
    // inside it, so no leftover work meets a working disk later.
    corvane::testing::HeldDisk disk;
    disk.fill();
    disk.release();
    EXPECT_FALSE(delete_automation("a").wait());
    ASSERT_TRUE(dispatch::drain_commands(std::chrono::seconds(30)));
  }
  // Writes the same file with success this time. A release still waiting from the failed deletion
  // would be set off by this write.
  ASSERT_TRUE(toggle_automation("a", true).wait());
  // Without this the check below could pass simply because a wrongly queued release had not run
  // yet.
  ASSERT_TRUE(dispatch::drain_commands(std::chrono::seconds(30)));
  EXPECT_TRUE(shortcuts->is_registered(key("Control+F8")));
  EXPECT_EQ(press("Control+F8"), (std::vector<json>{"a"}));
  // The refused deletion must also leave the automation in the list, so the shortcut still has
  // something to run.
  EXPECT_EQ(get_automations()->automations.size(), 1u);
}

TEST_F(Hotkeys, WithoutTheShortcutPluginRegistrationFails) {
  // An app without the plugin must give a plain error from registration, not a crash or a silent
  // success.
  auto bare = make_app(nullptr);
  EXPECT_EQ(register_automation_shortcut(*bare, "a", "Control+F1"),
            (Done(std::unexpected(
                std::string("Failed to register automation shortcut: global shortcuts are unavailable")))));
}

}  // namespace
}  // namespace corvane::automations::testing
