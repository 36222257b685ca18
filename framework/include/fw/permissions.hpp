#pragma once
// The resolved permissions of the pages: which framework functions
// ("plugin:<namespace>|<function>") a window may call, and the global scopes
// the plugins enforce (the opener's address patterns).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fw/ipc.hpp"

namespace fw {

struct Grant {
  std::string window = "main";  // window label pattern ("*" matches any text)
  bool local_only = true;       // only pages of the app's own scheme
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  // Per namespace: {"allow": [{"url": pattern}...], "deny": [...]}.
  std::map<std::string, Json, std::less<>> global_scopes;

  bool allows(std::string_view key, const Caller& caller) const;
  // Whether a url passes the namespace's url scope: not denied and allowed.
  bool url_in_scope(std::string_view ns, std::string_view url) const;
};

// Glob with "*" for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace fw
