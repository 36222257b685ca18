/*
 * Turns shortcut text into a modifier mask plus a canonical key name, and back. The parser splits
 * at each plus sign, lowercases and trims the piece, then tries it as a modifier and after that as
 * a key. The helpers therefore compare against lowercase names only. Text written by to_string for
 * a parsed shortcut parses back to an equal one.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "fw/platform/global_shortcuts.hpp"

namespace fw::platform {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "commandorcontrol" and its variants mean Control, while "command" alone means Super.
std::optional<std::uint32_t> modifier_of(const std::string& t) {
  if (t == "shift") return kShift;
  if (t == "control" || t == "ctrl" || t == "commandorcontrol" || t == "cmdorctrl" || t == "commandorctrl" ||
      t == "cmdorcontrol")
    return kControl;
  if (t == "alt" || t == "option") return kAlt;
  if (t == "super" || t == "meta" || t == "command" || t == "cmd") return kSuper;
  return std::nullopt;
}

// Key names and their aliases, by canonical code name.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"space", "Space"},         {"enter", "Enter"},           {"return", "Enter"},
    {"tab", "Tab"},             {"escape", "Escape"},         {"esc", "Escape"},
    {"backspace", "Backspace"}, {"delete", "Delete"},         {"del", "Delete"},
    {"insert", "Insert"},       {"home", "Home"},             {"end", "End"},
    {"pageup", "PageUp"},       {"pagedown", "PageDown"},     {"arrowup", "ArrowUp"},
    {"up", "ArrowUp"},          {"arrowdown", "ArrowDown"},   {"down", "ArrowDown"},
    {"arrowleft", "ArrowLeft"}, {"left", "ArrowLeft"},        {"arrowright", "ArrowRight"},
    {"right", "ArrowRight"},    {"minus", "Minus"},           {"-", "Minus"},
    {"equal", "Equal"},         {"=", "Equal"},               {"bracketleft", "BracketLeft"},
    {"[", "BracketLeft"},       {"bracketright", "BracketRight"}, {"]", "BracketRight"},
    {"backslash", "Backslash"}, {"\\", "Backslash"},          {"semicolon", "Semicolon"},
    {";", "Semicolon"},         {"quote", "Quote"},           {"'", "Quote"},
    {"backquote", "Backquote"}, {"`", "Backquote"},           {"comma", "Comma"},
    {",", "Comma"},             {"period", "Period"},         {".", "Period"},
    {"slash", "Slash"},         {"/", "Slash"},               {"printscreen", "PrintScreen"},
    {"scrolllock", "ScrollLock"}, {"pause", "Pause"},         {"capslock", "CapsLock"},
    {"numlock", "NumLock"},     {"numpadadd", "NumpadAdd"},   {"numpadsubtract", "NumpadSubtract"},
    {"numpadmultiply", "NumpadMultiply"}, {"numpaddivide", "NumpadDivide"}, {"numpaddecimal", "NumpadDecimal"},
    {"numpadenter", "NumpadEnter"}, {"mediaplaypause", "MediaPlayPause"}, {"mediatracknext", "MediaTrackNext"},
    {"mediatrackprevious", "MediaTrackPrevious"},
};

// Takes a lowercase token and returns the canonical name, which keysym_of relies on for its exact
// spelling. A lone "f" is the letter KeyF; only "f" followed by digits is a function key.
std::optional<std::string> key_of(const std::string& t) {
  if (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0])))
    return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  if (t.size() == 4 && t.starts_with("key") && std::isalpha(static_cast<unsigned char>(t[3])))
    return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(t[3])));
  if (t.size() == 1 && std::isdigit(static_cast<unsigned char>(t[0]))) return "Digit" + t;
  if (t.size() == 6 && t.starts_with("digit") && std::isdigit(static_cast<unsigned char>(t[5])))
    return "Digit" + t.substr(5);
  if (t.size() == 7 && t.starts_with("numpad") && std::isdigit(static_cast<unsigned char>(t[6])))
    return "Numpad" + t.substr(6);
  // At most two digits, all checked, so std::stoi can neither throw nor overflow. "f05" becomes
  // "F5", while "f0" and "f25" are refused.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& [alias, name] : kAliases)
    if (alias == t) return std::string(name);
  return std::nullopt;
}

}  // namespace

std::optional<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut s;
  bool have_key = false;
  std::size_t start = 0;
  // `<=` allows one more round after a trailing plus: in "Control+" the next start is 8, equal to
  // the size, so the empty last token is seen and the text refused. Empty text fails the same way.
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    std::string token = lower(text.substr(start, plus - start));
    // Only spaces are trimmed. For a token of spaces alone, the first erase removes everything,
    // and the second starts at npos + 1 = 0, which is harmless on an empty string.
    token.erase(0, token.find_first_not_of(' '));
    token.erase(token.find_last_not_of(' ') + 1);
    if (token.empty()) return std::nullopt;
    if (auto m = modifier_of(token)) {
      // Order and repeats do not matter: "Ctrl+Control+A" sets the same bit twice.
      s.modifiers |= *m;
    } else if (auto k = key_of(token); k && !have_key) {
      s.key = *k;
      have_key = true;
    } else {
      // Reached by an unknown name and also by a second key, as in "A+B".
      return std::nullopt;
    }
    start = plus + 1;
    if (plus == text.size()) break;
  }
  // Modifiers alone are no shortcut, but a key without modifiers is accepted.
  if (!have_key) return std::nullopt;
  return s;
}

// The order is fixed whatever the input order was: "shift+ctrl+f" comes back as
// "Control+Shift+KeyF".
std::string to_string(const Shortcut& s) {
  std::string out;
  if (s.modifiers & kSuper) out += "Super+";
  if (s.modifiers & kControl) out += "Control+";
  if (s.modifiers & kAlt) out += "Alt+";
  if (s.modifiers & kShift) out += "Shift+";
  return out + s.key;
}

}  // namespace fw::platform
