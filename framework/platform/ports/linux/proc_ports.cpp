// Listeners from /proc/net/tcp{,6}; their process from the socket inode
// under /proc/<pid>/fd; held and ended through a pidfd.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "fw/platform/autostart.hpp"
#include "fw/platform/instance.hpp"
#include "fw/platform/ports.hpp"

namespace fw::platform {

namespace proc {

// Reads one socket per row, split at white space. For port 8080 a row matches when its local
// address ends in ":1F90", since 0x1F90 is 8080, and its state is 0A. Rows that are too short or
// do not parse are skipped, so the header or a cut-off line yields nothing.
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(row >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (state != "0A") continue;
    // The last colon, as the port is what follows the address.
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    auto p = local.substr(colon + 1);
    if (std::from_chars(p.data(), p.data() + p.size(), value, 16).ec != std::errc{} || value != port) continue;
    std::uint64_t number = 0;
    // Inode 0 names no socket that could be found under a process's descriptors.
    if (std::from_chars(inode.data(), inode.data() + inode.size(), number).ec != std::errc{} || number == 0) continue;
    inodes.push_back(number);
  }
  return inodes;
}

}  // namespace proc

namespace {

// The running instance answers from a thread of its own, so only a stopped
// or wedged process misses this; generous, as missing it ends the process.
constexpr std::chrono::milliseconds kInstanceAnswerLimit{5000};

// A file that cannot be opened gives an empty text, so a system without the IPv6 table simply adds
// no rows.
std::string read_all(const char* path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The kernel appends " (deleted)" to the link once the file is unlinked. Dropping it lets a copy
// started before the program was replaced on disk still compare equal to the current path.
std::filesystem::path exe_of(std::uint32_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  std::string text = path.string();
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

// A pidfd becomes readable when its process ends, and the zero timeout makes this a check without
// waiting. A failing poll() counts as exited too, so the doubtful case is not acted on.
bool has_exited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

// Owns the pidfd. The path and the user are the values read when the process was opened, not
// looked up again.
class PidfdProcess : public HeldProcess {
 public:
  PidfdProcess(int fd, std::filesystem::path exe, bool same_user) : fd_(fd), exe_(std::move(exe)), same_user_(same_user) {}
  ~PidfdProcess() override { ::close(fd_); }
  std::filesystem::path executable() const override { return exe_; }
  bool same_user_as_us() const override { return same_user_; }
  // The signal goes through the pidfd, so it cannot reach a process that took over the number.
  // Waits at most one second for the exit, and not at all when the signal could not be sent.
  void kill() override {
    if (::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) != 0) return;
    // Its sockets close as it exits; give that a moment.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 1000);
  }

 private:
  int fd_;
  std::filesystem::path exe_;
  bool same_user_;
};

class ProcPorts : public Ports {
 public:
  // Goes from port to socket inodes through the two tables, then from inodes to processes by
  // comparing the links under each process's fd folder. Inode 12345, for example, is looked for as
  // the link text "socket:[12345]".
  std::vector<std::uint32_t> listener_pids(std::uint16_t port) override {
    std::vector<std::uint32_t> pids;
    std::vector<std::uint64_t> inodes = proc::listening_inodes(read_all("/proc/net/tcp"), port);
    for (auto i : proc::listening_inodes(read_all("/proc/net/tcp6"), port)) inodes.push_back(i);
    if (inodes.empty()) return pids;
    std::vector<std::string> wanted;
    for (auto i : inodes) wanted.push_back("socket:[" + std::to_string(i) + "]");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const auto name = entry.path().filename().string();
      std::uint32_t pid = 0;
      // Skips the entries of /proc that are not processes, such as "net" or "self".
      if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
      std::error_code fd_ec;
      bool holds = false;
      // A folder that may not be read, as for another user's process, ends the loop at once and
      // the process is not reported.
      for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fd_ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        if (link_ec) continue;
        holds = std::ranges::find(wanted, target) != wanted.end();
        // One match is enough, and stopping here lists a process once even if it holds several of
        // the sockets.
        if (holds) break;
      }
      if (holds) pids.push_back(pid);
    }
    return pids;
  }
  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }
  std::optional<std::filesystem::path> own_executable() override {
    auto exe = current_executable();
    if (!exe) return std::nullopt;
    return *exe;
  }
  std::unique_ptr<HeldProcess> open_process(std::uint32_t pid) override {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return nullptr;
    // Read its identity only now that it is held, then make sure the pid
    // still named it while we read.
    auto exe = exe_of(pid);
    struct stat st{};
    // The owner of /proc/<pid> stands for the user of the process; a failed stat() counts as
    // another user.
    bool same_user = ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::geteuid();
    // An id is not reused before its process has ended, so one that still runs here is the one
    // whose path and user were just read.
    if (has_exited(fd)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PidfdProcess>(fd, std::move(exe), same_user);
  }
  std::expected<std::optional<std::uint32_t>, std::string> running_instance() override {
    return answering_instance(kInstanceAnswerLimit);
  }
  // The qualified name calls the free function; unqualified, it would find this member and recurse
  // without end.
  bool may_hold_instance(std::uint32_t pid) override { return fw::platform::may_hold_instance(pid); }
};

}  // namespace

std::shared_ptr<Ports> make_system_ports() { return std::make_shared<ProcPorts>(); }

}  // namespace fw::platform
