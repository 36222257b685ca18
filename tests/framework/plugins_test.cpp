/*
 * Drives the dialog, opener and global shortcut plugins through a running application, with fakes
 * in place of the desktop. Each test keeps a shared pointer to the fake it gives the plugin: it
 * sets the fake's next answer or triggers a key, sends the command a page would send, then checks
 * both the reply and what the fake recorded. The last test covers the shortcut parser alone.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "fw/platform/fake_dialogs.hpp"
#include "fw/platform/fake_global_shortcuts.hpp"
#include "fw/platform/fake_opener.hpp"
#include "fw/plugins.hpp"

namespace {

using fw::platform::Shortcut;
using fw::platform::ShortcutState;

TEST(DialogPlugin, MessageShowsCustomButtonsAndAnswersTheChosenLabel) {
  auto dialogs = std::make_shared<fw::platform::FakeDialogs>();
  fw::Builder b;
  b.plugin(std::make_unique<fw::DialogPlugin>(dialogs));
  RunningApp app(std::move(b));

  // An index into the buttons: 1 picks Later out of Install and Later, and the reply carries the
  // label, not the number.
  dialogs->next_button = 1;
  auto r = app.call("plugin:dialog|message", {{"message", "Install the update?"},
                                               {"title", "Update"},
                                               {"kind", "warning"},
                                               {"buttons", {{"OkCancelCustom", {"Install", "Later"}}}}});
  EXPECT_EQ(r.value, "Later");
  auto asked = dialogs->messages().back();
  EXPECT_EQ(asked.message, "Install the update?");
  EXPECT_EQ(asked.title, "Update");
  EXPECT_EQ(asked.kind, fw::platform::MessageKind::Warning);
  EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Install", "Later"}));

  dialogs->next_button = 0;
  r = app.call("plugin:dialog|message", {{"message", "Saved"}, {"okButtonLabel", "Great"}});
  EXPECT_EQ(r.value, "Great");
  // No title was sent, so the product name stands in.
  EXPECT_EQ(dialogs->messages().back().title, "Corvane");

  dialogs->next_button = -1;  // dismissed: the negative answer
  r = app.call("plugin:dialog|message", {{"message", "Sure?"}, {"buttons", "YesNo"}});
  EXPECT_EQ(r.value, "No");
}

TEST(DialogPlugin, OpenAnswersAFolderOrNull) {
  auto dialogs = std::make_shared<fw::platform::FakeDialogs>();
  fw::Builder b;
  b.plugin(std::make_unique<fw::DialogPlugin>(dialogs));
  RunningApp app(std::move(b));
  // The shape of the reply follows the request: one path comes back as a plain string, and with
  // multiple set as an array.
  dialogs->next_paths = {"/home/me/models"};
  EXPECT_EQ(app.call("plugin:dialog|open", {{"directory", true}}).value, "/home/me/models");
  EXPECT_TRUE(dialogs->opens().back().directory);
  dialogs->next_paths = {"/a", "/b"};
  EXPECT_EQ(app.call("plugin:dialog|open", {{"directory", true}, {"multiple", true}}).value,
            fw::Json({"/a", "/b"}));
  dialogs->next_paths = {};
  // Cancelling is a successful reply with null, so a page must not look for an error.
  auto cancelled = app.call("plugin:dialog|open", {{"directory", true}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
}

TEST(OpenerPlugin, OpensOnlyAddressesInScope) {
  auto opener = std::make_shared<fw::platform::FakeOpener>();
  fw::Builder b;
  b.plugin(std::make_unique<fw::OpenerPlugin>(opener));
  RunningApp app(std::move(b));
  for (const char* url : {"https://dev.twitch.tv/", "http://example.com", "mailto:me@example.com", "tel:+4912"})
    EXPECT_TRUE(app.call("plugin:opener|open_url", {{"url", url}}).ok) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share"}) {
    auto r = app.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_FALSE(r.ok);
    // On a refusal the value holds the error text itself.
    EXPECT_EQ(r.value, std::string("Not allowed to open url ") + url);
  }
  // Still the four allowed addresses, so the refused ones never reached the opener.
  EXPECT_EQ(opener->opened().size(), 4u);
  // A call without an address is an error too.
  EXPECT_FALSE(app.call("plugin:opener|open_url", fw::Json::object()).ok);
  EXPECT_TRUE(app.call("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/x"}}).ok);
  EXPECT_EQ(opener->revealed(), std::vector<std::string>{"/tmp/x"});
}

TEST(GlobalShortcutPlugin, PageShortcutsReportPressAndReleaseAsEvents) {
  auto keys = std::make_shared<fw::platform::FakeGlobalShortcuts>();
  // Declared before the application, so it outlives the handler that refers to it.
  std::vector<std::pair<std::string, ShortcutState>> app_wide;
  fw::Builder b;
  b.plugin(std::make_unique<fw::GlobalShortcutPlugin>(
      [&](fw::App&, const Shortcut& s, ShortcutState st) { app_wide.emplace_back(fw::platform::to_string(s), st); },
      keys));
  RunningApp app(std::move(b));

  EXPECT_TRUE(app.call("plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Shift+K"}}}).ok);
  // Registered as Ctrl and asked for as Control: both spellings parse to the same shortcut.
  EXPECT_EQ(app.call("plugin:global-shortcut|is_registered", {{"shortcut", "Control+Shift+K"}}).value, true);
  const Shortcut s = *fw::platform::parse_accelerator("Control+Shift+K");
  keys->trigger(s, ShortcutState::Pressed);
  keys->trigger(s, ShortcutState::Released);
  // Read without any wait, so the events must have arrived by the time trigger() returns.
  const auto events = app.host().page_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "global-shortcut");
  // The event repeats the page's own spelling, not the normalised one, so the page can match it to
  // what it registered.
  EXPECT_EQ(events[0].payload["shortcut"], "Ctrl+Shift+K");
  EXPECT_EQ(events[0].payload["state"], "Pressed");
  EXPECT_EQ(events[1].payload["state"], "Released");
  // The application-wide handler hears page shortcuts as well, once for the press and once for the
  // release.
  EXPECT_EQ(app_wide.size(), 2u);

  // A second registration of a held shortcut fails, even when spelled differently.
  auto again = app.call("plugin:global-shortcut|register", {{"shortcut", "Control+Shift+K"}});
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(app.call("plugin:global-shortcut|unregister", {{"shortcuts", {"Ctrl+Shift+K"}}}).ok);
  EXPECT_EQ(app.call("plugin:global-shortcut|is_registered", {{"shortcut", "Control+Shift+K"}}).value, false);
  EXPECT_EQ(app.call("plugin:global-shortcut|register", {{"shortcut", "Control+Shift"}}).value,
            "invalid shortcut Control+Shift");
}

TEST(GlobalShortcutPlugin, BackEndShortcutsUseTheirOwnHandlerAndReportConflicts) {
  auto keys = std::make_shared<fw::platform::FakeGlobalShortcuts>();
  int app_wide = 0, own = 0;
  auto plugin = std::make_unique<fw::GlobalShortcutPlugin>(
      [&](fw::App&, const Shortcut&, ShortcutState) { ++app_wide; }, keys);
  // Taken before the plugin is moved away. The builder and then the application own it, so the
  // pointer is good while the application lives.
  auto* gs = plugin.get();
  fw::Builder b;
  b.plugin(std::move(plugin));
  RunningApp app(std::move(b));

  ASSERT_TRUE(gs->register_shortcut("Control+Alt+F"));
  ASSERT_TRUE(gs->register_shortcut("Super+Space", [&](fw::App&, const Shortcut&, ShortcutState) { ++own; }));
  keys->trigger(*fw::platform::parse_accelerator("Control+Alt+F"), ShortcutState::Pressed);
  keys->trigger(*fw::platform::parse_accelerator("Super+Space"), ShortcutState::Pressed);
  EXPECT_EQ(own, 1);
  // Super+Space ran its own handler and the application-wide one; Control+Alt+F ran only the
  // latter. That makes 2 here and 1 above.
  EXPECT_EQ(app_wide, 2);
  EXPECT_TRUE(app.host().page_events().empty());  // back-end shortcuts are not page events

  // Marks the keys as held elsewhere, so the fake refuses them. The failed registration must leave
  // no entry behind.
  keys->taken.insert(*fw::platform::parse_accelerator("Alt+F4"));
  auto taken = gs->register_shortcut("Alt+F4");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Alt+F4 is held by another application");
  EXPECT_FALSE(gs->is_registered(*fw::platform::parse_accelerator("Alt+F4")));
}

TEST(GlobalShortcutPlugin, ThePolicyRefusesOnEveryRoadBeforeTheBackendIsAsked) {
  auto keys = std::make_shared<fw::platform::FakeGlobalShortcuts>();
  auto plugin = std::make_unique<fw::GlobalShortcutPlugin>(fw::GlobalShortcutPlugin::Handler{}, keys);
  // Returning a text refuses the shortcut with that text as the error, and nullopt lets it
  // through. Here a key without modifiers is refused unless it is F5.
  plugin->set_policy([](const Shortcut& s) -> std::optional<std::string> {
    if (s.modifiers == 0 && s.key != "F5") return "not alone";
    return std::nullopt;
  });
  auto* gs = plugin.get();
  fw::Builder b;
  b.plugin(std::move(plugin));
  RunningApp app(std::move(b));

  // The page's road and the back end's.
  EXPECT_EQ(app.call("plugin:global-shortcut|register", {{"shortcut", "ArrowUp"}}).value, "not alone");
  auto refused = gs->register_shortcut(Shortcut{0, "Enter"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not alone");
  EXPECT_FALSE(keys->is_registered(Shortcut{0, "ArrowUp"}));
  EXPECT_FALSE(keys->is_registered(Shortcut{0, "Enter"}));
  // A list with one refused is refused whole: none of it is taken.
  EXPECT_EQ(app.call("plugin:global-shortcut|register", {{"shortcuts", {"Control+F3", "ArrowUp"}}}).value, "not alone");
  EXPECT_FALSE(keys->is_registered(Shortcut{fw::platform::kControl, "F3"}));
  EXPECT_TRUE(app.call("plugin:global-shortcut|register", {{"shortcut", "F5"}}).ok);
  // The key refused above passes once it has a modifier.
  EXPECT_TRUE(gs->register_shortcut(Shortcut{fw::platform::kControl, "Enter"}));
}

// A text needs exactly one key, and any modifiers come before it. Letters and digits turn into key
// names, F into KeyF and 1 into Digit1, while full names such as KeyQ are taken as they are. Case
// is ignored. CommandOrControl gives Control here, and Command alone gives Super.
TEST(Accelerators, TextsParseToModifiersAndOneKey) {
  using namespace fw::platform;
  struct Case {
    const char* text;
    // Empty for a text that must be refused: modifiers without a key, two keys, an empty part
    // between plus signs, an unknown modifier, or a function key out of range such as F25.
    std::optional<Shortcut> want;
  } cases[] = {
      {"Control+Alt+F", Shortcut{kControl | kAlt, "KeyF"}},
      {"CommandOrControl+Shift+T", Shortcut{kControl | kShift, "KeyT"}},
      {"Command+Shift+T", Shortcut{kSuper | kShift, "KeyT"}},
      {"Super+Space", Shortcut{kSuper, "Space"}},
      {"ctrl+shift+space", Shortcut{kControl | kShift, "Space"}},
      {"Alt+1", Shortcut{kAlt, "Digit1"}},
      {"F13", Shortcut{0, "F13"}},
      {"Shift+ArrowUp", Shortcut{kShift, "ArrowUp"}},
      {"Control+KeyQ", Shortcut{kControl, "KeyQ"}},
      {"Control+Alt", std::nullopt},
      {"Control+A+B", std::nullopt},
      {"Control++A", std::nullopt},
      {"", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"F25", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.want) << c.text;
  // Writing it out gives the full key name, so Control+Alt+F comes back as Control+Alt+KeyF.
  EXPECT_EQ(to_string(Shortcut{kControl | kAlt, "KeyF"}), "Control+Alt+KeyF");
}

}  // namespace
