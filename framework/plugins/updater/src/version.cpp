/*
 * Parses, prints and orders semantic versions. parse() peels the text from the back, build part
 * first, then pre-release, then the three core numbers, and gives nothing if any piece is
 * malformed. The ordering relies on what parse() guarantees, namely that numeric identifiers have
 * no leading zeros.
 */
#include "fw/updater/version.hpp"

#include <charconv>

namespace fw::updater {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Refuses leading zeros and values beyond 64 bits: "0" and "10" pass, "01" and
// "18446744073709551616" do not.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part;
// callers reject those. The parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  // The plus goes first because a build part may itself contain a dash: in "1.0.0+a-b" there is no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (auto id : split(v.build, '.'))
      if (!valid_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first dash separates: "1.0.0-rc-1.2" has the identifiers "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric identifier must also pass number(), so "1.0.0-01" is refused while "1.0.0-0a" is
      // fine.
      if (!valid_identifier(id) || (is_numeric(id) && !number(id))) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) s += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

// Compares core numbers, then pre-release identifiers from left to right. The build part is not
// looked at, so "1.0.0+a" and "1.0.0+b" come out equal here.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.prerelease.empty() != b.prerelease.empty())
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger one, so "9" sorts before "10" with
      // no conversion. Equal lengths compare correctly as text.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier sorts before one with letters: "1.0.0-1" comes before "1.0.0-alpha".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list is the later version: "1.0.0-alpha" comes
  // before "1.0.0-alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace fw::updater
