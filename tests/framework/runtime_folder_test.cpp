// The program's private runtime folder: what the instance lock and the pages
// handed to the browser rely on to stay out of other local users' reach.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "fw/platform/instance.hpp"
#include "fw/platform/known_folders.hpp"
#include "fw/platform/ports.hpp"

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
    if (const char* was = std::getenv("HOME")) saved_home_ = was;
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    // A home of the test's own: the stand-in instance lock lives under it.
    fs::create_directory(root / "home");
    fs::permissions(root / "home", fs::perms::owner_all);
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    else ::unsetenv("HOME");
    fs::remove_all(root);
  }

  fs::path root;

 private:
  std::optional<std::string> saved_, saved_home_;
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

// Without a runtime folder of this user's alone: a folder under the home,
// made and checked the same way; never a fixed name in /tmp.
TEST_F(RuntimeFolder, AnUnusableXdgRuntimeDirFallsBackToTheHome) {
  const fs::path home = root / "home";
  fs::create_directory(home);
  fs::permissions(home, fs::perms::owner_all);
  ::setenv("HOME", home.c_str(), 1);
  const fs::path fallback = home / ".cache" / "runtime";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::optional<std::string> refused;  // what the log is told
  };
  const Case cases[] = {
      {"unset", [] { ::unsetenv("XDG_RUNTIME_DIR"); }, std::nullopt},
      {"relative", [] { ::setenv("XDG_RUNTIME_DIR", "runtime", 1); }, "XDG_RUNTIME_DIR is not an absolute path"},
      {"open to others",
       [&] {
         ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
         fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec);
       },
       root.string() + " is open to other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    EXPECT_EQ(refused_runtime_folder(), c.refused);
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
  // A hostile ".cache" or "runtime" under the home is refused, never followed or used.
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  struct Hostile {
    fs::path at;
    std::function<void()> make;
    std::string refusal;
  };
  const Hostile hostile[] = {
      {home / ".cache", [&] { fs::create_directory_symlink(elsewhere, home / ".cache"); }, "is not a folder"},
      {home / ".cache",
       [&] {
         fs::create_directory(home / ".cache");
         fs::permissions(home / ".cache", fs::perms::all);
       },
       "is writable by other users"},
      {fallback,
       [&] {
         fs::create_directory(home / ".cache");
         fs::create_directory_symlink(elsewhere, fallback);
       },
       "is not a folder"},
      {fallback,
       [&] {
         fs::create_directories(fallback);
         fs::permissions(fallback, fs::perms::owner_all | fs::perms::group_exec);
       },
       "is open to other users"},
  };
  for (const auto& h : hostile) {
    fs::remove_all(home / ".cache");
    h.make();
    auto folder = app_runtime_folder();
    ASSERT_FALSE(folder) << h.at << " " << h.refusal;
    EXPECT_NE(folder.error().find(h.at.string() + " " + h.refusal), std::string::npos) << folder.error();
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  // A home others may write in could have the folder swapped under it.
  fs::remove_all(home / ".cache");
  fs::permissions(home, fs::perms::owner_all | fs::perms::others_all);
  auto refused = app_runtime_folder();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(home.string() + " is writable by other users"), std::string::npos) << refused.error();
}

