// Focus Mode as one table: shortcut press/release against the window's state
// and the shell's flags, with fake window and shortcut layers.
#include <gtest/gtest.h>

#include "app/focus_mode.hpp"
#include "app/late_hooks.hpp"
#include "fake_host.hpp"

namespace corvane::shell {
namespace {

using hotkey::Shortcut;
using testing::FakeHost;

// Feeds shortcut presses, releases and interface closings to the Focus Mode handlers, then
// compares the window operations, toggle events, dictation calls and remembered flags that result.
// A fake host records each window operation as text, so order is checked as well as content. The
// shortcut slot, the flags and the late hooks live outside the harness and outlast a test. Tests
// therefore set the slot or flags they depend on before acting, and the harness removes its hooks
// when it goes.
const Shortcut kFocus{hotkey::kControl | hotkey::kAlt, "KeyF"};
const Shortcut kDictation{hotkey::kControl, "Space"};
const Shortcut kOther{hotkey::kShift, "KeyZ"};

// A comparable copy of the shared focus flags. The table fills it by position, so reordering the
// fields would silently change what each row means.
struct Flags {
  bool open, was_minimized, was_focused;
  bool operator==(const Flags&) const = default;
};

// One row: flags and window state before, one shortcut event, then everything expected after it.
// With has_window false, minimized and focused are not used.
struct Case {
  const char* what;
  Flags before;
  bool has_window, minimized, focused;
  Shortcut shortcut;
  ShortcutState state;
  std::vector<std::string> ops;
  int toggles;
  Flags after;
  std::vector<std::string> dictation;
};

// The callbacks and one hook capture `this`, so a harness must stay where it was built: a copy
// would still count into the original.
struct Harness {
  FakeHost host;
  int toggles = 0;
  int pauses = 0;
  int pasted_clears = 0;
  // Zero both when the pause ran before any window operation and when it never ran, so it proves
  // the order only together with `pauses`.
  std::size_t ops_at_pause = 0;
  std::vector<std::string> dictation;
  FocusEnv env;

