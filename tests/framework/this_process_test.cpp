// This process replaced in place keeps the arguments it was started with,
// byte for byte: spaces, empty ones (last among them), line breaks, and
// bytes that are no UTF-8.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ReplaceThisProcess, KeepsEveryArgumentByteForByte) {
  const auto out = std::filesystem::temp_directory_path() / ("this-process-" + std::to_string(::getpid()));
  std::filesystem::remove(out);
  const std::vector<std::string> args = {THIS_PROCESS_PROBE, out.string(), "two words", "", "line\nbreak",
                                         "\xff\xfe not UTF-8", "-", ""};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, THIS_PROCESS_PROBE, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + '\0';
  EXPECT_EQ(got.str(), expected);
  std::filesystem::remove(out);
}

}  // namespace
