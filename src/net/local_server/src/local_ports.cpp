/*
 * Keeps port settings in one process-wide map, read and written under one mutex.
 */
#include <map>
#include <mutex>
#include <string>

#include "net/local_server.hpp"

namespace corvane::net {
namespace {

std::mutex ports_mutex;
// Call with ports_mutex held; std::less<> lets find() take a string_view without building a
// string.
std::map<std::string, std::uint16_t, std::less<>>& ports() {
  static std::map<std::string, std::uint16_t, std::less<>> p;
  return p;
}

}  // namespace

std::uint16_t local_port(std::string_view server, std::uint16_t fallback) {
  std::lock_guard lock(ports_mutex);
  auto it = ports().find(server);
  // A stored 0 is returned as it is, not replaced by the fallback.
  return it == ports().end() ? fallback : it->second;
}

void set_local_port(std::string_view server, std::uint16_t port) {
  std::lock_guard lock(ports_mutex);
  ports()[std::string(server)] = port;
}

}  // namespace corvane::net
