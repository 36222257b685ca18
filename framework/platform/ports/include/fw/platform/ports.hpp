#pragma once
// Freeing a local TCP port that a stale copy of this program still holds, so
// that a local server of this process can bind it. The decisions are portable;
// finding the listener and ending it are the platform's.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace fw::platform {

// A listener's process, held open from before its identity was read, so
// that ending it can never hit another process that reused the id.
class HeldProcess {
 public:
  virtual ~HeldProcess() = default;
  // The executable (" (deleted)" dropped); empty when it cannot be read.
  virtual std::filesystem::path executable() const = 0;
  virtual bool same_user_as_us() const = 0;
  virtual void kill() = 0;
};

class Ports {
 public:
  virtual ~Ports() = default;
  // Every process found listening on the TCP port (127.0.0.1, [::1] or any
  // other local address), each once.
  virtual std::vector<std::uint32_t> listener_pids(std::uint16_t port) = 0;
  virtual std::uint32_t own_pid() = 0;
  // This program's executable; none when it cannot be found.
  virtual std::optional<std::filesystem::path> own_executable() = 0;
  // Null when the process has gone (or cannot be opened).
  virtual std::unique_ptr<HeldProcess> open_process(std::uint32_t pid) = 0;
  // The process that answers this program's instance socket within a short
  // time (none when none does); why, when that cannot be asked.
  virtual std::expected<std::optional<std::uint32_t>, std::string> running_instance() = 0;
  // False only when the process is shown to hold no instance lock of this
  // program (answering or not).
  virtual bool may_hold_instance(std::uint32_t pid) = 0;
};

// Ends each listener of the port that is another copy of this program (same
// user, same executable) shown to hold no instance: it answers no instance
// socket and holds no instance lock. Leaves the running instance, a copy that
// holds the lock (answering or not), one that cannot be told from it, and any
// other program alone, with a log line.
void free_port(Ports& ports, std::uint16_t port, spdlog::logger& log);

// The process-wide ports layer (Linux: /proc and pidfds); tests replace it.
std::shared_ptr<Ports> make_system_ports();

namespace proc {
// Socket inodes of the listening rows (state 0A) for `port` in the text of
// /proc/net/tcp or /proc/net/tcp6.
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port);
}  // namespace proc

}  // namespace fw::platform
