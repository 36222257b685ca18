#pragma once
// Child processes started from an argument vector (never through a shell),
// with a piped standard input the parent writes to.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::platform {

struct SpawnOptions {
  // Descriptors the child gets as its stdout / stderr (the parent keeps its
  // own copies); none: the parent's own.
  std::optional<int> stdout_fd;
  std::optional<int> stderr_fd;
  // Whether the child's stdin is a pipe from the parent (else /dev/null).
  bool pipe_stdin = true;
  // A program handed to the desktop (the browser or file manager a link
  // opens): the user's now, so the app's exit leaves it running.
  bool outlives_app = false;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;  // kills and reaps a child still running
  virtual int id() const = 0;
  // Writes all of `data` to the child's stdin (interrupted writes repeated).
  // A child that has ended or closed its stdin gives an error text, never SIGPIPE.
  virtual std::expected<void, std::string> write(std::string_view data) = 0;
  // Closes our end of the child's stdin (the child reads end of file).
  virtual void close_stdin() = 0;
  // Ends the child at once, with its process group (SIGKILL on Linux).
  virtual std::expected<void, std::string> terminate() = 0;
  // Waits for the end: the exit code, or 128 + signal. Repeated calls answer the same.
  virtual std::expected<int, std::string> wait() = 0;
  // As wait(), but gives up after `limit` (nothing when still running).
  virtual std::optional<int> wait_for(std::chrono::milliseconds limit) = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // argv[0] is looked up on PATH. Fails with "Failed to start {}: {}".
  virtual std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const std::vector<std::string>& argv,
                                                                         const SpawnOptions& options = {}) = 0;
};

// Started as posix_spawnp does, with a pipe on stdin, in a process group of
// its own. Every child it starts (but those that outlive the app) is live
// until its owner has reaped it, and dies when this process does, however it
// ends (a parent-death signal, set in the child before its program runs).
std::shared_ptr<ProcessLauncher> make_posix_launcher();

struct LiveChild {
  int id = 0;
  std::string program;  // argv[0]
};

// The children started and not yet reaped, oldest first.
std::vector<LiveChild> live_children();

// For the exit, whoever started them: refuses every later start ("Failed to
// start {}: the app is exiting"), ends every live child at once, with its
// process group (and the group a reaped child left running), and waits up
// to `limit` for them to be gone. Answers those still there then. Their owners
// see them ended as by terminate().
std::vector<LiveChild> end_live_children(std::chrono::milliseconds limit);

// An environment variable this process set for its own helper processes: the
// programs it starts through a launcher get the environment without it. Call
// while the process has no other thread.
void keep_from_children(std::string name);

}  // namespace fw::platform
