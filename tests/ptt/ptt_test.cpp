// Push-to-talk on the fake shortcut backend and the fake mouse watcher.
#include <gtest/gtest.h>

#include "fw/platform/fake_global_mouse_buttons.hpp"
#include "fw/platform/fake_global_shortcuts.hpp"
#include "ptt_app.hpp"

namespace corvane::ptt {
namespace {

using fw::platform::FakeGlobalMouseButtons;
using fw::platform::FakeGlobalShortcuts;
using fw::platform::ShortcutState;
using Events = std::vector<std::string>;

// The tests register by text but query and trigger the fake by this value, so it has to match what
// "Control+Shift+Space" parses to.
const hotkey::Shortcut kCtrlShiftSpace{hotkey::kControl | hotkey::kShift, "Space"};

class Ptt : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the app exists before the factory is set; that is
  // enough because no test arms a mouse button earlier. The lambda holds its own copy of the
  // shared pointer, so every watcher it makes listens to the state that click() feeds.
  Ptt() {
    mouse_hook::set_mouse_watcher_factory(
        [shared = mouse] { return std::make_unique<FakeGlobalMouseButtons>(shared); });
  }
  // The factory is global and would leak into the next test. The app member is destroyed after
  // this body, and its destructor then resets the hook itself.
  ~Ptt() override { mouse_hook::set_mouse_watcher_factory(nullptr); }
  void click(int x_button, bool pressed) { FakeGlobalMouseButtons::feed(*mouse, x_button, pressed); }

  std::shared_ptr<FakeGlobalShortcuts> keys = std::make_shared<FakeGlobalShortcuts>();
  std::shared_ptr<FakeGlobalMouseButtons::Shared> mouse = std::make_shared<FakeGlobalMouseButtons::Shared>();
  testing::PttApp app{keys};
};

TEST_F(Ptt, KeyThenMouseThenUnparsable) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Control+Shift+Space"));
  EXPECT_TRUE(is_ptt_registered());
  EXPECT_TRUE(keys->is_registered(kCtrlShiftSpace));

  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Mouse5"));
  // This flag covers the key binding only. A live mouse binding shows in MOUSE_PTT_ACTIVE instead.
  EXPECT_FALSE(is_ptt_registered());
  EXPECT_FALSE(keys->is_registered(kCtrlShiftSpace));
  EXPECT_TRUE(mouse_hook::MOUSE_PTT_ACTIVE);

  ASSERT_TRUE(register_ptt_shortcut(app.app(), "F5"));
  // Only modifiers are named, so the call fails, yet the F5 binding is already gone: a text that
  // cannot be parsed leaves nothing bound, neither key nor mouse.
  auto r = register_ptt_shortcut(app.app(), "Shift+Alt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This names no key: press the keys again");
  EXPECT_FALSE(is_ptt_registered());
  EXPECT_FALSE(keys->is_registered({0, "F5"}));
  EXPECT_FALSE(mouse_hook::MOUSE_PTT_ACTIVE);
}

TEST_F(Ptt, TakenShortcutLeavesNothingBound) {
  keys->taken.insert(kCtrlShiftSpace);
  auto r = register_ptt_shortcut(app.app(), "Control+Shift+Space");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to register PTT shortcut: ")) << r.error();
  EXPECT_FALSE(is_ptt_registered());
}

TEST_F(Ptt, RefusedUnregisterKeepsTheSlot) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Control+Shift+Space"));
  // The slot must stay filled after a refusal. If it were emptied, the backend would still hold
  // the shortcut and nothing could remove it later.
  keys->refuse_unregister = true;
  auto r = unregister_ptt_shortcut(app.app());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to unregister PTT shortcut: ")) << r.error();
  EXPECT_TRUE(is_ptt_registered());
  // A new binding is refused the same way and the old one stays removable.
  EXPECT_FALSE(register_ptt_shortcut(app.app(), "Mouse4"));
  // "Mouse4" is a valid name, but the old key has to go first, so the mouse is never armed.
  EXPECT_FALSE(mouse_hook::MOUSE_PTT_ACTIVE);
  keys->refuse_unregister = false;
  EXPECT_TRUE(unregister_ptt_shortcut(app.app()));
  EXPECT_FALSE(is_ptt_registered());
  EXPECT_FALSE(keys->is_registered(kCtrlShiftSpace));
}

TEST_F(Ptt, UnregisterTwiceAnswersNull) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Control+Shift+Space"));
  EXPECT_TRUE(unregister_ptt_shortcut(app.app()));
  // With nothing bound, unregistering is a success and not an error.
  EXPECT_TRUE(unregister_ptt_shortcut(app.app()));
  EXPECT_FALSE(is_ptt_registered());
}

TEST_F(Ptt, OneEventPairPerHold) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Control+Shift+Space"));
  // A held key can report Pressed many times. Only the change from up to down and the change back
  // emit, so these four triggers give two events.
  for (auto s : {ShortcutState::Pressed, ShortcutState::Pressed, ShortcutState::Released, ShortcutState::Released})
    keys->trigger(kCtrlShiftSpace, s);
  EXPECT_EQ(app.events(), (Events{"ptt-pressed", "ptt-released"}));
}

