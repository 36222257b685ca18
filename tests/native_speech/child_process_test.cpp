// The child-process layer: argv only, piped stdin, no SIGPIPE, exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fw/platform/captured_run.hpp"
#include "fw/platform/child_process.hpp"
#include "support/eventually.hpp"
#include "support/subprocess.hpp"

namespace fw::platform {
namespace {

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  SpawnOptions options;
  options.stdout_fd = out[1];
  options.pipe_stdin = false;
  // A shell would expand these; an argument vector passes them as they are.
  auto child = make_posix_launcher()->spawn({"printf", "%s|", "$HOME", "a b", "; echo no"}, options);
  ::close(out[1]);
  ASSERT_TRUE(child) << child.error();
  const std::string text = corvane::testing::read_all(out[0]);
  ::close(out[0]);
  EXPECT_EQ(text, "$HOME|a b|; echo no|");
  EXPECT_EQ((*child)->wait(), 0);
}

// What this process set for its own helpers stays out of the programs it starts
// (it keeps the value itself); the rest of its environment reaches them, names
// that only begin alike included.
TEST(ChildProcess, VariablesKeptFromChildrenDoNotReachThem) {
  ::setenv("CORVANE_TEST_HELPERS_ONLY", "1", 1);
  ::setenv("CORVANE_TEST_HELPERS_ONLY_NOT", "2", 1);
  ::setenv("CORVANE_TEST_SHARED", "3", 1);
  keep_from_children("CORVANE_TEST_HELPERS_ONLY");
  keep_from_children("CORVANE_TEST_HELPERS_ONLY");
  auto launcher = make_posix_launcher();
  auto run = run_captured(*launcher, {"env"}, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().message;
  const std::string env = "\n" + run->out;
  EXPECT_EQ(env.find("\nCORVANE_TEST_HELPERS_ONLY="), std::string::npos) << env;
  EXPECT_NE(env.find("\nCORVANE_TEST_HELPERS_ONLY_NOT=2\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nCORVANE_TEST_SHARED=3\n"), std::string::npos) << env;
  EXPECT_STREQ(std::getenv("CORVANE_TEST_HELPERS_ONLY"), "1");
  for (const char* name : {"CORVANE_TEST_HELPERS_ONLY", "CORVANE_TEST_HELPERS_ONLY_NOT", "CORVANE_TEST_SHARED"})
    ::unsetenv(name);
}

TEST(ChildProcess, MissingProgramIsAnError) {
  auto child = make_posix_launcher()->spawn({"corvane-no-such-program"});
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().starts_with("Failed to start corvane-no-such-program: ")) << child.error();
}

TEST(ChildProcess, WritingToAnEndedChildRaisesNoSignal) {
  // Were SIGPIPE raised, its default action would end this test process.
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  auto child = make_posix_launcher()->spawn({"true"});
  ASSERT_TRUE(child);
  ASSERT_EQ((*child)->wait(), 0);
  auto w = (*child)->write("hello\n");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Broken pipe");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ChildProcess, TerminateAndExitCodes) {
  auto sleeper = make_posix_launcher()->spawn({"sleep", "30"});
  ASSERT_TRUE(sleeper);
  EXPECT_EQ((*sleeper)->wait_for(std::chrono::milliseconds(0)), std::nullopt);
  ASSERT_TRUE((*sleeper)->terminate());
  EXPECT_EQ((*sleeper)->wait(), 128 + SIGKILL);
  EXPECT_EQ((*sleeper)->wait(), 128 + SIGKILL);  // asked again: same answer

  auto failing = make_posix_launcher()->spawn({"false"});
  ASSERT_TRUE(failing);
  EXPECT_EQ((*failing)->wait_for(std::chrono::seconds(10)), 1);
}

// The exit ends every child still running, whoever started it, and what that
// started in turn; a child handed to the desktop stays; no start gets past the
// exit. In a process of its own: the exit is once per process.
TEST(ChildProcess, TheExitEndsEveryLiveChildAndNoneStartsAfterIt) {
  EXPECT_EXIT(
      {
        auto launcher = make_posix_launcher();
        auto reaped = launcher->spawn({"true"});
        auto spoken = launcher->spawn({"sh", "-c", "sleep 60 & echo $!; wait"}, {.pipe_stdin = false});
        auto handed = launcher->spawn({"sleep", "60"}, {.pipe_stdin = false, .outlives_app = true});
        if (!reaped || !spoken || !handed) std::_Exit(10);
        (void)(*reaped)->wait();
        const auto live = live_children();
        if (live.size() != 1 || live[0].program != "sh" || live[0].id != (*spoken)->id()) std::_Exit(11);
        if (!end_live_children(std::chrono::seconds(10)).empty()) std::_Exit(12);
        if ((*spoken)->wait() != 128 + SIGKILL) std::_Exit(13);
        // Its own child went with its process group (reaped by whoever took it over).
        const pid_t group = (*spoken)->id();
        if (!corvane::testing::eventually([&] { return ::kill(-group, 0) != 0; })) std::_Exit(14);
        if ((*handed)->wait_for(std::chrono::milliseconds(0))) std::_Exit(15);
        (void)(*handed)->terminate();
        auto late = launcher->spawn({"true"});
        if (late || late.error() != "Failed to start true: the app is exiting") std::_Exit(16);
        if (!live_children().empty()) std::_Exit(17);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Gone, or a zombie whoever took it over has not reaped yet.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return text.empty() || (paren != std::string::npos && text.substr(paren + 2, 1) == "Z");
}

// Makes this process's kernel refuse pidfd_send_signal's process-group flag,
// as kernels before 6.9 do (EINVAL).
bool refuse_pidfd_group_signals() {
  constexpr unsigned kGroupFlag = 1u << 2;  // PIDFD_SIGNAL_PROCESS_GROUP
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pidfd_send_signal, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kGroupFlag, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A child that started a helper of its own and ended, reaped by its owner:
// the helper, still in the child's process group, ends with the exit too,
// on a kernel with pidfd group signals and on one without.
TEST(ChildProcess, TheExitEndsWhatAReapedChildLeftRunning) {
  for (const bool group_signals : {true, false}) {
    SCOPED_TRACE(group_signals ? "pidfd group signals" : "no pidfd group signals");
  EXPECT_EXIT(
      {
        if (!group_signals && !refuse_pidfd_group_signals()) std::_Exit(9);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) std::_Exit(10);
        auto child = make_posix_launcher()->spawn({"sh", "-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $!"},
                                                  {.stdout_fd = out[1], .pipe_stdin = false});
        ::close(out[1]);
        if (!child) std::_Exit(11);
        const pid_t helper = std::atoi(corvane::testing::read_all(out[0]).c_str());
        if (helper <= 0 || (*child)->wait() != 0) std::_Exit(12);
        (void)end_live_children(std::chrono::seconds(10));
        const bool ended = corvane::testing::eventually([&] { return gone(helper); });
        if (!ended) ::kill(helper, SIGKILL);
        std::_Exit(ended ? 0 : 13);
      },
      ::testing::ExitedWithCode(0), "");
  }
}

// A child dies with the process that started it, however that ends (here
// outright, with no exit steps), though the thread that asked for it ended
// long before; one handed to the desktop lives on.
TEST(ChildProcess, AChildEndsWhenTheAppIsKilled) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    ::close(out[0]);
    pid_t pids[2] = {0, 0};
    std::thread([&] {
      auto launcher = make_posix_launcher();
      auto ours = launcher->spawn({"sleep", "120"}, {.pipe_stdin = false});
      auto handed = launcher->spawn({"sleep", "120"}, {.pipe_stdin = false, .outlives_app = true});
      if (ours && handed) {
        pids[0] = (*ours)->id();
        pids[1] = (*handed)->id();
        (void)ours->release();  // never waited for: the app is killed with it running
        (void)handed->release();
      }
    }).join();
    (void)!::write(out[1], pids, sizeof pids);
    for (;;) ::pause();
  }
  ::close(out[1]);
  pid_t pids[2] = {0, 0};
  const bool told = ::read(out[0], pids, sizeof pids) == sizeof pids;
  ::close(out[0]);
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  ASSERT_TRUE(told && pids[0] > 0 && pids[1] > 0);
  const bool ended = corvane::testing::eventually([&] { return gone(pids[0]); });
  const bool handed_lives = !gone(pids[1]);
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  EXPECT_TRUE(ended) << "the child outlived the app";
  EXPECT_TRUE(handed_lives) << "the program handed to the desktop ended with the app";
}

// A run past its limit ends what the program started too, not only the program.
TEST(ChildProcess, ARunPastItsLimitEndsItsProcessGroup) {
  auto launcher = make_posix_launcher();
  auto run = run_captured(*launcher, {"sh", "-c", "sleep 120 </dev/null >/dev/null 2>&1 & echo $!; exec sleep 120"},
                          std::chrono::milliseconds(500));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->timed_out);
  const pid_t helper = std::atoi(run->out.c_str());
  ASSERT_GT(helper, 0) << run->out;
  const bool ended = corvane::testing::eventually([&] { return gone(helper); });
  if (!ended) ::kill(helper, SIGKILL);
  EXPECT_TRUE(ended) << "the helper outlived the run's limit";
}

}  // namespace
}  // namespace fw::platform
