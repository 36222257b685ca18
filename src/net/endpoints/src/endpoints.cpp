/*
 * Keeps one process-wide table of address overrides, filled and read under a single mutex; a
 * lookup hands back a copy of the override, or the caller's fallback when there is none.
 */
#include "net/endpoints.hpp"

#include <mutex>

namespace corvane::net {
namespace {
std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string, std::less<>>& overrides() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}
}  // namespace

std::string endpoint(std::string_view name, std::string_view fallback) {
  std::lock_guard g(lock());
  auto it = overrides().find(name);
  return it != overrides().end() ? it->second : std::string(fallback);
}

void set_endpoint(std::string_view name, std::string_view url) {
  std::lock_guard g(lock());
  overrides()[std::string(name)] = std::string(url);
}

bool set_endpoint_from_text(std::string_view text) {
  auto eq = text.find('=');
  // Splitting at the first '=' keeps later ones in the address: "A=u?x=1" sets A to "u?x=1", while
  // "=u" and "A=" are refused.
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) return false;
  set_endpoint(text.substr(0, eq), text.substr(eq + 1));
  return true;
}

std::map<std::string, std::string> endpoint_overrides() {
  std::lock_guard g(lock());
  return {overrides().begin(), overrides().end()};
}

}  // namespace corvane::net
