// Showing a folder: a desktop without a file manager is said, not passed over.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fw/platform/opener.hpp"

namespace fw::platform {
namespace {

// A runtime folder of the test's own, the environment's put back after it.
struct PrivateRuntime {
  std::filesystem::path root;
  std::optional<std::string> saved;
  PrivateRuntime() {
    char pattern[] = "/tmp/corvane-opener-XXXXXX";
    root = ::mkdtemp(pattern);
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) saved = was;
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  }
  ~PrivateRuntime() {
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(root);
  }
};

TEST(XdgOpener, RevealFailsWhenNoFileManagerCanShowTheFolder) {
  const auto folder = std::filesystem::temp_directory_path().string();
  struct Case {
    const char* program;  // stands in for xdg-open
    bool shown;
    std::string error_start;
  };
  const Case cases[] = {
      {"/bin/true", true, ""},
      // xdg-open's own answer on a desktop without a file manager is a status other than 0.
      {"/bin/false", false, "no file manager could show " + folder},
      {"/nonexistent/xdg-open", false, "no file manager could show " + folder + " ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto shown = make_xdg_opener(c.program)->reveal(folder);
    ASSERT_EQ(shown.has_value(), c.shown);
    if (!c.shown) {
      EXPECT_TRUE(shown.error().starts_with(c.error_start)) << shown.error();
    }
  }
  auto missing = make_xdg_opener("/bin/true")->reveal("/nonexistent/folder/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist: /nonexistent/folder/file");
}

// An address handed over privately: the program gets a page of this user's
// alone, in the program's private runtime folder, gone with the answer.
TEST(XdgOpener, HandsAnAddressOverInAPrivatePage) {
  namespace fs = std::filesystem;
  const PrivateRuntime runtime;
  const fs::path& root = runtime.root;
  const std::string url = "https://id.example/authorize?a=1&state=secret";
  // Named after the running program (this test binary here).
  const fs::path folder = root / fs::read_symlink("/proc/self/exe").filename();

  auto page = make_xdg_opener("/bin/true")->open_url_privately(url);
  ASSERT_TRUE(page) << page.error();
  const fs::path path = (*page)->path();
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("content=\"0;url=https://id.example/authorize?a=1&amp;state=secret\""), std::string::npos) << text;
  page->reset();
  EXPECT_FALSE(fs::exists(path));

  // No browser: an error, and no page left behind.
  auto failed = make_xdg_opener("/bin/false")->open_url_privately(url);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no browser could be opened (/bin/false ended with status 1)");
  EXPECT_TRUE(fs::is_empty(folder));

  // A folder others may open holds no page (the folder's other checks: runtime_folder_test.cpp).
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto open_folder = make_xdg_opener("/bin/true")->open_url_privately(url);
  ASSERT_FALSE(open_folder);
  EXPECT_EQ(open_folder.error(), folder.string() + " is open to other users");

}

// A page a killed process left is swept; one a running process holds stays
// until its exit step.
TEST(XdgOpener, PagesOfAKilledProcessAreSweptAndPendingOnesGoWithTheExit) {
  namespace fs = std::filesystem;
  const PrivateRuntime runtime;
  const std::string url = "https://id.example/authorize?state=secret";

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto page = make_xdg_opener("/bin/true")->open_url_privately(url);
    const std::string path = page ? (*page)->path().string() : std::string();
    (void)!::write(p[1], path.data(), path.size());
    ::close(p[1]);
    for (;;) ::pause();
  }
  ::close(p[1]);
  char buf[512];
  const ssize_t n = ::read(p[0], buf, sizeof buf);
  ::close(p[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  const fs::path left(std::string(buf, static_cast<std::size_t>(n)));
  ASSERT_TRUE(fs::exists(left));

  auto mine = make_xdg_opener("/bin/true")->open_url_privately(url);
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_FALSE(fs::exists(left)) << "a new page sweeps the old ones";
  ASSERT_EQ(::symlink("/etc/hostname", (left.parent_path() / "open-link.html").c_str()), 0);
  sweep_private_pages();
  EXPECT_TRUE(fs::exists((*mine)->path())) << "held by a running process";
  EXPECT_TRUE(fs::is_symlink(left.parent_path() / "open-link.html")) << "never followed";

  remove_pending_private_pages();
  EXPECT_FALSE(fs::exists((*mine)->path()));
  mine->reset();

}

}  // namespace
}  // namespace fw::platform
