// The instance is an abstract Unix socket named by the user's id and this
// program's executable: every start of the program by the user meets the same
// name whatever its environment, no file is left behind, and the kernel frees
// the name when its holder ends, however it ends. Holding the bound socket is
// the lock; a thread of its own answers it, so a busy main loop still answers.
// One request line per connection ("show" or "ping"), answered "ok".
//
// Anyone may bind an abstract name. When one of another user holds ours (or
// any holder that is not a copy of this program), the lock falls back to an
// flock on "instance.lock" with a socket "instance.sock" beside it, in the
// private folder under the home, which every start finds whatever its
// environment. Who holds the name is the kernel's word (its socket
// diagnostics), never a table line, which a name could forge.
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fw/platform/instance.hpp"
#include "fw/platform/known_folders.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// How long one request may take to arrive once connected.
constexpr std::chrono::milliseconds kRequestLimit{1000};
// Between tries while the holder does not answer.
constexpr std::chrono::milliseconds kRetryPause{50};

std::string error_text(int e) { return std::strerror(e); }

// A socket's address: a path, or an abstract name (leading NUL).
struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  std::string shown;  // for messages
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Every address is built here: none when it does not fit sun_path.
std::optional<UnixAddress> path_address(const fs::path& path) {
  UnixAddress a;
  if (path.native().size() >= sizeof a.address.sun_path) return std::nullopt;
  a.address.sun_family = AF_UNIX;
  std::memcpy(a.address.sun_path, path.c_str(), path.native().size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.native().size() + 1);
  a.shown = path.string();
  return a;
}

