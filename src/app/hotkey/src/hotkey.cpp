/*
 * Turns hotkey texts into Shortcut values and back, and decides which shortcuts may be taken.
 * parse_hotkey splits the text at its plus signs and looks each piece up in kTokens first, then in
 * generated_code. global_shortcut and stored_refusal both parse and then ask refusal, so
 * registering and saving follow one rule, though stored_refusal lets a few texts pass before it.
 * hotkey_text writes what parse_hotkey reads back, while platform_hotkey_text only renames
 * modifiers for the log.
 */
#include "app/hotkey.hpp"

#include <array>
#include <utility>

#include "log/log.hpp"
#include "rules/rules.hpp"
#include "text/unicode.hpp"

namespace corvane::hotkey {
namespace {

using text::trim;

std::string lower(std::string_view s) { return text::to_lower(s); }

struct Token {
  std::string_view text;
  std::uint32_t modifier;   // 0 for a key
  std::string_view code;   // empty for a modifier
};

// Texts are in lower case because parse_hotkey lowers each piece before the lookup. Keep the count
// equal to the number of entries: unfilled ones would have an empty text and match the empty piece
// in "Control+".
constexpr std::array<Token, 56> kTokens{{
    {"ctrl", kControl, ""},       {"control", kControl, ""},
    {"shift", kShift, ""},        {"alt", kAlt, ""},
    {"option", kAlt, ""},         {"meta", kSuper, ""},
    {"super", kSuper, ""},        {"cmd", kSuper, ""},
    {"command", kSuper, ""},      {"space", 0, "Space"},
    {"enter", 0, "Enter"},        {"return", 0, "Enter"},
    {"tab", 0, "Tab"},            {"esc", 0, "Escape"},
    {"escape", 0, "Escape"},      {"backspace", 0, "Backspace"},
    {"`", 0, "Backquote"},        {"backquote", 0, "Backquote"},
    {"\\", 0, "Backslash"},       {"backslash", 0, "Backslash"},
    {"[", 0, "BracketLeft"},      {"bracketleft", 0, "BracketLeft"},
    {"]", 0, "BracketRight"},     {"bracketright", 0, "BracketRight"},
    {",", 0, "Comma"},            {"comma", 0, "Comma"},
    {"=", 0, "Equal"},            {"equal", 0, "Equal"},
    {"-", 0, "Minus"},            {"minus", 0, "Minus"},
    {".", 0, "Period"},           {"period", 0, "Period"},
    {"'", 0, "Quote"},            {"quote", 0, "Quote"},
    {";", 0, "Semicolon"},        {"semicolon", 0, "Semicolon"},
    {"/", 0, "Slash"},            {"slash", 0, "Slash"},
    // Keys that move the caret: a shortcut only with a holding modifier.
    {"left", 0, "ArrowLeft"},     {"arrowleft", 0, "ArrowLeft"},
    {"right", 0, "ArrowRight"},   {"arrowright", 0, "ArrowRight"},
    {"up", 0, "ArrowUp"},         {"arrowup", 0, "ArrowUp"},
    {"down", 0, "ArrowDown"},     {"arrowdown", 0, "ArrowDown"},
    {"home", 0, "Home"},          {"end", 0, "End"},
    {"pageup", 0, "PageUp"},      {"pagedown", 0, "PageDown"},
    {"insert", 0, "Insert"},      {"delete", 0, "Delete"},
    // Keys meant to be pressed alone.
    {"pause", 0, "Pause"},        {"mediaplaypause", 0, "MediaPlayPause"},
    {"mediatracknext", 0, "MediaTrackNext"}, {"mediatrackprevious", 0, "MediaTrackPrevious"},
}};

// The key code for a letter, digit or F1..F24 token.
std::optional<std::string> generated_code(const std::string& t) {
  if (t.size() == 1 && t[0] >= 'a' && t[0] <= 'z') return std::string("Key") + static_cast<char>(t[0] - 'a' + 'A');
  if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') return std::string("Digit") + t[0];
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    auto rest = t.substr(1);
    // "f0" and "f05" are no keys: a function key is written without a leading zero.
    if (rest[0] == '0') return std::nullopt;
    int n = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // At most two digits get here, so n cannot overflow: "f12" gives 1, then 12, and answers
    // "F12", while "f25" falls through to none.
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

const Token* find_token(const std::string& t) {
  for (const auto& token : kTokens)
    if (token.text == t) return &token;
  return nullptr;
}

}  // namespace

// Modifiers add up and the last key wins: "Control+Shift+Space" gives two flags and "Space", "A+B"
// gives "KeyB". A text of modifiers alone, such as "Control+", answers none.
std::optional<Shortcut> parse_hotkey(std::string_view text) {
  std::uint32_t modifiers = 0;
  std::optional<std::string> key;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    auto piece = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    auto token = lower(piece);
    if (const Token* t = find_token(token)) {
      if (t->modifier) modifiers |= t->modifier;
      else key = std::string(t->code);
    } else if (auto code = generated_code(token)) {
      key = std::move(*code);
    } else {
      log::module("ptt")->warn("Unknown key in hotkey: {}", log::outside(piece));
    }
    if (plus == std::string_view::npos) break;
    // After a trailing plus, start equals the text's size, which substr accepts and answers with
    // an empty piece.
    start = plus + 1;
  }
  if (!key) return std::nullopt;
  return Shortcut{modifiers, std::move(*key)};
}

std::optional<std::string> refusal(const Shortcut& shortcut) {
  // Shift alone does not hold a key: "Shift+A" passes only if the rules count "KeyA" as a lone
  // key, "Control+A" passes at once.
  if ((shortcut.modifiers & (kControl | kAlt | kSuper)) != 0 || rules::is_lone_key(shortcut.key)) return std::nullopt;
  return std::string(rules::shortcut_error);
}

// `text` is compared with `kept` byte for byte before any parsing, so a kept text that names no
// key still passes, while the same keys spelled another way are judged anew.
std::optional<std::string> stored_refusal(std::string_view text, std::string_view kept) {
  // Empty is no shortcut; a mouse button is push-to-talk's own.
  if (text.empty() || (!kept.empty() && text == kept) || parse_mouse_ptt_button(text)) return std::nullopt;
  auto shortcut = parse_hotkey(text);
  if (!shortcut) return std::string(no_key_text);
  return refusal(*shortcut);
}

// Stricter than stored_refusal: an empty text or "mouse4" names no key here and answers
// no_key_text.
std::expected<Shortcut, std::string> global_shortcut(std::string_view text) {
  auto shortcut = parse_hotkey(text);
  if (!shortcut) return std::unexpected(std::string(no_key_text));
  if (auto refused = refusal(*shortcut)) {
    log::module("ptt")->warn("Hotkey '{}' not registered: {}", log::outside(platform_hotkey_text(text)), *refused);
    return std::unexpected(std::move(*refused));
  }
  return std::move(*shortcut);
}

std::string hotkey_text(const Shortcut& shortcut) {
  std::string out;
  // The fixed order gives one text for one set of modifiers: "shift+ctrl+a", once parsed, comes
  // back as "Control+Shift+A".
  for (auto [flag, name] : {std::pair{kControl, "Control"}, {kAlt, "Alt"}, {kSuper, "Super"}, {kShift, "Shift"}})
    if (shortcut.modifiers & flag) out += std::string(name) + "+";
  std::string_view key = shortcut.key;
  // The sizes pick out just the letter and digit codes: "KeyA" becomes "A", "Digit7" becomes "7",
  // and "ArrowLeft" below becomes "Left". Other codes go out whole, and kTokens holds their
  // lower-case form.
  if ((key.size() == 4 && key.starts_with("Key")) || (key.size() == 6 && key.starts_with("Digit")))
    key = key.substr(key.size() - 1);
  else if (key.starts_with("Arrow"))
    key = key.substr(5);
  return out + std::string(key);
}

std::string platform_hotkey_text(std::string_view text) {
  // Linux (X11) names; the parser reads both sets alike.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRenamed{{
      {"option", "Alt"}, {"command", "Super"}, {"cmd", "Super"}, {"meta", "Super"}}};
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    const auto piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Trimmed and lowered for the comparison only: an unmatched piece keeps its case and spaces, a
    // matched one is replaced whole, so " option +g" becomes "Alt+g".
    const auto token = lower(trim(piece));
    std::string_view named = piece;
    for (const auto& [from, to] : kRenamed)
      if (token == from) named = to;
    out += named;
    if (plus == std::string_view::npos) break;
    out += '+';
    start = plus + 1;
  }
  // Saved text: a line break in it must not start a line of its own.
  return log::outside_text(out);
}

std::optional<int> parse_mouse_ptt_button(std::string_view text) {
  // Lowered but not trimmed, so "Mouse3" answers 3 and " mouse3" answers none.
  auto t = lower(text);
  if (t == "mouse3") return 3;
  if (t == "mouse4") return 4;
  if (t == "mouse5") return 5;
  return std::nullopt;
}

}  // namespace corvane::hotkey
