// The child-process layer: argv only, piped stdin, no SIGPIPE, exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "fw/platform/child_process.hpp"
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

}  // namespace
}  // namespace fw::platform