std::optional<UnixAddress> abstract_address(std::string_view name) {
  UnixAddress a;
  if (name.size() + 1 > sizeof a.address.sun_path) return std::nullopt;
  a.address.sun_family = AF_UNIX;
  std::memcpy(a.address.sun_path + 1, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  a.shown = "@" + std::string(name);
  return a;
}

// "<executable name>.instance.<uid>": named like the runtime folder, so the
// same program copied or linked elsewhere, which keeps this user's files, is
// the same instance.
std::expected<std::string, std::string> instance_name() {
  auto exe = current_executable();
  if (!exe || exe->filename().empty()) return std::unexpected(std::string("this program's executable is not known"));
  const std::string tail = fmt::format(".instance.{}", ::geteuid());
  std::string name = exe->filename().string();
  name.resize(std::min(name.size(), sizeof(sockaddr_un{}.sun_path) - 1 - tail.size()));
  return name + tail;
}

int left_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, left_ms(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

struct Asked {
  std::optional<uid_t> listener_uid;  // whoever listens, once connected (the kernel's word)
  std::optional<std::uint32_t> pid;   // the answering process, when it answered "ok"
};

// Sends one request and waits for "ok".
Asked ask(const UnixAddress& address, std::string_view request, std::chrono::milliseconds limit) {
  Asked asked;
  const auto deadline = Clock::now() + limit;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return asked;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A full backlog answers EAGAIN: a holder that does not accept, as if silent.
  if (::connect(fd, address.get(), address.length) != 0) return asked;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return asked;
  asked.listener_uid = cred.uid;
  if (cred.uid != ::geteuid()) return asked;  // not this user's: nothing to say to it
  const std::string line = std::string(request) + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return asked;
  std::string answer;
  while (answer.find('\n') == std::string::npos && answer.size() < 64) {
    if (!wait_for(fd, POLLIN, deadline)) return asked;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return asked;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  if (answer == "ok\n") asked.pid = static_cast<std::uint32_t>(cred.pid);
  return asked;
}

class RuntimeInstanceLock : public InstanceLock {
 public:
  // `listen_fd` bound and listening. `lock_fd`: the flock of the folder's
  // lock, or -1 where the bound name itself is the lock (then it stays bound
  // until this object goes, answering or not). `socket_file`: to remove.
  RuntimeInstanceLock(int listen_fd, int lock_fd, fs::path socket_file)
      : listen_fd_(listen_fd), lock_fd_(lock_fd), socket_file_(std::move(socket_file)) {}
  ~RuntimeInstanceLock() override {
    stop_answering();
    close_listener();
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  // Why the socket cannot be answered, when it cannot.
  std::optional<std::string> start_answering() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) return fmt::format("cannot answer the instance socket: {}", error_text(errno));
    try {
      thread_ = std::thread([this] { answer(); });
    } catch (const std::system_error& e) {
      close_wake();
      return fmt::format("cannot answer the instance socket: {}", e.what());
    }
    return std::nullopt;
  }

  void on_show(std::function<void()> show) override {
    std::lock_guard lock(mutex_);
    show_ = std::move(show);
  }

  void stop_answering() override {
    std::lock_guard stopping(stop_mutex_);
    if (thread_.joinable()) {
      char c = 0;
      (void)!::write(wake_[1], &c, 1);
      thread_.join();
    }
    close_wake();
    if (lock_fd_ >= 0) close_listener();  // the flock holds on
  }

 private:
  void close_wake() {
    for (int& fd : wake_)
      if (fd >= 0) ::close(fd);
    wake_[0] = wake_[1] = -1;
  }
  void close_listener() {
    if (listen_fd_ < 0) return;
    ::close(listen_fd_);
    if (!socket_file_.empty()) ::unlink(socket_file_.c_str());
    listen_fd_ = -1;
  }

  void answer() {
    for (;;) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      serve_one(fd);
      ::close(fd);
    }
  }

  void serve_one(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
    const auto deadline = Clock::now() + kRequestLimit;
    std::string line;
    while (line.find('\n') == std::string::npos && line.size() < 64) {
      if (!wait_for(fd, POLLIN, deadline)) return;
      char buf[64];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      line.append(buf, static_cast<std::size_t>(n));
    }
    if (line == "show\n") {
      std::function<void()> show;
      {
        std::lock_guard lock(mutex_);
        show = show_;
      }
      if (show) show();
    } else if (line != "ping\n") {
      return;
    }
    (void)::send(fd, "ok\n", 3, MSG_NOSIGNAL);
  }

  int listen_fd_;
  int lock_fd_;
  fs::path socket_file_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_, stop_mutex_;
  std::function<void()> show_;
};

// A listening socket at `address`; the errno when it cannot be bound.
std::expected<int, int> listen_at(const UnixAddress& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  if (::bind(fd, address.get(), address.length) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

InstanceClaim holder(int listen_fd, int lock_fd, fs::path socket_file) {
  InstanceClaim claim;
  auto lock = std::make_unique<RuntimeInstanceLock>(listen_fd, lock_fd, std::move(socket_file));
  if (auto problem = lock->start_answering()) claim.reason = *problem;
  claim.outcome = InstanceClaim::Outcome::Holder;
  claim.lock = std::move(lock);
  return claim;
}

// The folders a stand-in lock may be in that can be used (`app_instance_folders`),
// and why each other one cannot.
struct Places {
  std::vector<fs::path> usable;
  bool first_usable = false;  // the one every start finds whatever its environment
  std::string refusals;
};

Places instance_places() {
  Places places;
  auto folders = app_instance_folders();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i]) {
      places.usable.push_back(*folders[i]);
      if (i == 0) places.first_usable = true;
    } else {
      places.refusals += (places.refusals.empty() ? "" : "; ") + folders[i].error();
    }
  }
  return places;
}

// The copy that answers a request in one of the places' sockets.
std::optional<std::uint32_t> ask_in_places(const Places& places, std::string_view request,
                                           std::chrono::milliseconds limit) {
  for (const auto& dir : places.usable)
    if (auto address = path_address(dir / kSocketName))
      if (auto pid = ask(*address, request, limit).pid) return pid;
  return std::nullopt;
}

std::optional<std::uint32_t> earlier_copy_running();

// A copy runs that holds no lock this start can find and started before this
// one: it is the running instance, which cannot be asked to show its window.
std::optional<InstanceClaim> running_unasked(const std::string& why) {
  auto copy = earlier_copy_running();
  if (!copy) return std::nullopt;
  InstanceClaim claim;
  claim.outcome = InstanceClaim::Outcome::RunningUnasked;
  claim.running_pid = *copy;
  claim.reason = why;
  return claim;
}

