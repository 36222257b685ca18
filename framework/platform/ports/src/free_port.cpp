#include <algorithm>
#include <cctype>
#include <string>

#include "fw/platform/ports.hpp"

namespace fw::platform {

void free_port(Ports& ports, std::uint16_t port, spdlog::logger& log) {
  auto pid = ports.listener_pid(port);
  if (!pid) {
    log.info("[Port {}] No listener found", port);
    return;
  }
  if (*pid == ports.own_pid()) return;
  auto held = ports.open_process(*pid);
  if (!held) return;  // it ended meanwhile
  const auto own = ports.own_executable();
  const auto theirs = held->executable();
  if (own && !own->empty() && !theirs.empty() && held->same_user_as_us() && theirs == *own) {
    log.info("[Port {}] Killing zombie instance of this app (PID {})", port, *pid);
    held->kill();
    return;
  }
  std::string name = theirs.filename().string();
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  log.warn("[Port {}] Held by '{}' (PID {}) — not killing an unrelated process. Close that app or change the port.",
           port, name, *pid);
}

}  // namespace fw::platform
