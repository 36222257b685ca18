// The hotkey parser's token table and its edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/hotkey.hpp"

namespace corvane::hotkey {
namespace {

// Checks the hotkey functions with tables of texts and shortcuts. A text is parsed into modifier
// bits and a key code, and a separate rule then decides whether that shortcut may be taken from
// the whole desktop. global_shortcut joins the two steps, while stored_refusal applies the rule to
// a text about to be saved. The remaining tests cover writing a shortcut back as text, mouse
// buttons, which have a parser of their own, and renaming modifiers for the log.
TEST(ParseHotkey, TextsToShortcuts) {
  struct Case {
    const char* text;
    std::optional<Shortcut> want;
  };
  // Modifiers are combined as bits, so four names for Super still give one kSuper. The last key
  // wins: "Ctrl+A+B" is KeyB. Case and spaces around a token do not matter, but an empty token
  // does, so "Ctrl++" fails. Function keys run from F1 to F24 without leading zeros, and modifiers
  // alone make no shortcut.
  const Case cases[] = {
      {"Control+Shift+Space", Shortcut{kControl | kShift, "Space"}},
      {" ctrl + shift + a ", Shortcut{kControl | kShift, "KeyA"}},
      {"Backquote", Shortcut{0, "Backquote"}},
      {"`", Shortcut{0, "Backquote"}},
      {"Ctrl+A+B", Shortcut{kControl, "KeyB"}},
      {"Control+Alt+F", Shortcut{kControl | kAlt, "KeyF"}},
      {"Meta+Cmd+Command+Super+1", Shortcut{kSuper, "Digit1"}},
      {"option+F12", Shortcut{kAlt, "F12"}},
      {"Shift+f1", Shortcut{kShift, "F1"}},
      {"Return", Shortcut{0, "Enter"}},
      {"esc", Shortcut{0, "Escape"}},
      {"\\", Shortcut{0, "Backslash"}},
      {"Ctrl+[", Shortcut{kControl, "BracketLeft"}},
      {"Ctrl+bracketright", Shortcut{kControl, "BracketRight"}},
      {"Ctrl+,", Shortcut{kControl, "Comma"}},
      {"Ctrl+=", Shortcut{kControl, "Equal"}},
      {"Ctrl+-", Shortcut{kControl, "Minus"}},
      {"Ctrl+.", Shortcut{kControl, "Period"}},
      {"Ctrl+'", Shortcut{kControl, "Quote"}},
      {"Ctrl+;", Shortcut{kControl, "Semicolon"}},
      {"Ctrl+/", Shortcut{kControl, "Slash"}},
      {"Ctrl+Slash", Shortcut{kControl, "Slash"}},
      {"Tab", Shortcut{0, "Tab"}},
      {"BACKSPACE", Shortcut{0, "Backspace"}},
      {"\xE2\x84\xAA", Shortcut{0, "KeyK"}},  // the Kelvin sign lower-cases to k
      {"Shift+Alt", std::nullopt},
      {"Ctrl+Delete", Shortcut{kControl, "Delete"}},
      {"Control+Left", Shortcut{kControl, "ArrowLeft"}},
      {"Alt+arrowup", Shortcut{kAlt, "ArrowUp"}},
      {"Super+Shift+PageDown", Shortcut{kSuper | kShift, "PageDown"}},
      {"Left", Shortcut{0, "ArrowLeft"}},
      {"Ctrl+Home+End", Shortcut{kControl, "End"}},
      {"Alt+Insert", Shortcut{kAlt, "Insert"}},
      {"Ctrl+PageUp", Shortcut{kControl, "PageUp"}},
      {"Ctrl+Right", Shortcut{kControl, "ArrowRight"}},
      {"Ctrl+Down", Shortcut{kControl, "ArrowDown"}},
      {"Ctrl++", std::nullopt},
      {"", std::nullopt},
      {"F13", Shortcut{0, "F13"}},
      {"Shift+F24", Shortcut{kShift, "F24"}},
      {"F25", std::nullopt},
      {"pause", Shortcut{0, "Pause"}},
      {"MediaPlayPause", Shortcut{0, "MediaPlayPause"}},
      {"Control+MediaTrackNext", Shortcut{kControl, "MediaTrackNext"}},
      {"F0", std::nullopt},
      {"F01", std::nullopt},
      {"Mouse4", std::nullopt},
      {"ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hotkey(c.text), c.want) << c.text;
}

// The hotkey texts of the shared table (the window's check reads the same file).
TEST(ShortcutRule, TheSharedCasesReadAsTheWindowReadsThem) {
  // If the file cannot be opened, the parse below throws on the empty input and the test fails
  // instead of passing unchecked.
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/shortcut-rule.json");
  const auto cases = nlohmann::json::parse(in);
  // An empty table would run the loop zero times and pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto text = c["hotkey"].get<std::string>();
    const auto shortcut = parse_hotkey(text);
    // An ASSERT, because the next check dereferences the result. It also requires each shared text
    // to parse, including those the rule then refuses.
    ASSERT_TRUE(shortcut) << text;
    // A row without "refused" expects the shortcut to be taken; otherwise the member holds the
    // exact message.
    EXPECT_EQ(refusal(*shortcut), c.contains("refused") ? std::optional(c["refused"].get<std::string>()) : std::nullopt)
        << text;
  }
}

// What may be taken from the whole desktop, by key code, also for the keys only
// the page's shortcut names reach (arrows, editing keys, the numeric pad).
TEST(ShortcutRule, TypingAndMovingKeysNeedAHoldingModifier) {
  // Shift does not count as a holding modifier, since Shift with a letter is still ordinary
  // typing. The shortcuts are built directly from key codes, so the rule is tested without the
  // parser.
  const std::vector<Shortcut> refused = {
      {0, "KeyA"},        {kShift, "KeyA"},     {0, "Digit1"},      {0, "Slash"},     {kShift, "Slash"},
      {0, "Backquote"},   {0, "Space"},         {kShift, "Space"},  {0, "Enter"},     {kShift, "Enter"},
      {0, "NumpadEnter"}, {0, "Tab"},           {0, "Escape"},      {0, "Backspace"}, {0, "Delete"},
      {0, "ArrowUp"},     {kShift, "ArrowLeft"}, {0, "Home"},       {0, "End"},       {0, "PageUp"},
      {0, "PageDown"},    {0, "Numpad5"},       {0, "Insert"},
  };
  for (const auto& s : refused) EXPECT_EQ(refusal(s), "Add Ctrl, Alt or Super to this key") << to_string(s);
  // Control, Alt or Super frees a typing or moving key, also when Shift is held too. Function,
  // Pause and media keys need no modifier, and Shift does not spoil them: {kShift, "F5"} is taken.
  const std::vector<Shortcut> taken = {
      {kControl, "KeyA"},   {kAlt, "Enter"},       {kSuper, "Space"},          {kControl | kShift, "Tab"},
      {kAlt, "Escape"},     {kControl, "ArrowUp"}, {0, "F1"},                  {0, "F12"},
      {0, "F13"},           {0, "F24"},            {kShift, "F5"},             {0, "Pause"},
      {0, "MediaPlayPause"}, {0, "MediaTrackNext"}, {0, "MediaTrackPrevious"},
  };
  for (const auto& s : taken) EXPECT_EQ(refusal(s), std::nullopt) << to_string(s);
}

TEST(ShortcutRule, TheOneRoadParsesThenRefuses) {
  EXPECT_EQ(global_shortcut("Enter"), std::unexpected(std::string("Add Ctrl, Alt or Super to this key")));
  EXPECT_EQ(global_shortcut("Shift+A"), std::unexpected(std::string("Add Ctrl, Alt or Super to this key")));
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(global_shortcut("Ctrl+Delete"), (Shortcut{kControl, "Delete"}));
  EXPECT_EQ(global_shortcut("Left"), std::unexpected(std::string("Add Ctrl, Alt or Super to this key")));
  // Parsing comes first, so a text without a key gets its own message and not the advice to add a
  // modifier.
  EXPECT_EQ(global_shortcut("Ctrl"), std::unexpected(std::string("This names no key: press the keys again")));
  EXPECT_EQ(global_shortcut("F24"), (Shortcut{0, "F24"}));
  EXPECT_EQ(global_shortcut("Control+Enter"), (Shortcut{kControl, "Enter"}));
}

TEST(ShortcutRule, AHotkeyToKeepNamesAKeyTheRuleTakes) {
  const std::optional<std::string> refused = "Add Ctrl, Alt or Super to this key";
  const std::optional<std::string> no_key = "This names no key: press the keys again";
  // `kept` is the hotkey text held so far. An unchanged text passes even if the rule would refuse
  // it: "Backquote" over "Backquote" is accepted, while "Enter" over "Backquote" is not. An empty
  // text passes, and so does "Mouse4", although parse_hotkey finds no key in it. A text of
  // modifiers alone is refused for naming no key.
  const struct {
    std::string_view text, kept;
    std::optional<std::string> want;
  } cases[] = {
      {"", "", std::nullopt},           {"Mouse4", "", std::nullopt},        {"Control+F5", "", std::nullopt},
      {"Enter", "", refused},           {"Enter", "Backquote", refused},     {"Backquote", "Backquote", std::nullopt},
      {"Ctrl", "", no_key},             {"Ctrl+\n", "", no_key},             {"Super+", "Ctrl", no_key},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_refusal(c.text, c.kept), c.want) << c.text << " kept " << c.kept;
}

// What the log and the window name a registered shortcut by reads back as it.
TEST(HotkeyText, AShortcutReadsBackAsItself) {
  // Letters, digits and arrows lose their code prefix, so KeyT is written T and ArrowLeft is
  // written Left, while PageDown and Backquote stay whole. The modifier order is fixed by the
  // expected texts: Super before Shift, Control before Alt.
  const std::pair<Shortcut, const char*> cases[] = {
      {{kSuper | kShift, "KeyT"}, "Super+Shift+T"},  {{kControl | kAlt, "Digit1"}, "Control+Alt+1"},
      {{kControl, "ArrowLeft"}, "Control+Left"},     {{kAlt, "PageDown"}, "Alt+PageDown"},
      {{0, "F13"}, "F13"},                           {{kControl, "Backquote"}, "Control+Backquote"},
  };
  for (const auto& [shortcut, text] : cases) {
    EXPECT_EQ(hotkey_text(shortcut), text);
    // Guards against a written form that looks right but that the parser would read as another
    // shortcut or reject.
    EXPECT_EQ(parse_hotkey(hotkey_text(shortcut)), shortcut) << text;
  }
}

TEST(ParseHotkey, MouseButtons) {
  EXPECT_EQ(parse_mouse_ptt_button("Mouse4"), 4);
  EXPECT_EQ(parse_mouse_ptt_button("MOUSE3"), 3);
  EXPECT_EQ(parse_mouse_ptt_button("mouse5"), 5);
  // Only buttons 3 to 5 count, and the name must be the whole text. Unlike parse_hotkey, this
  // parser does not trim, so " Mouse4" is refused, and it takes no modifiers.
  for (const char* t : {" Mouse4", "Mouse2", "Mouse6", "Ctrl+Mouse4", "mouse"})
    EXPECT_EQ(parse_mouse_ptt_button(t), std::nullopt) << t;
}

// The log names keys as Linux does, whichever platform's names were saved.
TEST(PlatformHotkeyText, OtherPlatformsModifiersRenamed) {
  // Only whole tokens are renamed, so "Optional" stays as it is. Other tokens keep their spelling
  // and case: "Ctrl" does not become "Control", and "g" stays small. The text need not be a valid
  // hotkey, as "Ctrl+Shift" and the empty text show. A line break comes out as a backslash and an
  // n, which keeps the text on one log line.
  const std::pair<const char*, const char*> cases[] = {
      {"Control+Option+G", "Control+Alt+G"},
      {"Command+Shift+Space", "Super+Shift+Space"},
      {"cmd+option+F1", "Super+Alt+F1"},
      {"Control+Alt+F", "Control+Alt+F"},
      {"Ctrl+Shift", "Ctrl+Shift"},
      {"Optional+G", "Optional+G"},
      {"Meta+Shift+F", "Super+Shift+F"},
      {"OPTION+CMD+g", "Alt+Super+g"},
      {"Option+G\n[x] forged", "Alt+G\\n[x] forged"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(platform_hotkey_text(text), want) << text;
}

}  // namespace
}  // namespace corvane::hotkey