// The lock in a private folder (`app_instance_folders`), for when another
// holds the abstract `name`. Where none can be used, or only one this start's
// environment names, a copy of this program that runs is the running one.
InstanceClaim claim_in_folder(const UnixAddress& name, Clock::time_point deadline, const std::string& why) {
  InstanceClaim claim;
  const Places places = instance_places();
  if (places.usable.empty()) {
    claim.reason = why + "; " + places.refusals;
    return claim;
  }
  const fs::path* dir = &places.usable.front();
  const fs::path lock_path = *dir / kLockName;
  auto address = path_address(*dir / kSocketName);
  if (!address) {
    claim.reason = fmt::format("{}; {} is too long for a socket", why, (*dir / kSocketName).string());
    return claim;
  }
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    claim.reason = fmt::format("{}; cannot open {}: {}", why, lock_path.string(), error_text(errno));
    return claim;
  }
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // A copy that took the name as the other let go of it, and looked for
      // this lock before it was held, runs on the name: it is the one.
      auto pid = ask(name, "show", kRequestLimit).pid;
      if (!pid) pid = ask_in_places(places, "show", kRequestLimit);
      if (pid) {
        claim.outcome = InstanceClaim::Outcome::AskedRunning;
        claim.running_pid = *pid;
        ::close(fd);
        return claim;
      }
      // A folder only this environment names: a copy started in another
      // holds its lock where this one cannot look.
      if (!places.first_usable)
        if (auto running = running_unasked(why + "; " + places.refusals)) {
          ::close(fd);
          return std::move(*running);
        }
      ::unlink(address->shown.c_str());  // a holder before us has ended: its socket is ours to replace
      auto listening = listen_at(*address);
      if (!listening) {
        auto claimed = holder(-1, fd, {});
        claimed.in_folder = why;
        claimed.reason = fmt::format("cannot listen on {}: {}", address->shown, error_text(listening.error()));
        return claimed;
      }
      auto claimed = holder(*listening, fd, address->shown);
      claimed.in_folder = why;
      return claimed;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      claim.reason = fmt::format("{}; cannot lock {}: {}", why, lock_path.string(), error_text(errno));
      ::close(fd);
      return claim;
    }
    const auto limit = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(left_ms(deadline)));
    if (auto pid = ask(*address, "show", std::min(limit, kRequestLimit)).pid) {
      claim.outcome = InstanceClaim::Outcome::AskedRunning;
      claim.running_pid = *pid;
      ::close(fd);
      return claim;
    }
    if (Clock::now() >= deadline) {
      claim.outcome = InstanceClaim::Outcome::NoAnswer;
      ::close(fd);
      return claim;
    }
    std::this_thread::sleep_for(std::min(kRetryPause, std::chrono::milliseconds(left_ms(deadline))));
  }
}

// The socket bound to an abstract name, as the kernel tells it.
struct BoundSocket {
  std::uint32_t inode = 0;
  std::optional<uid_t> uid;  // its owner, where the kernel says (5.3 and later)
};

// The socket bound to the abstract `name` in this network namespace, from
// the kernel's socket diagnostics: the name compared byte for byte, so no
// other name can pass for it. None bound: nullopt; why, when they cannot be asked.
std::expected<std::optional<BoundSocket>, std::string> bound_socket(std::string_view name) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::unexpected(fmt::format("socket diagnostics: {}", error_text(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0u;
  ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::unexpected(fmt::format("socket diagnostics: {}", error_text(errno)));
  std::string wanted(1, '\0');
  wanted += name;
  std::optional<BoundSocket> found;
  alignas(nlmsghdr) char buf[32768];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(fmt::format("socket diagnostics: {}", n < 0 ? error_text(errno) : "no answer"));
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return found;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return std::unexpected(fmt::format("socket diagnostics: {}", error_text(-e->error)));
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
      const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
      std::optional<BoundSocket> socket;
      std::optional<uid_t> uid;
      int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
      for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(msg) + 1); RTA_OK(a, attrs);
           a = RTA_NEXT(a, attrs)) {
        const std::string_view payload(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
        if (a->rta_type == UNIX_DIAG_NAME && payload == wanted) socket = BoundSocket{msg->udiag_ino, {}};
        if (a->rta_type == UNIX_DIAG_UID && payload.size() == sizeof(uid_t)) {
          uid_t u;
          std::memcpy(&u, payload.data(), sizeof u);
          uid = u;
        }
      }
      if (socket && !found) {
        socket->uid = uid;
        found = socket;
      }
    }
  }
}

// Whether process `pid` is a copy of this program run by this user.
enum class Copy { No, Yes, Hidden };

