#pragma once
// A service's hostile text: an OSC title and BEL, a screen clear, a bidi
// override, and CR LF with a line of its own; how a log line shows it once
// escaped; and the raw forms no log line may carry.
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

inline const std::string kForged = "[2026-01-01T00:00:00.000Z ERROR corvane_pro_lib] FORGED";

inline std::string hostile(const std::string& what) { return what + "\x1b]0;owned\x07\x1b[2J\u202e\r\n" + kForged; }
inline std::string shown(const std::string& what) {
  return what + "\\x1b]0;owned\\x07\\x1b[2J\\u202e\\r\\n" + kForged;
}

inline std::vector<std::string> raw_breaches(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"ESC", "\x1b"}, {"BEL", "\x07"}, {"CR", "\r"}, {"U+202E", "\u202e"}, {"a forged line", "\n" + kForged}})
    if (text.find(bytes) != std::string::npos) found.push_back(what);
  return found;
}

// No filter (errors and the lines that must be seen), then each level.
inline const std::vector<std::string> kLevels = {"", "error", "warn", "info", "debug", "trace"};

}  // namespace corvane::testing