TEST_F(Ptt, ReleaseFirstEmitsNothing) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Control+Shift+Space"));
  keys->trigger(kCtrlShiftSpace, ShortcutState::Released);
  EXPECT_EQ(app.events(), Events{});
  // The stray release must not upset the state: the next press still counts as the first.
  keys->trigger(kCtrlShiftSpace, ShortcutState::Pressed);
  EXPECT_EQ(app.events(), Events{"ptt-pressed"});
}

TEST_F(Ptt, UnregisterClearsTheHeldKey) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Control+Shift+Space"));
  keys->trigger(kCtrlShiftSpace, ShortcutState::Pressed);
  ASSERT_TRUE(unregister_ptt_shortcut(app.app()));
  // The flag is global. Left set, it would make the first press after a new registration look like
  // a repeat.
  EXPECT_FALSE(PTT_KEY_DOWN);
}

TEST_F(Ptt, MouseArmedOnFour) {
  // Upper case is accepted too, and the button it arms arrives from X as number 8.
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "MOUSE4"));
  struct Step {
    int x_button;
    bool pressed;
    Events after;
  };
  // The last column is the whole event list so far, not what the step adds, so a row equal to the
  // one before it means the step emitted nothing.
  const Step steps[] = {
      {8, true, {"ptt-pressed"}},
      {8, true, {"ptt-pressed"}},                     // a second down: nothing more
      {8, false, {"ptt-pressed", "ptt-released"}},
      {8, false, {"ptt-pressed", "ptt-released"}},    // an up without a down
      {2, true, {"ptt-pressed", "ptt-released"}},     // the middle button is not armed
      {2, false, {"ptt-pressed", "ptt-released"}},
      {4, true, {"ptt-pressed", "ptt-released"}},     // wheel
      {5, true, {"ptt-pressed", "ptt-released"}},     // wheel
      {9, true, {"ptt-pressed", "ptt-released"}},     // Mouse5
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.x_button) + (s.pressed ? " down" : " up"));
    click(s.x_button, s.pressed);
    EXPECT_EQ(app.events(), s.after);
  }
}

TEST_F(Ptt, MappingNeverBindsTheWheel) {
  for (int x = 0; x < 16; ++x) {
    // X numbers 2, 8 and 9 become 3, 4 and 5, and everything else becomes 0, meaning no button. X
    // numbers 4 and 5 are the wheel, so passing them through unchanged would let scrolling act as
    // Mouse4 or Mouse5.
    const int want = x == 2 ? 3 : x == 8 ? 4 : x == 9 ? 5 : 0;
    EXPECT_EQ(mouse_hook::ptt_button_for_x_button(x), want) << x;
  }
}

TEST_F(Ptt, RearmWhileHeldForgetsTheOldButton) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Mouse4"));
  click(8, true);
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Mouse5"));
  // Button 8 is no longer armed, so its release is ignored and the first press never gets a
  // released event. The held state was dropped as well, which is why the press of 9 below emits
  // again.
  click(8, false);
  EXPECT_EQ(app.events(), Events{"ptt-pressed"});
  click(9, true);
  click(9, false);
  EXPECT_EQ(app.events(), (Events{"ptt-pressed", "ptt-pressed", "ptt-released"}));
  EXPECT_EQ(mouse->starts, 1);  // arming twice starts one watcher
}

TEST_F(Ptt, NothingAfterStop) {
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Mouse4"));
  ASSERT_TRUE(unregister_ptt_shortcut(app.app()));
  // The watcher still runs and receives these clicks; it is the cleared binding that keeps them
  // from becoming events.
  click(8, true);
  click(8, false);
  EXPECT_EQ(app.events(), Events{});
  EXPECT_TRUE(mouse_hook::MOUSE_HOOK_STARTED);  // the watcher stays
}

TEST_F(Ptt, FailedWatcherRejectsAndATryLaterSucceeds) {
  mouse->start_error = "cannot open the X display";
  auto r = register_ptt_shortcut(app.app(), "Mouse4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to register PTT shortcut: cannot open the X display");
  EXPECT_FALSE(mouse_hook::MOUSE_PTT_ACTIVE);
  // The flag must stay false after a failed start, or the later registration would take the
  // watcher as running and never start it.
  EXPECT_FALSE(mouse_hook::MOUSE_HOOK_STARTED);
  click(8, true);
  EXPECT_EQ(app.events(), Events{});

  mouse->start_error.reset();
  ASSERT_TRUE(register_ptt_shortcut(app.app(), "Mouse4"));
  click(8, true);
  EXPECT_EQ(app.events(), Events{"ptt-pressed"});
  // The failed start counts as well: one refused and one that worked.
  EXPECT_EQ(mouse->starts, 2);
}

}  // namespace
}  // namespace corvane::ptt