// Hidden: one of this user's processes that lets no one read its files
// (non-dumpable) and runs under this program's name as the kernel keeps it
// (cut to 15 bytes). It cannot be shown to be no copy; another user's
// process never passes, nor the user's own of another name (an ssh agent).
Copy copy_of_this_program(std::uint32_t pid) {
  auto own = current_executable();
  if (!own) return Copy::No;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st{};
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return Copy::No;
  const std::string own_name = own->filename().string();
  std::error_code ec;
  std::string exe = fs::read_symlink(proc + "/exe", ec).filename().string();
  if (ec) {
    if (ec != std::errc::permission_denied) return Copy::No;
    std::string comm;
    std::getline(std::ifstream(proc + "/comm"), comm);
    return !comm.empty() && comm == own_name.substr(0, 15) ? Copy::Hidden : Copy::No;
  }
  // Replaced by an update since it started.
  if (constexpr std::string_view gone = " (deleted)"; exe.ends_with(gone)) exe.resize(exe.size() - gone.size());
  return exe == own_name ? Copy::Yes : Copy::No;
}

// Whether process `pid`'s open files hold socket `inode`, or one of the files
// `locks`; none when they cannot be read.
std::optional<bool> holds(std::uint32_t pid, std::optional<std::uint32_t> inode, const std::vector<fs::path>& locks) {
  std::vector<std::pair<dev_t, ino_t>> lock_ids;
  for (const auto& lock : locks)
    if (struct stat lock_st{}; ::stat(lock.c_str(), &lock_st) == 0) lock_ids.emplace_back(lock_st.st_dev, lock_st.st_ino);
  const std::string socket = inode ? fmt::format("socket:[{}]", *inode) : std::string();
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : fs::directory_iterator(fds, ec)) {
    std::error_code link_ec;
    const auto target = fs::read_symlink(fd.path(), link_ec).string();
    if (link_ec) continue;
    if (!socket.empty() && target == socket) return true;
    struct stat st{};
    if (!lock_ids.empty() && ::stat(fd.path().c_str(), &st) == 0 &&
        std::ranges::find(lock_ids, std::pair{st.st_dev, st.st_ino}) != lock_ids.end())
      return true;
  }
  if (ec) return std::nullopt;
  return false;
}

// Whether a copy of this program holds socket `inode`, bound whether it lets
// anyone in or not (starting, frozen, exiting, its queue full). Without the
// inode (the kernel could not be asked): whether another copy runs at all.
// A hidden copy may hold it: its files cannot be read to say otherwise.
std::optional<std::uint32_t> copy_holding(std::optional<std::uint32_t> inode) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto pid = entry.path().filename().string();
    if (pid.empty() || !std::ranges::all_of(pid, [](unsigned char c) { return std::isdigit(c); })) continue;
    const auto id = static_cast<std::uint32_t>(std::stoul(pid));
    const Copy copy = copy_of_this_program(id);
    if (copy == Copy::No) continue;
    if (inode ? copy == Copy::Hidden || holds(id, inode, {}).value_or(false) : id != self) return id;
  }
  return std::nullopt;
}

bool held_by_this_program(std::optional<std::uint32_t> inode) { return copy_holding(inode).has_value(); }

