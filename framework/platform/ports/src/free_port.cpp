/*
 * Decides for each process listening on a port whether it may be ended, and logs the outcome. A
 * listener is first opened, so that its identity stays tied to the process, then compared with
 * this program by path and user. A match is still spared if it answers as the running instance, if
 * that question failed, or if it may hold the instance lock.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "fw/platform/ports.hpp"

namespace fw::platform {

void free_port(Ports& ports, std::uint16_t port, spdlog::logger& log) {
  const auto pids = ports.listener_pids(port);
  if (pids.empty()) {
    log.info("[Port {}] No listener found", port);
    return;
  }
  const auto own = ports.own_executable();
  // The outer optional means "not asked yet", the expected a failed question, the inner optional
  // that nobody answered. Asking can take seconds, so one answer serves all the listeners.
  std::optional<std::expected<std::optional<std::uint32_t>, std::string>> instance;  // asked once, when needed
  for (const auto pid : pids) {
    if (pid == ports.own_pid()) continue;
    auto held = ports.open_process(pid);
    if (!held) continue;  // it ended meanwhile
    const auto theirs = held->executable();
    // An unreadable path on either side is no match: two empty paths would otherwise compare
    // equal.
    if (own && !own->empty() && !theirs.empty() && held->same_user_as_us() && theirs == *own) {
      if (!instance) instance = ports.running_instance();
      if (!*instance) {
        log.warn("[Port {}] Held by another copy of this app (PID {}) that may still be running ({}) — not killing it.",
                 port, pid, instance->error());
      } else if (**instance == pid) {
        // When nobody answered, the empty optional equals no id, and the lock check below decides.
        log.warn("[Port {}] Held by the running instance of this app (PID {}) — not killing it.", port, pid);
      } else if (ports.may_hold_instance(pid)) {
        log.warn("[Port {}] Held by another copy of this app (PID {}) that holds the instance lock — not killing it.",
                 port, pid);
      } else {
        log.info("[Port {}] Killing zombie instance of this app (PID {})", port, pid);
        held->kill();
      }
      continue;
    }
    std::string name = theirs.filename().string();
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    log.warn("[Port {}] Held by '{}' (PID {}) — not killing an unrelated process. Close that app or change the port.",
             port, name, pid);
  }
}

}  // namespace fw::platform
