// The lock is an flock on "instance.lock" (released by the kernel when the
// holder ends, however it ends); the socket is a Unix stream socket
// "instance.sock" answered by a thread of its own, so a busy main loop still
// answers. One request line per connection ("show" or "ping"), answered "ok".
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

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

bool fits_socket_address(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.native().size());
  return a;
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

// Sends one request and waits for "ok"; the answering process's id.
std::optional<std::uint32_t> ask(const fs::path& socket_path, std::string_view request,
                                 std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto address = socket_address(socket_path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return std::nullopt;
    if (!wait_for(fd, POLLOUT, deadline)) return std::nullopt;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
  }
  const std::string line = std::string(request) + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return std::nullopt;
  std::string answer;
  while (answer.find('\n') == std::string::npos && answer.size() < 64) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  if (answer != "ok\n") return std::nullopt;
  // The kernel's word for who listens, not the answer's.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(cred.pid);
}

class RuntimeInstanceLock : public InstanceLock {
 public:
  RuntimeInstanceLock(int lock_fd, fs::path socket_path) : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
  ~RuntimeInstanceLock() override {
    stop_answering();
    ::close(lock_fd_);
  }

  // Why the socket cannot be answered, when it cannot.
  std::optional<std::string> start_answering() {
    if (!fits_socket_address(socket_path_)) return fmt::format("{} is too long for a socket", socket_path_.string());
    ::unlink(socket_path_.c_str());  // a holder before us has ended: its socket is ours to replace
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = socket_address(socket_path_);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      const int e = errno;
      close_socket();
      return fmt::format("cannot listen on {}: {}", socket_path_.string(), error_text(e));
    }
    try {
      thread_ = std::thread([this] { answer(); });
    } catch (const std::system_error& e) {
      close_socket();
      return fmt::format("cannot answer {}: {}", socket_path_.string(), e.what());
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
    close_socket();
  }

 private:
  void close_socket() {
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
    }
    for (int& fd : wake_)
      if (fd >= 0) ::close(fd);
    listen_fd_ = wake_[0] = wake_[1] = -1;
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

  int lock_fd_;
  fs::path socket_path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_, stop_mutex_;
  std::function<void()> show_;
};

}  // namespace

InstanceClaim claim_instance(std::chrono::milliseconds patience) {
  InstanceClaim claim;
  auto dir = app_runtime_folder();
  if (!dir) {
    claim.reason = dir.error();
    return claim;
  }
  const fs::path lock_path = *dir / kLockName;
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    claim.reason = fmt::format("cannot open {}: {}", lock_path.string(), error_text(errno));
    return claim;
  }
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      auto lock = std::make_unique<RuntimeInstanceLock>(fd, *dir / kSocketName);
      if (auto problem = lock->start_answering()) claim.reason = *problem;
      claim.outcome = InstanceClaim::Outcome::Holder;
      claim.lock = std::move(lock);
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      claim.reason = fmt::format("cannot lock {}: {}", lock_path.string(), error_text(errno));
      ::close(fd);
      return claim;
    }
    const auto limit = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(left_ms(deadline)));
    if (auto pid = ask(*dir / kSocketName, "show", std::min(limit, kRequestLimit))) {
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

std::expected<std::optional<std::uint32_t>, std::string> answering_instance(std::chrono::milliseconds limit) {
  auto dir = app_runtime_folder();
  if (!dir) return std::unexpected(dir.error());
  const fs::path socket_path = *dir / kSocketName;
  if (!fits_socket_address(socket_path)) return std::unexpected(socket_path.string() + " is too long for a socket");
  return ask(socket_path, "ping", limit);
}

}  // namespace fw::platform
