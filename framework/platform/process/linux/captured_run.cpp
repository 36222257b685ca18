/*
 * Runs one program and collects both its output streams through two pipes, polled together so that
 * a child filling one cannot stall while the other is being read. A single deadline covers the
 * reading and the wait for the end; a child that passes it is killed. Either way wait() then
 * supplies the exit code.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fw/platform/captured_run.hpp"

namespace fw::platform {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // The -1 makes a second close harmless: the destructor skips this end instead of closing a
    // descriptor number reused since.
    fd[i] = -1;
  }
  void close_both() {
    close_end(0);
    close_end(1);
  }
};

}  // namespace

std::expected<CapturedRun, StartFailure> run_captured(ProcessLauncher& launcher, const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds limit) {
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return std::unexpected(StartFailure{false, std::strerror(errno)});
  SpawnOptions options;
  options.stdout_fd = out.fd[1];
  options.stderr_fd = err.fd[1];
  options.pipe_stdin = false;
  auto child = launcher.spawn(argv, options);
  // While our copies of the write ends stay open the pipes still have a writer, and the reads
  // below would never see end of file.
  out.close_end(1);
  err.close_end(1);
  if (!child) {
    const bool missing = child.error().ends_with(std::strerror(ENOENT));
    return std::unexpected(StartFailure{missing, child.error()});
  }

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    int rc = ::poll(fds, 2, static_cast<int>(left.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data sets revents too; the read then returns 0 and the stream is
      // retired.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // ignored by poll from now on
        --open_count;
      }
    }
  }
  // The kill has to come before the wait() below, which has no limit and would block on a running
  // child.
  if (run.timed_out) (void)(*child)->terminate();
  else if (auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
           !(*child)->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
    // Both streams ended (closed early) but the program goes on.
    run.timed_out = true;
    (void)(*child)->terminate();
  }
  auto code = (*child)->wait();
  run.exit_code = code ? *code : -1;
  return run;
}

}  // namespace fw::platform