// Where the strict folder under the home cannot be had in an ordinary home,
// the stand-in lock's folder is the same under the home's cache; never one
// another user could reach or swap. $XDG_RUNTIME_DIR's comes after it.
TEST_F(RuntimeFolder, TheInstanceFoldersTakeAnOrdinaryHomeAndNeverAnUnsafeOne) {
  const fs::path home = root / "home";
  const fs::path disk = root / "disk";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<fs::path> folder;  // none: refused
    bool needs_root = false;
  };
  auto folder = [](const fs::path& dir, fs::perms perms) {
    fs::create_directories(dir);
    fs::permissions(dir, perms);
  };
  const Case cases[] = {
      {"an ordinary home", [] {}, home / ".cache" / "runtime" / own_name()},
      {"~/.cache a link to a folder of the user's",
       [&] {
         folder(disk, fs::perms::owner_all);
         fs::create_directory_symlink(disk, home / ".cache");
       },
       disk / "runtime" / own_name()},
      {"a home its group may write in", [&] { fs::permissions(home, fs::perms::owner_all | fs::perms::group_all); },
       home / ".cache" / "runtime" / own_name()},
      {"~/.cache/runtime open to reading",
       [&] { folder(home / ".cache" / "runtime", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec); },
       home / ".cache" / "runtime" / own_name()},
      {"~/.cache/runtime open to writing",
       [&] { folder(home / ".cache" / "runtime", fs::perms::all); }, std::nullopt},
      {"~/.cache a link to a folder others may write in",
       [&] {
         folder(disk, fs::perms::all);
         fs::create_directory_symlink(disk, home / ".cache");
       },
       std::nullopt},
      {"~/.cache a link into a folder others may swap it in",
       [&] {
         folder(disk, fs::perms::all);
         folder(disk / "cache", fs::perms::owner_all);
         fs::create_directory_symlink(disk / "cache", home / ".cache");
       },
       std::nullopt},
      {"~/.cache a link to another user's folder",
       [&] {
         folder(disk, fs::perms::owner_all);
         ASSERT_EQ(::chown(disk.c_str(), 65534, 65534), 0);
         fs::create_directory_symlink(disk, home / ".cache");
       },
       std::nullopt, true},
  };
  ::unsetenv("XDG_RUNTIME_DIR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(home);
    fs::remove_all(disk);
    folder(home, fs::perms::owner_all);
    c.make();
    const auto folders = app_instance_folders();
    ASSERT_EQ(folders.size(), 1u);
    if (!c.folder) {
      EXPECT_FALSE(folders[0]) << *folders[0];
      continue;
    }
    ASSERT_TRUE(folders[0]) << folders[0].error();
    EXPECT_EQ(*folders[0], *c.folder);
    struct stat st{};
    ASSERT_EQ(::lstat(c.folder->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the runtime folder is closed to others";
  }
  // The session's folder comes second.
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  fs::remove_all(home);
  folder(home, fs::perms::owner_all);
  const auto folders = app_instance_folders();
  ASSERT_EQ(folders.size(), 2u);
  ASSERT_TRUE(folders[0] && folders[1]);
  EXPECT_EQ(*folders[0], home / ".cache" / "runtime" / own_name());
  EXPECT_EQ(*folders[1], root / own_name());
}

// Another local user made /tmp/runtime-<uid> first (in a /tmp of this child's
// own, so no one else's fallback is touched): the folder and the instance are
// this user's all the same. Exit status: what failed, 0 for nothing.
int squatted_tmp_child() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
    return 77;
  const fs::path squatted = "/tmp/runtime-" + std::to_string(::geteuid());
  if (::mkdir(squatted.c_str(), 0700) != 0 || ::chown(squatted.c_str(), 65534, 65534) != 0) return 77;
  if (::mkdir("/tmp/home", 0700) != 0) return 77;
  ::setenv("HOME", "/tmp/home", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto folder = app_runtime_folder();
  if (!folder || folder->string().starts_with(squatted.string())) return 1;
  auto claim = claim_instance(std::chrono::milliseconds(0));
  if (claim.outcome != InstanceClaim::Outcome::Holder || !claim.reason.empty()) return 2;
  return 0;
}

TEST(RuntimeFolderSquatted, ATmpRuntimeFolderOfAnotherUserTakesNeitherTheFolderNorTheInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away and a private /tmp take root";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(squatted_tmp_child());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private /tmp can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the folder is the squatted one; 2: the instance is not held";
}

// The abstract name this process's instance is held under ("@name" in /proc/net/unix).
std::optional<std::string> held_instance_name() {
  std::ifstream table("/proc/net/unix");
  std::string line;
  const std::string shown = " @" + own_name().string() + ".instance." + std::to_string(::geteuid());
  while (std::getline(table, line))
    if (line.ends_with(shown)) return shown.substr(2);
  return std::nullopt;
}

// The abstract address of `name`, as a start would build it.
std::pair<sockaddr_un, socklen_t> abstract_of(const std::string& name) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  return {a, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

// A holder that accepts no more (frozen, or on its way out) with its queue
// full of earlier starts that gave up still holds the instance: a later start
// never takes one of its own.
TEST_F(RuntimeFolder, AHolderWhoseQueueIsFullIsNeverJoinedByASecond) {
  auto first = claim_instance(std::chrono::milliseconds(0));
  ASSERT_EQ(first.outcome, InstanceClaim::Outcome::Holder) << first.reason;
  first.lock->stop_answering();
  auto name = held_instance_name();
  ASSERT_TRUE(name);
  const auto [address, length] = abstract_of(*name);
  std::vector<int> queued;
  for (bool full = false; !full && queued.size() < 256;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    full = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0;
    if (full) ::close(fd);
    else queued.push_back(fd);
  }
  ASSERT_LT(queued.size(), 256u) << "the queue never filled";
  auto later = claim_instance(std::chrono::milliseconds(300));
  EXPECT_EQ(later.outcome, InstanceClaim::Outcome::NoAnswer) << later.in_folder;
  for (int fd : queued) ::close(fd);
}

// Anyone may bind an abstract name: where another user holds ours first, the
// lock and socket of the private runtime folder stand in, and a later start
// finds the instance there.
TEST_F(RuntimeFolder, AnInstanceNameHeldByAnotherUserFallsBackToTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's socket takes root";
  std::string name;
  {
    auto claim = claim_instance(std::chrono::milliseconds(0));
    ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::Holder) << claim.reason;
    auto held = held_instance_name();
    ASSERT_TRUE(held);
    name = *held;
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto [a, length] = abstract_of(name);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool squatting = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  struct Ender {
    pid_t pid;
    void end() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    ~Ender() { end(); }
  } ender{squatter};
  ASSERT_TRUE(squatting);

  auto claim = claim_instance(std::chrono::milliseconds(2000));
  ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::Holder) << claim.reason;
  EXPECT_EQ(claim.reason, "");
  EXPECT_EQ(claim.in_folder, "@" + name + " is held by user 65534");
  EXPECT_TRUE(fs::exists(root / "home" / ".cache" / "runtime" / own_name() / "instance.lock"));
  EXPECT_FALSE(fs::exists(root / own_name() / "instance.lock"));
  EXPECT_TRUE(may_hold_instance(static_cast<std::uint32_t>(::getpid())));
  auto answering = answering_instance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(answering);
  EXPECT_EQ(*answering, static_cast<std::uint32_t>(::getpid()));

  // A later start (a child here) is shown the way to it, the name still
  // held by the other user or let go since.
  for (const bool squatter_gone : {false, true}) {
    if (squatter_gone) ender.end();
    pid_t later = ::fork();
    ASSERT_GE(later, 0);
    if (later == 0) {
      auto asked = claim_instance(std::chrono::milliseconds(5000));
      ::_exit(asked.outcome == InstanceClaim::Outcome::AskedRunning && asked.running_pid == static_cast<std::uint32_t>(::getppid()) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(later, &status, 0), later);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "squatter gone: " << squatter_gone << ", " << status;
  }
}

// Another local user binds this user's instance name and never listens. The
// start takes the lock under the home at once, whatever the environment says,
// and a second start finds it there: neither the user's process that cannot
// be read (non-dumpable, like an ssh agent) nor a table line forged by a name
// holding a line break is taken for the holder. Exit status of the victim:
// what failed, 0 for nothing.
struct Squat {
  const char* what;
  bool forged_line;
  bool runtime_dir;  // the first start's XDG_RUNTIME_DIR set (the second's the other way)
};

int squatted_victim(const Squat& squat, const fs::path& base) {
  constexpr uid_t kVictim = 60001, kSquatter = 65534;
  const fs::path home = base / "home", xdg = base / "xdg";
  for (const auto& dir : {home, xdg})
    if (::mkdir(dir.c_str(), 0700) != 0 || ::chown(dir.c_str(), kVictim, kVictim) != 0) return 10;
  const std::string name = own_name().string() + ".instance." + std::to_string(kVictim);
  // A socket this user's start holds, for the forged line to name.
  int own_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct stat own{};
  if (own_socket < 0 || ::fstat(own_socket, &own) != 0) return 11;
  int lives[2], ready[2];  // the helpers end when `lives` closes
  if (::pipe(lives) != 0 || ::pipe(ready) != 0) return 12;
  // Ended and waited for on every way out, so the next case finds the name free.
  struct Helpers {
    int& lives;
    std::vector<pid_t> pids;
    ~Helpers() {
      ::close(lives);
      for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
  } helpers{lives[1], {}};
  // Each helper answers "r" once it is set up, "f" when it cannot be.
  auto helper = [&](uid_t uid, const std::function<bool()>& act) {
    const pid_t pid = ::fork();
    if (pid != 0) {
      helpers.pids.push_back(pid);
      return;
    }
    ::close(lives[1]);
    const bool set_up = ::setgid(uid) == 0 && ::setuid(uid) == 0 && act();
    (void)!::write(ready[1], set_up ? "r" : "f", 1);
    char c;
    if (set_up) (void)!::read(lives[0], &c, 1);
    ::_exit(0);
  };
  auto bind_only = [](const std::string& n) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto [a, length] = abstract_of(n);
    return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0;
  };
  helper(kSquatter, [&] {
    if (!bind_only(name)) return false;
    if (!squat.forged_line) return true;
    return bind_only("x\n0000000000000000: 00000002 00000000 00010000 0001 01 " + std::to_string(own.st_ino) + " @" +
                     name);
  });
  helper(kVictim, [] { return ::prctl(PR_SET_DUMPABLE, 0) == 0; });
  ::close(ready[1]);
  char answers[2];
  if (::read(ready[0], answers, 1) != 1 || ::read(ready[0], answers + 1, 1) != 1 || answers[0] != 'r' ||
      answers[1] != 'r')
    return 13;
  if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) return 14;
  ::setenv("HOME", home.c_str(), 1);
  auto environment = [&](bool runtime_dir) {
    if (runtime_dir) ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  };
  environment(squat.runtime_dir);
  // A patience far beyond a second: waiting it out is the fault.
  constexpr std::chrono::seconds kPatience{60};
  const auto started = std::chrono::steady_clock::now();
  auto claim = claim_instance(kPatience);
  if (claim.outcome != InstanceClaim::Outcome::Holder) return 1;
  if (claim.in_folder != "@" + name + " is held by user " + std::to_string(kSquatter)) return 2;
  if (std::chrono::steady_clock::now() - started >= kPatience) return 3;
  pid_t later = ::fork();
  if (later == 0) {
    environment(!squat.runtime_dir);
    auto asked = claim_instance(kPatience);
    ::_exit(asked.outcome == InstanceClaim::Outcome::AskedRunning && asked.running_pid == std::uint32_t(::getppid()) ? 0
                                                                                                                   : 1);
  }
  int status = 0;
  if (later < 0 || ::waitpid(later, &status, 0) != later || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 4;
  return 0;
}

TEST(InstanceSquatted, ANameBoundByAnotherUserWhoNeverListensTakesTheLockUnderTheHomeAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users' processes take root";
  const Squat cases[] = {
      {"a non-dumpable process of the user, runtime folder set", false, true},
      {"a non-dumpable process of the user, no runtime folder", false, false},
      {"a forged table line, runtime folder set", true, true},
      {"a forged table line, no runtime folder", true, false},
  };
  for (const auto& squat : cases) {
    SCOPED_TRACE(squat.what);
    char pattern[] = "/tmp/corvane-squat-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    fs::permissions(base, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    pid_t victim = ::fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) ::_exit(squatted_victim(squat, base));
    int status = 0;
    ASSERT_EQ(::waitpid(victim, &status, 0), victim);
    fs::remove_all(base);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not the holder; 2: not for the other user's name; 3: waited out the "
                                         "patience; 4: a second start did not find it; 10+: set-up";
  }
}

// The exit status of `victim` run in a child on a fresh folder under /tmp
// (removed after), or -1 when it did not exit.
int in_victim(const std::function<int(const fs::path&)>& victim) {
  char pattern[] = "/tmp/corvane-victim-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return -1;
  const fs::path base = pattern;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(victim(base));
  int status = 0;
  const bool ended = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status);
  fs::remove_all(base);
  return ended ? WEXITSTATUS(status) : -1;
}

// Another user binds and lets go of this user's instance name over and over
// while two starts race: exactly one runs, the other is shown the way to it
// (the name free when one start looked and taken when the other did must not
// let each think itself alone). Exit status of the victim: what failed.
int racing_starts(const fs::path& home) {
  constexpr uid_t kSquatter = 65534;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string name = own_name().string() + ".instance." + std::to_string(::geteuid());
  const pid_t squatter = ::fork();
  if (squatter < 0) return 10;
  if (squatter == 0) {
    if (::setgid(kSquatter) != 0 || ::setuid(kSquatter) != 0) ::_exit(1);
    const auto [a, length] = abstract_of(name);
    for (unsigned n = 0;; ++n) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0) ::usleep(n % 300);
      ::close(fd);
      ::usleep((n * 7) % 300);
    }
  }
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{squatter};
  for (int round = 0; round < 400; ++round) {
    int lives[2], told[2];
    if (::pipe(lives) != 0 || ::pipe(told) != 0) return 11;
    pid_t starts[2];
    for (int which = 0; which < 2; ++which) {
      pid_t& start = starts[which];
      start = ::fork();
      if (start < 0) return 12;
      if (start != 0) continue;
      ::close(lives[1]);
      // The second a little later each round, to meet the first anywhere in its start.
      if (which == 1) ::usleep(static_cast<useconds_t>(round * 37 % 2000));
      auto claim = claim_instance(std::chrono::milliseconds(5000));
      // "h": holds it; "a<pid>": shown the way to pid; "n": neither.
      std::string said = claim.outcome == InstanceClaim::Outcome::Holder         ? "h"
                         : claim.outcome == InstanceClaim::Outcome::AskedRunning ? "a" + std::to_string(claim.running_pid)
                                                                                 : "n";
      said.resize(16, ' ');
      (void)!::write(told[1], said.data(), said.size());
      char c;
      if (claim.outcome == InstanceClaim::Outcome::Holder) (void)!::read(lives[0], &c, 1);
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(lives[0]);
    char said[2][17] = {};
    const bool heard = ::read(told[0], said[0], 16) == 16 && ::read(told[0], said[1], 16) == 16;
    ::close(told[0]);
    ::close(lives[1]);
    for (pid_t start : starts) ::waitpid(start, nullptr, 0);
    if (!heard) return 13;
    const int holders = (said[0][0] == 'h') + (said[1][0] == 'h');
    if (holders == 2) return 1;
    if (holders == 0 || (said[0][0] != 'a' && said[1][0] != 'a')) return 2;
  }
  return 0;
}

