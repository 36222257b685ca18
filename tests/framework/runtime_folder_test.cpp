// The program's private runtime folder: what the instance lock and the pages
// handed to the browser rely on to stay out of other local users' reach.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fw/platform/known_folders.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

// Test binaries run under their own names: the folder is named after this one.
fs::path own_name() { return fs::read_symlink("/proc/self/exe").filename(); }

class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) saved_ = was;
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(root);
  }

  fs::path root;

 private:
  std::optional<std::string> saved_;
};

TEST_F(RuntimeFolder, IsMadePrivateAndRefusedWhenAnyoneElseCouldReachIt) {
  const fs::path app = root / own_name();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string error;  // empty: the folder is used
    bool needs_root = false;  // giving a folder away takes root
  };
  const Case cases[] = {
      {"missing", [] {}, ""},
      {"already made", [&] { fs::create_directory(app); fs::permissions(app, fs::perms::owner_all); }, ""},
      {"a link to a private folder",
       [&] {
         fs::create_directory(root / "elsewhere");
         fs::permissions(root / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(root / "elsewhere", app);
       },
       app.string() + " is not a folder"},
      {"open to others",
       [&] {
         fs::create_directory(app);
         fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       app.string() + " is open to other users"},
      {"someone else's",
       [&] {
         fs::create_directory(app);
         fs::permissions(app, fs::perms::owner_all);
         ASSERT_EQ(::chown(app.c_str(), 65534, 65534), 0);
       },
       app.string() + " belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(app);
    fs::remove_all(root / "elsewhere");
    c.prepare();
    auto folder = app_runtime_folder();
    if (c.error.empty()) {
      ASSERT_TRUE(folder) << folder.error();
      EXPECT_EQ(*folder, app);
      struct stat st{};
      ASSERT_EQ(::lstat(app.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, ::geteuid());
    } else {
      ASSERT_FALSE(folder) << *folder;
      EXPECT_EQ(folder.error(), c.error);
    }
  }
}

// Without a runtime folder of this user's alone: the usual fallback, made and
// checked the same way.
TEST_F(RuntimeFolder, AnUnusableXdgRuntimeDirFallsBackToTmpRuntimeUid) {
  const fs::path fallback = fs::path("/tmp/runtime-" + std::to_string(::geteuid()));
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"unset", [] { ::unsetenv("XDG_RUNTIME_DIR"); }},
      {"relative", [] { ::setenv("XDG_RUNTIME_DIR", "runtime", 1); }},
      {"open to others", [&] { fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    auto folder = app_runtime_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fallback / own_name());
    for (const auto& dir : {fallback, *folder}) {
      struct stat st{};
      ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
      EXPECT_EQ(st.st_uid, ::geteuid()) << dir;
    }
    EXPECT_FALSE(fs::exists(root / own_name()));
  }
}

}  // namespace
}  // namespace fw::platform
