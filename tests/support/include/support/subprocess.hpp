#pragma once
// Runs a program with the given stdin text and environment additions, and
// collects its stdout, stderr and exit code (killed after `limit`).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

struct Finished {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// A child with our pipes on its stdin, stdout and (unless keep_stderr) stderr.
struct Piped {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

inline Piped spawn_piped(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::vector<std::string>& unset,
                         bool keep_stderr = false) {
  int in[2], out[2], err[2] = {-1, -1};
  // Close-on-exec, so a later child does not inherit this child's pipe ends
  // and keep it from seeing the end of its input (dup2 clears the flag on 0-2).
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || (!keep_stderr && pipe2(err, O_CLOEXEC))) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!keep_stderr) dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
    for (const auto& name : unset) unsetenv(name.c_str());
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!keep_stderr) close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  return {pid, in[1], out[0], err[0]};
}

// The line and its newline, whole, to the pipe `fd`; false once it is closed.
inline bool write_line_to(int fd, const std::string& line) {
  if (fd < 0) return false;
  std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

inline Finished run_program(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                            const std::map<std::string, std::string>& env = {},
                            const std::vector<std::string>& unset = {},
                            std::chrono::seconds limit = std::chrono::seconds(30)) {
  const Piped child = spawn_piped(path, args, env, unset);
  if (child.pid < 0) return {};
  const pid_t pid = child.pid;
  int out[2] = {child.out, -1}, err[2] = {child.err, -1};
  std::size_t written = 0;
  int in_fd = child.in;
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  Finished f;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_fd) {
        ssize_t n = write(in_fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[4096];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        (p.fd == out[0] ? out_open : err_open) = false;
        continue;
      }
      (p.fd == out[0] ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

// A program driven line by line: write a line, then wait for the reply or
// event line that answers it. Its stderr is collected on the side.
class Interactive {
 public:
  Interactive(const std::string& path, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& unset = {}) {
    const Piped child = spawn_piped(path, args, env, unset);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
    err_ = child.err;
  }
  Interactive(const Interactive&) = delete;
  Interactive& operator=(const Interactive&) = delete;
  ~Interactive() { (void)finish(std::chrono::seconds(10)); }

  bool write_line(const std::string& line) { return write_line_to(in_, line); }
  pid_t pid() const { return pid_; }

  // The first line not yet consumed for which `match` holds (earlier lines
  // are passed over and kept in skipped()); nothing after `limit`.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      while (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.erase(lines_.begin());
        if (match(line)) return line;
        skipped_.push_back(std::move(line));
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // Closes stdin and collects the rest: the exit code, the unread stdout, all of stderr.
  Finished finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    Finished f;
    if (pid_ <= 0) return f;
    if (in_ >= 0) close(in_);
    in_ = -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_ >= 0 || err_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid_, SIGKILL);
        break;
      }
      read_some(static_cast<int>(left.count()));
    }
    for (auto fd : {out_, err_})
      if (fd >= 0) close(fd);
    out_ = err_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (const auto& l : lines_) f.out += l + "\n";
    f.out += partial_;
    f.err = err_text_;
    return f;
  }

  // Reads on until stderr holds `text` (stdout lines are kept for wait_line); false after `limit`.
  bool wait_err(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_text_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  const std::string& err() const { return err_text_; }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  // One poll round; false when nothing can come any more or time ran out.
  bool read_some(int timeout_ms) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (fds.empty()) return false;
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return false;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      char buf[4096];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        close(p.fd);
        (p.fd == out_ ? out_ : err_) = -1;
        continue;
      }
      if (p.fd == err_) {
        err_text_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      partial_.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string partial_, err_text_;
  std::vector<std::string> lines_, skipped_;
};

// Everything a pipe gives until its writers have all closed it.
inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// A program kept running while a test talks to it line by line: stdin and
// stdout are ours, stderr is the test's. Ended with SIGTERM when dropped.
class Child {
 public:
  Child(const std::string& path, const std::map<std::string, std::string>& env = {},
        const std::vector<std::string>& unset = {}, const std::vector<std::string>& args = {}) {
    const Piped child = spawn_piped(path, args, env, unset, /*keep_stderr=*/true);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool write_line(const std::string& line) { return write_line_to(in_, line); }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // The next line of its stdout, or "" when none came within `limit`.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return next_line(std::chrono::steady_clock::now() + limit);
  }
  // The next line of its stdout, however long it takes; "" once it closed
  // stdout (ended). A hang is left to the test's own time limit.
  std::string read_line_until_end() { return next_line(std::nullopt); }

 private:
  std::string next_line(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      int wait_ms = -1;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        wait_ms = static_cast<int>(left.count());
      }
      pollfd p{out_, POLLIN, 0};
      int ready = poll(&p, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return "";
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

}  // namespace corvane::testing