TEST(InstanceSquatted, TwoStartsWhileAnotherUserTakesAndLetsGoOfTheNameRunOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users' processes take root";
  EXPECT_EQ(in_victim(racing_starts), 0) << "1: both ran; 2: neither ran or found the other; 10+: set-up";
}

// A copy of the user's that lets no one read its files (non-dumpable) and no
// start in (frozen) still holds the instance: a later start never runs beside
// it. Exit status of the victim: what failed.
int hidden_frozen_copy(const fs::path& home) {
  // Each test its own victim: another test's copies run beside it.
  constexpr uid_t kVictim = 60003;
  if (::chown(home.c_str(), kVictim, kVictim) != 0) return 10;
  if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0) return 11;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  int ready[2], lives[2];
  if (::pipe(ready) != 0 || ::pipe(lives) != 0) return 12;
  const pid_t copy = ::fork();
  if (copy < 0) return 13;
  if (copy == 0) {
    ::close(lives[1]);
    auto claim = claim_instance(std::chrono::milliseconds(0));
    const bool set_up = claim.outcome == InstanceClaim::Outcome::Holder && claim.in_folder.empty() &&
                        ::prctl(PR_SET_DUMPABLE, 0) == 0;
    if (set_up) claim.lock->stop_answering();
    (void)!::write(ready[1], set_up ? "r" : "f", 1);
    char c;
    (void)!::read(lives[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(lives[0]);
  char c = 0;
  if (::read(ready[0], &c, 1) != 1 || c != 'r') return 14;
  auto later = claim_instance(std::chrono::milliseconds(1500));
  ::close(lives[1]);
  ::waitpid(copy, nullptr, 0);
  if (later.outcome == InstanceClaim::Outcome::Holder) return 1;
  return later.outcome == InstanceClaim::Outcome::NoAnswer ? 0 : 2;
}

TEST(InstanceSquatted, AFrozenCopyThatHidesItsFilesIsNeverJoinedByASecond) {
  if (::geteuid() != 0) GTEST_SKIP() << "hidden files take another user than root, who reads all";
  EXPECT_EQ(in_victim(hidden_frozen_copy), 0) << "1: a second copy runs; 2: not told the copy does not answer; 10+: set-up";
}

// Keeps this process and its children from opening netlink sockets (as a
// sandbox may): the kernel's socket diagnostics cannot be asked.
bool without_netlink() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Another user squats the name where the kernel cannot be asked who holds
// it: the first start holds the lock under the home, and a later one is shown
// the way to it rather than told it does not answer. Exit status: what failed.
int squatted_without_netlink(const fs::path& home) {
  constexpr uid_t kVictim = 60002;  // see hidden_frozen_copy
  if (::chown(home.c_str(), kVictim, kVictim) != 0) return 10;
  const std::string name = own_name().string() + ".instance." + std::to_string(kVictim);
  int ready[2], lives[2];  // the squatter ends when `lives` closes
  if (::pipe(ready) != 0 || ::pipe(lives) != 0) return 11;
  const pid_t squatter = ::fork();
  if (squatter < 0) return 12;
  if (squatter == 0) {
    ::close(lives[1]);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto [a, length] = abstract_of(name);
    const bool bound = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0;
    (void)!::write(ready[1], bound ? "r" : "f", 1);
    char end;
    (void)!::read(lives[0], &end, 1);
    ::_exit(0);
  }
  ::close(lives[0]);
  struct Ender {
    int lives;
    pid_t pid;
    ~Ender() {
      ::close(lives);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{lives[1], squatter};
  char c = 0;
  if (::read(ready[0], &c, 1) != 1 || c != 'r') return 13;
  if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0 || !without_netlink()) return 14;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto first = claim_instance(std::chrono::milliseconds(0));
  if (first.outcome != InstanceClaim::Outcome::Holder || first.in_folder.empty()) return 1;
  const pid_t later = ::fork();
  if (later == 0) {
    auto asked = claim_instance(std::chrono::milliseconds(3000));
    ::_exit(asked.outcome == InstanceClaim::Outcome::AskedRunning ? 0 : 1);
  }
  int status = 0;
  if (later < 0 || ::waitpid(later, &status, 0) != later || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
  return 0;
}

TEST(InstanceSquatted, WhereTheKernelCannotBeAskedALaterStartStillFindsTheFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users' processes take root";
  EXPECT_EQ(in_victim(squatted_without_netlink), 0) << "1: the first does not hold it; 2: the later is not shown the "
                                                       "way; 10+: set-up";
}

// Another user squats the instance name (never listening) while the home is
// set up as homes are, so that the strict folder under it cannot be had. The
// running window (a copy holding a local port, as the overlay server does)
// survives a second start and that start's port recovery: the second is shown
// the way to it, or told why it cannot be, and never runs beside it.
struct HomeSetUp {
  const char* what;
  std::function<bool(const fs::path& base, const fs::path& home, uid_t victim)> make;
  bool asked;  // the second start raises the first; else it is told it cannot
  // What another user does to the home between the two starts, where any.
  std::function<bool(const fs::path& home)> meddle = {};
};

// A listening TCP socket on 127.0.0.1 and its port; -1 when none.
int listen_locally(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  port = ntohs(a.sin_port);
  return fd;
}

// Exit status: what failed, 0 for nothing.
int window_survives_second_start(const HomeSetUp& set_up, const fs::path& base) {
  constexpr uid_t kVictim = 60004, kSquatter = 65534;  // a uid of this test's alone: see hidden_frozen_copy
  const fs::path home = base / "home";
  if (::mkdir(home.c_str(), 0700) != 0 || ::chown(home.c_str(), kVictim, kVictim) != 0) return 10;
  if (!set_up.make(base, home, kVictim)) return 11;
  const std::string name = own_name().string() + ".instance." + std::to_string(kVictim);
  int lives[2], ready[2];  // the squatter and the window end when `lives` closes
  if (::pipe2(lives, O_CLOEXEC) != 0 || ::pipe(ready) != 0) return 12;
  const pid_t squatter = ::fork();
  if (squatter < 0) return 13;
  if (squatter == 0) {
    ::close(lives[1]);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto [a, length] = abstract_of(name);
    const bool bound = ::setgid(kSquatter) == 0 && ::setuid(kSquatter) == 0 &&
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0;
    (void)!::write(ready[1], bound ? "r" : "f", 1);
    char c;
    (void)!::read(lives[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  if (::read(ready[0], &c, 1) != 1 || c != 'r') return 14;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  // The running window: it holds what it can and the overlay's port. The
  // only copy of the user's while it starts (this process is not the user's yet).
  const pid_t window = ::fork();
  if (window < 0) return 16;
  if (window == 0) {
    ::close(lives[1]);
    if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) ::_exit(1);
    auto claim = claim_instance(std::chrono::milliseconds(0));
    std::uint16_t port = 0;
    const int listening = listen_locally(port);
    const bool holds = claim.outcome == InstanceClaim::Outcome::Holder ||
                       (!set_up.asked && claim.outcome == InstanceClaim::Outcome::NoFolder);
    if (listening < 0 || !holds) port = 0;
    (void)!::write(ready[1], &port, sizeof port);
    (void)!::read(lives[0], &c, 1);
    ::_exit(0);
  }
  struct Ender {
    int lives;
    std::vector<pid_t> pids;
    ~Ender() {
      ::close(lives);
      for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
  } ender{lives[1], {squatter, window}};
  ::close(lives[0]);
  std::uint16_t port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port) return 17;
  if (port == 0) return 1;
  if (set_up.meddle) {
    const pid_t meddler = ::fork();
    if (meddler < 0) return 18;
    if (meddler == 0) ::_exit(::setgid(kSquatter) == 0 && ::setuid(kSquatter) == 0 && set_up.meddle(home) ? 0 : 1);
    int status = 0;
    if (::waitpid(meddler, &status, 0) != meddler || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 19;
  }
  // The second start, a process that starts after the window (this one not
  // the user's yet, so no copy older than the window).
  const pid_t second = ::fork();
  if (second < 0) return 20;
  if (second == 0) {
    if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) ::_exit(15);
    auto later = claim_instance(std::chrono::milliseconds(3000));
    const auto want = set_up.asked ? InstanceClaim::Outcome::AskedRunning : InstanceClaim::Outcome::RunningUnasked;
    if (later.outcome != want || later.running_pid != static_cast<std::uint32_t>(window)) ::_exit(2);
    ::_exit(!set_up.asked && later.reason.empty() ? 3 : 0);
  }
  int second_status = 0;
  if (::waitpid(second, &second_status, 0) != second || !WIFEXITED(second_status)) return 21;
  if (WEXITSTATUS(second_status) != 0) return WEXITSTATUS(second_status);
  if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) return 15;
  if (!may_hold_instance(static_cast<std::uint32_t>(window))) return 4;
  std::ostringstream said;
  spdlog::logger log("ports", std::make_shared<spdlog::sinks::ostream_sink_st>(said));
  log.set_level(spdlog::level::trace);
  free_port(*make_system_ports(), port, log);
  if (said.str().find("not killing it") == std::string::npos) {
    std::fprintf(stderr, "%s", said.str().c_str());
    return 5;
  }
  // Still running, and never signalled: its exit comes only when told.
  if (::waitpid(window, nullptr, WNOHANG) != 0) return 6;
  return 0;
}

TEST(InstanceSquatted, TheRunningWindowSurvivesASecondStartInEveryHomeSetUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users' processes take root";
  auto folder_of = [](const fs::path& dir, uid_t uid, mode_t mode) {
    return ::mkdir(dir.c_str(), mode) == 0 && ::chown(dir.c_str(), uid, uid) == 0 && ::chmod(dir.c_str(), mode) == 0;
  };
  const HomeSetUp set_ups[] = {
      {"~/.cache a link to a larger disk",
       [&](const fs::path& base, const fs::path& home, uid_t victim) {
         const fs::path disk = base / "disk";
         return folder_of(disk, victim, 0700) && ::symlink(disk.c_str(), (home / ".cache").c_str()) == 0 &&
                ::lchown((home / ".cache").c_str(), victim, victim) == 0;
       },
       true},
      {"a home its group may write in",
       [](const fs::path&, const fs::path& home, uid_t) { return ::chmod(home.c_str(), 0770) == 0; }, true},
      {"~/.cache/runtime of the user's own, open to reading",
       [&](const fs::path&, const fs::path& home, uid_t victim) {
         return folder_of(home / ".cache", victim, 0700) && folder_of(home / ".cache" / "runtime", victim, 0755);
       },
       true},
      {"~/.cache a link to another user's folder: no lock can be had",
       [&](const fs::path& base, const fs::path& home, uid_t victim) {
         const fs::path theirs = base / "theirs";
         return folder_of(theirs, 65534, 0777) && ::symlink(theirs.c_str(), (home / ".cache").c_str()) == 0 &&
                ::lchown((home / ".cache").c_str(), victim, victim) == 0;
       },
       false},
      {"a home anyone may write in, whose ~/.cache another user moves aside: no lock can be had",
       [](const fs::path&, const fs::path& home, uid_t) { return ::chmod(home.c_str(), 0777) == 0; }, false,
       [](const fs::path& home) {
         return ::rename((home / ".cache").c_str(), (home / "moved").c_str()) == 0 || errno == ENOENT;
       }},
  };
  for (const auto& set_up : set_ups) {
    SCOPED_TRACE(set_up.what);
    char pattern[] = "/tmp/corvane-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    fs::permissions(base, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const pid_t victim = ::fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) ::_exit(window_survives_second_start(set_up, base));
    int status = 0;
    ASSERT_EQ(::waitpid(victim, &status, 0), victim);
    fs::remove_all(base);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the window holds no lock; 2: the second start is not shown the way to it "
                                         "or told it cannot be; 3: not told why; 4: taken for stale; 5: port recovery "
                                         "did not leave it; 6: the window was ended; 10+: set-up";
  }
}

}  // namespace
}  // namespace fw::platform

namespace fw::platform {
namespace {

// The victim's home whose ~/.cache links to a folder the squatter owns, the
// name the victim's start claims, and helpers forked to act as either user:
// what each helper's act answers is written to `told`, and every helper ends
// when this goes. `failed`: the set-up's exit status when it failed (10+).
struct SquattedHome {
  SquattedHome(const fs::path& base, uid_t victim, uid_t squatter) : home(base / "home") {
    const fs::path theirs = base / "theirs";
    if (::mkdir(home.c_str(), 0700) != 0 || ::chown(home.c_str(), victim, victim) != 0) {
      failed = 10;
      return;
    }
    if (::mkdir(theirs.c_str(), 0777) != 0 || ::chown(theirs.c_str(), squatter, squatter) != 0 ||
        ::chmod(theirs.c_str(), 0777) != 0 || ::symlink(theirs.c_str(), (home / ".cache").c_str()) != 0 ||
        ::lchown((home / ".cache").c_str(), victim, victim) != 0) {
      failed = 11;
      return;
    }
    name = own_name().string() + ".instance." + std::to_string(victim);
    if (::pipe2(lives, O_CLOEXEC) != 0 || ::pipe(told) != 0) failed = 12;
  }
  ~SquattedHome() {
    if (lives[1] >= 0) ::close(lives[1]);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
  void helper(const std::function<char()>& act) {
    const pid_t pid = ::fork();
    if (pid != 0) {
      pids.push_back(pid);
      return;
    }
    ::close(lives[1]);
    const char said = act();
    (void)!::write(told[1], &said, 1);
    char c;
    (void)!::read(lives[0], &c, 1);
    ::_exit(0);
  }

  fs::path home;
  std::string name;
  int failed = 0;
  int lives[2] = {-1, -1};
  int told[2] = {-1, -1};
  std::vector<pid_t> pids;
};

// Two starts at the same moment (a double click on the launcher) where another
// user squats the name and no folder can hold a lock: each finds the other
// running, and exactly one of them runs. Exit status: what failed.
int two_starts_at_once_without_a_lock(const fs::path& base) {
  constexpr uid_t kVictim = 60005, kSquatter = 65534;  // see hidden_frozen_copy
  SquattedHome set_up(base, kVictim, kSquatter);
  if (set_up.failed) return set_up.failed;
  const fs::path& home = set_up.home;
  const std::string& name = set_up.name;
  int* ready = set_up.told;
  int go[2];
  if (::pipe(go) != 0) return 12;
  auto helper = [&](const std::function<char()>& act) { set_up.helper(act); };
  helper([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto [a, length] = abstract_of(name);
    return ::setgid(kSquatter) == 0 && ::setuid(kSquatter) == 0 &&
                   ::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0
               ? 'r'
               : 'f';
  });
  char c = 0;
  if (::read(ready[0], &c, 1) != 1 || c != 'r') return 13;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  for (int start = 0; start < 2; ++start)
    helper([&] {
      if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) return 'f';
      char now = 0;
      // Both exist as the user's copies before either looks.
      (void)!::write(ready[1], "r", 1);
      if (::read(go[0], &now, 1) != 1) return 'f';
      const auto claim = claim_instance(std::chrono::milliseconds(0));
      return claim.outcome == InstanceClaim::Outcome::NoFolder         ? 'n'
             : claim.outcome == InstanceClaim::Outcome::RunningUnasked ? 'u'
                                                                      : 'o';
    });
  for (int start = 0; start < 2; ++start)
    if (::read(ready[0], &c, 1) != 1 || c != 'r') return 14;
  if (::write(go[1], "gg", 2) != 2) return 15;
  char said[2] = {};
  if (::read(ready[0], &said[0], 1) != 1 || ::read(ready[0], &said[1], 1) != 1) return 16;
  const int ran = (said[0] == 'n') + (said[1] == 'n');
  const int refused = (said[0] == 'u') + (said[1] == 'u');
  if (ran == 0 && refused == 2) return 1;
  if (ran == 2) return 2;
  return ran == 1 && refused == 1 ? 0 : 3;
}

// Another user squats the name while the window starts with no folder to hold
// a lock in, then lets go of it: a later start, finding the name free, still
// never runs beside the window. Exit status: what failed.
int a_name_let_go_after_a_start_without_a_lock(const fs::path& base) {
  constexpr uid_t kVictim = 60006, kSquatter = 65534;  // see hidden_frozen_copy
  SquattedHome set_up(base, kVictim, kSquatter);
  if (set_up.failed) return set_up.failed;
  const fs::path& home = set_up.home;
  const std::string& name = set_up.name;
  int* told = set_up.told;
  int release[2];
  if (::pipe(release) != 0) return 12;
  auto helper = [&](const std::function<char()>& act) { set_up.helper(act); };
  auto heard = [&](char want) {
    char c = 0;
    return ::read(told[0], &c, 1) == 1 && c == want;
  };
  helper([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto [a, length] = abstract_of(name);
    if (::setgid(kSquatter) != 0 || ::setuid(kSquatter) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0)
      return 'f';
    (void)!::write(told[1], "r", 1);
    char c;
    if (::read(release[0], &c, 1) != 1) return 'f';
    ::close(fd);
    return 'r';
  });
  if (!heard('r')) return 13;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto start = [&] {
    if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) return 'f';
    const auto claim = claim_instance(std::chrono::milliseconds(0));
    return claim.outcome == InstanceClaim::Outcome::NoFolder         ? 'n'
           : claim.outcome == InstanceClaim::Outcome::RunningUnasked ? 'u'
           : claim.outcome == InstanceClaim::Outcome::Holder         ? 'h'
                                                                    : 'o';
  };
  helper(start);  // the window
  if (!heard('n')) return 14;
  if (::write(release[1], "x", 1) != 1 || !heard('r')) return 15;
  helper(start);  // the later start
  char later = 0;
  if (::read(told[0], &later, 1) != 1) return 16;
  if (later == 'h') return 1;
  return later == 'u' ? 0 : 2;
}

TEST(InstanceSquatted, ANameLetGoOfAfterAStartWithoutALockGivesNoSecondWindow) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users' processes take root";
  char pattern[] = "/tmp/corvane-home-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path base = pattern;
  fs::permissions(base, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const pid_t victim = ::fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) ::_exit(a_name_let_go_after_a_start_without_a_lock(base));
  int status = 0;
  ASSERT_EQ(::waitpid(victim, &status, 0), victim);
  fs::remove_all(base);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the later start runs beside the window; 2: another outcome; 10+: set-up";
}

TEST(InstanceSquatted, TwoStartsAtOnceWithNoLockToHoldRunOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users' processes take root";
  char pattern[] = "/tmp/corvane-home-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path base = pattern;
  fs::permissions(base, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const pid_t victim = ::fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) ::_exit(two_starts_at_once_without_a_lock(base));
  int status = 0;
  ASSERT_EQ(::waitpid(victim, &status, 0), victim);
  fs::remove_all(base);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: neither ran, each refused for the other; 2: both ran; 3: another outcome; "
                                       "10+: set-up";
}

}  // namespace
}  // namespace fw::platform