  Harness() {
    env.host = &host;
    env.emit = [this](const std::string& e, const nlohmann::json& p) {
      EXPECT_EQ(e, "focus-mode-toggle");
      EXPECT_TRUE(p.is_null());
      ++toggles;
    };
    env.pause = [this] {
      ops_at_pause = host.ops.size();
      ++pauses;
    };
    env.dictation = [this](ShortcutState s) { dictation.push_back(s == ShortcutState::Pressed ? "pressed" : "released"); };
    auto& n = late_hooks::get();
    n.clear_last_dictation_pasted.install([this] { ++pasted_clears; });
    // kFocus also counts as a dictation shortcut here. The table can thus show that Focus Mode
    // takes it first, and the test with an empty slot that it otherwise reaches dictation.
    n.is_dictation_shortcut.install([](const Shortcut& s) { return s == kDictation || s == kFocus; });
  }
  // The hooks are process-wide and one points into this object; left installed, it would be called
  // on a dead harness.
  ~Harness() {
    late_hooks::get().clear_last_dictation_pasted.reset();
    late_hooks::get().is_dictation_shortcut.reset();
  }
  void set(Flags f) {
    focus_flags().open = f.open;
    focus_flags().was_minimized = f.was_minimized;
    focus_flags().was_focused = f.was_focused;
  }
  Flags flags() { return {focus_flags().open, focus_flags().was_minimized, focus_flags().was_focused}; }
};

const auto P = ShortcutState::Pressed;
const auto R = ShortcutState::Released;
// The full sequence is expected on every opening, even from a window that is already focused and
// not minimized.
const std::vector<std::string> kComeUp{"show main", "unminimize main", "focus main"};

TEST(FocusMode, ShortcutTable) {
  // Opening overwrites the remembered state with the window's own: "open from focused" starts with
  // a stale was_minimized and ends with {true, false, true}. Closing clears only `open` and
  // minimizes only if was_minimized is set, so {true, true, false} gives "minimize main" and
  // {false, true, false}.
  const Case cases[] = {
      {"release while closed", {false, false, false}, true, false, true, kFocus, R, {}, 0, {false, false, false}, {}},
      {"release while open", {true, true, false}, true, false, true, kFocus, R, {}, 0, {true, true, false}, {}},
      {"open from focused", {false, true, false}, true, false, true, kFocus, P, kComeUp, 1, {true, false, true}, {}},
      {"open from minimized", {false, false, true}, true, true, false, kFocus, P, kComeUp, 1, {true, true, false}, {}},
      {"open from background", {false, false, false}, true, false, false, kFocus, P, kComeUp, 1, {true, false, false}, {}},
      {"close after minimized", {true, true, false}, true, false, true, kFocus, P, {"minimize main"}, 1, {false, true, false}, {}},
      {"close after focused", {true, false, true}, true, false, true, kFocus, P, {}, 1, {false, false, true}, {}},
      {"close after background", {true, false, false}, true, false, true, kFocus, P, {}, 1, {false, false, false}, {}},
      {"no main window", {false, false, false}, false, false, false, kFocus, P, {}, 0, {false, false, false}, {}},
      {"dictation press", {false, false, false}, true, false, true, kDictation, P, {}, 0, {false, false, false}, {"pressed"}},
      {"dictation release", {true, false, true}, true, false, true, kDictation, R, {}, 0, {true, false, true}, {"released"}},
      {"another shortcut", {false, false, false}, true, false, true, kOther, P, {}, 0, {false, false, false}, {}},
  };
  set_focus_mode_shortcut(kFocus);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness per row starts the counters at zero, but the flags carry over from the row
    // before until set() writes them.
    Harness h;
    if (c.has_window) h.host.windows["main"] = {true, c.minimized, c.focused};
    h.set(c.before);
    on_focus_shortcut(h.env, c.shortcut, c.state);
    EXPECT_EQ(h.host.ops, c.ops);
    EXPECT_EQ(h.toggles, c.toggles);
    EXPECT_EQ(h.flags(), c.after);
    EXPECT_EQ(h.dictation, c.dictation);
    // The clearing is tied to the press itself, not to its effect: the "no main window" row
    // expects it although nothing is toggled.
    bool press_of_focus = c.shortcut == kFocus && c.state == P;
    EXPECT_EQ(h.pasted_clears, press_of_focus ? 1 : 0);
    // Only an opening pauses; a closing press, with or without a minimize, must not.
    EXPECT_EQ(h.pauses, c.ops == kComeUp ? 1 : 0);
    EXPECT_EQ(h.ops_at_pause, 0u);  // the window comes up only after the pause
  }
  // The slot would otherwise still hold kFocus for whichever test runs next.
  set_focus_mode_shortcut(std::nullopt);
}

TEST(FocusMode, WithoutAFocusShortcutEveryShortcutGoesToDictation) {
  set_focus_mode_shortcut(std::nullopt);
  Harness h;
  h.host.windows["main"] = {true, false, true};
  h.set({false, false, false});
  on_focus_shortcut(h.env, kFocus, P);
  EXPECT_TRUE(h.host.ops.empty());
  EXPECT_EQ(h.toggles, 0);
  EXPECT_EQ(h.dictation, std::vector<std::string>{"pressed"});
}

TEST(FocusMode, TwoPressesFromMinimizedAndTheInterfaceClosing) {
  set_focus_mode_shortcut(kFocus);
  Harness h;
  h.host.windows["main"] = {true, true, false};
  h.set({false, false, false});
  on_focus_shortcut(h.env, kFocus, P);
  EXPECT_FALSE(h.host.windows["main"].minimized);
  EXPECT_TRUE(h.host.windows["main"].focused);
  // The first press remembered that the window was minimized, so this one puts it back that way.
  on_focus_shortcut(h.env, kFocus, P);
  EXPECT_TRUE(h.host.windows["main"].minimized);
  EXPECT_EQ(h.toggles, 2);

  // Opened again, then closed by the interface: minimized again, no event,
  // and the next press opens instead of closing.
  on_focus_shortcut(h.env, kFocus, P);
  // Drops the operations of the reopening, so the next check sees only what the interface's
  // closing does.
  h.host.ops.clear();
  on_focus_mode_ui_closed(h.env);
  EXPECT_EQ(h.host.ops, std::vector<std::string>{"minimize main"});
  EXPECT_FALSE(focus_flags().open);
  EXPECT_TRUE(focus_flags().was_minimized);
  // Two presses and the reopening make three; the interface's own closing adds none.
  EXPECT_EQ(h.toggles, 3);
  h.host.ops.clear();
  on_focus_shortcut(h.env, kFocus, P);
  EXPECT_EQ(h.host.ops, kComeUp);
  set_focus_mode_shortcut(std::nullopt);
}

TEST(FocusMode, InterfaceClosingFromAVisibleWindowLeavesItAlone) {
  Harness h;
  h.host.windows["main"] = {true, false, true};
  h.set({true, false, true});
  on_focus_mode_ui_closed(h.env);
  EXPECT_TRUE(h.host.ops.empty());
  EXPECT_FALSE(focus_flags().open);
  // A host without a main window, with was_minimized set so that closing has a reason to minimize:
  // `open` must be cleared all the same.
  FakeHost none;
  h.env.host = &none;
  h.set({true, true, false});
  on_focus_mode_ui_closed(h.env);
  EXPECT_FALSE(focus_flags().open);
}

TEST(FocusMode, ShortcutSlot) {
  set_focus_mode_shortcut(kFocus);
  EXPECT_EQ(get_focus_mode_shortcut(), kFocus);
  EXPECT_TRUE(is_focus_mode_shortcut(kFocus));
  // The same key with only one of the two modifiers is a different shortcut.
  EXPECT_FALSE(is_focus_mode_shortcut(Shortcut{hotkey::kControl, "KeyF"}));
  set_focus_mode_shortcut(std::nullopt);
  EXPECT_EQ(get_focus_mode_shortcut(), std::nullopt);
  EXPECT_FALSE(is_focus_mode_shortcut(kFocus));
}

}  // namespace
}  // namespace corvane::shell
