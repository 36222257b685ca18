#pragma once
// Running a program to its end with its output captured: argv only, the
// whole stdout and stderr, the exit status, and a time limit after which the
// child is killed.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "fw/platform/child_process.hpp"

namespace fw::platform {

struct CapturedRun {
  int exit_code = 0;  // or 128 + signal
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the limit; out and err hold what came before
};

struct StartFailure {
  bool not_found = false;  // no such program on PATH
  std::string message;     // the launcher's text
};

// stdin is /dev/null.
std::expected<CapturedRun, StartFailure> run_captured(ProcessLauncher& launcher, const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds limit);

}  // namespace fw::platform