// When process `pid` started, in clock ticks since the boot; none when unreadable.
std::optional<unsigned long long> start_time(std::uint32_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const auto name_end = stat.rfind(')');  // the name may hold spaces and brackets
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 20; ++i)  // the state is the 3rd field, the start time the 22nd
    if (!(fields >> field)) return std::nullopt;
  if (field.empty() || !std::ranges::all_of(field, [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return std::stoull(field);
}

// Another copy of this program run by this user, hidden or not, that started
// before this one (of two in the same tick, the lower id): of two starts at
// once with no lock between them, each finds the other and one must run.
std::optional<std::uint32_t> earlier_copy_running() {
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto own = start_time(self);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto pid = entry.path().filename().string();
    if (pid.empty() || !std::ranges::all_of(pid, [](unsigned char c) { return std::isdigit(c); })) continue;
    const auto id = static_cast<std::uint32_t>(std::stoul(pid));
    if (id == self || copy_of_this_program(id) == Copy::No) continue;
    const auto started = start_time(id);
    if (!own || !started || *started < *own || (*started == *own && id < self)) return id;
  }
  return std::nullopt;
}

// Whether a copy holds the lock in one of the folders (one that met the name
// taken by another when it started).
bool folder_lock_held() {
  for (const auto& dir : instance_places().usable) {
    int fd = ::open((dir / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return true;
  }
  return false;
}

// Takes the lock, or asks its holder; NoFolder whatever else runs.
InstanceClaim claim_or_ask(std::chrono::milliseconds patience) {
  InstanceClaim claim;
  auto name = instance_name();
  if (!name) {
    claim.reason = name.error();
    return claim;
  }
  const auto address = *abstract_address(*name);  // the name is made to fit
  const auto deadline = Clock::now() + patience;
  for (;;) {
    auto listening = listen_at(address);
    if (listening) {
      if (!folder_lock_held()) {
        // Without the folder every start finds, a copy that started while
        // another user held the name may run with a lock this start cannot
        // find, or none: it is the running one.
        if (const Places places = instance_places(); !places.first_usable)
          if (auto running = running_unasked(address.shown + " was let go of while a copy runs; " + places.refusals)) {
            ::close(*listening);
            return std::move(*running);
          }
        return holder(*listening, -1, {});
      }
      ::close(*listening);
      return claim_in_folder(address, deadline, "the instance lock under the home is held");
    }
    if (listening.error() != EADDRINUSE) {
      claim.reason = fmt::format("cannot listen on {}: {}", address.shown, error_text(listening.error()));
      return claim;
    }
    const auto limit = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(left_ms(deadline)));
    const auto asked = ask(address, "show", std::min(limit, kRequestLimit));
    if (asked.pid) {
      claim.outcome = InstanceClaim::Outcome::AskedRunning;
      claim.running_pid = *asked.pid;
      return claim;
    }
    if (asked.listener_uid && *asked.listener_uid != ::geteuid())
      return claim_in_folder(address, deadline, fmt::format("{} is held by user {}", address.shown, *asked.listener_uid));
    // Not let in (not listening, or its queue full): who holds the name
    // decides. Only a copy of this program is waited for; where the kernel
    // cannot be asked, any copy that runs.
    auto bound = bound_socket(*name);
    if (bound && *bound) {
      if ((*bound)->uid && *(*bound)->uid != ::geteuid())
        return claim_in_folder(address, deadline, fmt::format("{} is held by user {}", address.shown, *(*bound)->uid));
      if (!held_by_this_program((*bound)->inode))
        return claim_in_folder(address, deadline, address.shown + " is held by a process that is not this program");
    } else if (!bound && !held_by_this_program(std::nullopt)) {
      return claim_in_folder(address, deadline, address.shown + " is held while no other copy of this program runs");
    }
    // The copy waited for may be one that met the name taken: it answers in the folder.
    if (auto pid = ask_in_places(instance_places(), "show", std::min(limit, kRequestLimit))) {
      claim.outcome = InstanceClaim::Outcome::AskedRunning;
      claim.running_pid = *pid;
      return claim;
    }
    if (Clock::now() >= deadline) {
      claim.outcome = InstanceClaim::Outcome::NoAnswer;
      return claim;
    }
    std::this_thread::sleep_for(std::min(kRetryPause, std::chrono::milliseconds(left_ms(deadline))));
  }
}

}  // namespace

InstanceClaim claim_instance(std::chrono::milliseconds patience) {
  auto claim = claim_or_ask(patience);
  // With no lock to hold, a copy that runs is the running one.
  if (claim.outcome == InstanceClaim::Outcome::NoFolder)
    if (auto running = running_unasked(claim.reason)) return std::move(*running);
  return claim;
}

std::expected<std::optional<std::uint32_t>, std::string> answering_instance(std::chrono::milliseconds limit) {
  auto name = instance_name();
  if (!name) return std::unexpected(name.error());
  if (auto pid = ask(*abstract_address(*name), "ping", limit).pid) return pid;
  // Where another holds the name, ours answers in a folder.
  return ask_in_places(instance_places(), "ping", limit);
}

bool may_hold_instance(std::uint32_t pid) {
  auto name = instance_name();
  if (!name) return true;
  std::optional<std::uint32_t> inode;
  if (auto bound = bound_socket(*name); !bound) {
    return true;  // the name's holder cannot be told
  } else if (*bound) {
    // The name another user's or another program's: no copy holds it, and a
    // live copy may be the running one, with a lock or none.
    if ((*bound)->uid ? *(*bound)->uid != ::geteuid() : !held_by_this_program((*bound)->inode)) return true;
    inode = (*bound)->inode;
  }
  // Without the folder every start finds, a copy's lock may be where this
  // start cannot look, or there may be none to hold.
  const Places places = instance_places();
  if (!places.first_usable) return true;
  std::vector<fs::path> locks;
  for (const auto& dir : places.usable) locks.push_back(dir / kLockName);
  // Unreadable: it cannot be shown to hold neither.
  return holds(pid, inode, locks).value_or(true);
}

}  // namespace fw::platform
