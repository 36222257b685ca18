/*
 * Acts on the running process through Linux calls: re-executing it, ending it, changing its
 * termination signals and trimming its heap. The one-shot signal handler reuses the function that
 * restores the default actions.
 */
#include "fw/platform/this_process.hpp"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fw::platform {

int this_process_id() { return static_cast<int>(::getpid()); }

void replace_this_process(const std::filesystem::path& program) {
  // The kernel ends each argument with a NUL byte, so splitting there keeps spaces and empty
  // arguments intact: "app", NUL, "a b", NUL gives two entries.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::vector<std::string> args;
  std::string part;
  while (std::getline(s, part, '\0')) args.push_back(part);
  std::vector<char*> argv;
  // These pointers lead into args, which must stay unchanged until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::filesystem::path exe = program.empty() ? std::filesystem::path("/proc/self/exe") : program;
  ::execv(exe.c_str(), argv.data());
}

void end_this_process_now(int code) { ::_exit(code); }

void end_on_termination_signals_by_default() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

void take_one_more_termination_signal() {
  for (int sig : {SIGTERM, SIGINT}) {
    struct sigaction now{};
    // An ignored signal is not at SIG_DFL, so it gets the handler as well.
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_DFL) continue;
    struct sigaction taken{};
    taken.sa_handler = [](int caught) {
      static std::atomic<bool> once{false};
      end_on_termination_signals_by_default();
      // Another thread took one at the same moment: this one ends the process
      // (blocked here, it is delivered as the handler returns).
      if (once.exchange(true)) ::raise(caught);
    };
    sigemptyset(&taken.sa_mask);
    ::sigaction(sig, &taken, nullptr);
  }
}

void hand_back_free_memory() { ::malloc_trim(0); }

}  // namespace fw::platform
