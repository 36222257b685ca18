/*
 * Decides whether a caller may use a command and whether an address lies within a namespace's
 * scope, both by glob patterns. What has no entry in the tables is refused.
 */
#include "fw/permissions.hpp"

#include <cctype>

namespace fw {

// `star` remembers the last '*' and `mark` the text position it has swallowed up to; on a mismatch
// the star takes one more character and matching resumes behind it. For "a*c" on "abcc", the star
// takes "b", then also the first "c", so that the last "c" ends both. A '*' matches any
// characters, slashes and dots included.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool PermissionTable::allows(std::string_view key, const Caller& caller) const {
  auto it = allowed.find(key);
  if (it == allowed.end()) return false;
  for (const Grant& g : it->second)
    if (glob_match(g.window, caller.window_label) && (caller.local_content || !g.local_only)) return true;
  return false;
}

bool PermissionTable::url_in_scope(std::string_view ns, std::string_view url) const {
  auto it = global_scopes.find(ns);
  if (it == global_scopes.end()) return false;
  // Schemes are case-insensitive; patterns are written in lower case.
  std::string normal(url);
  for (char& c : normal) {
    if (c == ':') break;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  auto matches = [&](const char* list) {
    const Json& entries = it->second.value(list, Json::array());
    for (const auto& e : entries)
      if (e.contains("url") && e["url"].is_string() && glob_match(e["url"].get<std::string>(), normal)) return true;
    return false;
  };
  // A deny match wins over any allow match, and an address in neither list is refused.
  return !matches("deny") && matches("allow");
}

}  // namespace fw
