#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "fw/platform/child_process.hpp"

extern char** environ;

namespace fw::platform {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A write to a pipe whose reader is gone raises SIGPIPE in the writing
// thread. Block it around the write and swallow the one it raised, so the
// process-wide disposition stays untouched.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  // A write that had put part of the data in when the reader went away
  // answers that count, yet raises SIGPIPE all the same.
  sigset_t now_pending;
  sigpending(&now_pending);
  if (!was_pending && sigismember(&now_pending, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

std::vector<std::string>& kept_from_children() {
  static std::vector<std::string> names;
  return names;
}

// The environment a child starts with: ours, less what we set for our own helpers.
std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool kept = std::ranges::any_of(kept_from_children(), [&](const std::string& name) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
    if (!kept) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A child started and not yet reaped. Its pidfd names this process and no
// later one with the same pid, so the exit can end it whenever its owner reaps.
struct Registered {
  Registered() = default;
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  pid_t pid = 0;
  int pidfd = -1;
  std::string program;
  ~Registered() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

struct Registry {
  std::mutex mutex;  // also held across a start, so none slips past the exit
  std::vector<std::shared_ptr<Registered>> live;  // oldest first
  // Reaped children whose process group still has members (a helper they
  // started and left running): the exit ends those too.
  std::vector<std::shared_ptr<Registered>> groups;
  bool closed = false;
};
Registry& registry() {
  static auto* r = new Registry;  // never destroyed: a child may be reaped during static destruction
  return *r;
}

#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1UL << 2)
#endif

// Signals the process group the child leads, named by its pidfd: the group
// of this child even once it is reaped and its pid reused. 0: sent; else errno
// (ESRCH: no member left; EINVAL: a kernel without group signals).
int signal_group(const Registered& entry, int sig) {
  if (::syscall(SYS_pidfd_send_signal, entry.pidfd, sig, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) == 0) return 0;
  return errno;
}

// The same for a reaped child, by its group id where the kernel has no group
// signals (before 6.9): the id cannot be taken by a new process while a
// member of the group lives, which is while there is something to end.
int signal_left_group(const Registered& entry, int sig) {
  const int sent = entry.pidfd >= 0 ? signal_group(entry, sig) : EINVAL;
  if (sent != EINVAL) return sent;
  return ::kill(-entry.pid, sig) == 0 ? 0 : errno;
}

// Called with the registry's lock held, as the owner reaps.
void unregister_locked(Registry& r, const std::shared_ptr<Registered>& entry) {
  if (std::erase(r.live, entry) == 0) return;
  if (signal_left_group(*entry, 0) == 0) r.groups.push_back(entry);
  // The groups kept so far that have emptied since.
  std::erase_if(r.groups, [](const auto& g) { return signal_left_group(*g, 0) != 0; });
}

void unregister(const std::shared_ptr<Registered>& entry) {
  if (!entry) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  unregister_locked(r, entry);
}

// Ends the child and its process group (what it started in turn).
void end_registered(const Registered& entry) {
  if (entry.pidfd >= 0) {
    const int group = signal_group(entry, SIGKILL);
    if (group == 0 || group == ESRCH) {
      ::syscall(SYS_pidfd_send_signal, entry.pidfd, SIGKILL, nullptr, 0);
      return;
    }
    // No group signals: while the child is not reaped neither its pid nor
    // its group id can be reused.
    if (::syscall(SYS_pidfd_send_signal, entry.pidfd, 0, nullptr, 0) != 0) return;  // already reaped
    ::kill(-entry.pid, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, entry.pidfd, SIGKILL, nullptr, 0);
    return;
  }
  // No pidfd (an old kernel): the entry leaves the registry right after its reap.
  ::kill(-entry.pid, SIGKILL);
  ::kill(entry.pid, SIGKILL);
}

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int stdin_fd, std::shared_ptr<Registered> entry)
      : pid_(pid), stdin_fd_(stdin_fd), entry_(std::move(entry)) {}
  ~PosixChild() override {
    close_stdin();
    if (!wait_for(std::chrono::milliseconds(0))) {
      (void)terminate();
      (void)wait();
    }
    unregister(entry_);
  }
  int id() const override { return pid_; }

  std::expected<void, std::string> write(std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (stdin_fd_ < 0) return std::unexpected(std::string("the child's input is closed"));
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write_without_sigpipe(stdin_fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  void close_stdin() override {
    std::lock_guard lock(mutex_);
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
  }

  // With its process group: what it started in turn (not reaped yet, its
  // group id is still its own).
  std::expected<void, std::string> terminate() override {
    std::lock_guard lock(mutex_);
    if (exit_code_) return {};
    (void)::kill(-pid_, SIGKILL);
    if (::kill(pid_, SIGKILL) != 0) return std::unexpected(errno_text(errno));
    return {};
  }

  std::expected<int, std::string> wait() override {
    std::lock_guard lock(mutex_);
    if (exit_code_) return *exit_code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    exit_code_ = decode_status(status);
    unregister(entry_);
    return *exit_code_;
  }

  std::optional<int> wait_for(std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(mutex_);
      if (exit_code_) return exit_code_;
    }
    // A pidfd becomes readable when the child ends; no polling loop.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int rc;
      while ((rc = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
      }
      ::close(pidfd);
      if (rc == 0) return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, pidfd >= 0 ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return std::nullopt;
    exit_code_ = decode_status(status);
    unregister(entry_);
    return exit_code_;
  }

 private:
  std::mutex mutex_;
  pid_t pid_;
  int stdin_fd_;
  std::optional<int> exit_code_;
  std::shared_ptr<Registered> entry_;  // none for a child that outlives the app
};

// A parent-death signal is sent when the THREAD that started the child ends,
// not the process: every child is started from one thread that lives as long
// as the process, so a child's own ends only with Corvane, however it ends.
struct SpawnThread {
  struct Job {
    std::function<void()> run;
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job*> jobs;
  bool started = false;
  bool failed = false;  // no thread could be made: jobs run where they are asked
};

SpawnThread*& spawn_thread() {
  static SpawnThread* s = new SpawnThread;  // never destroyed: a start may come during static destruction
  return s;
}

void on_spawn_thread(std::function<void()> run) {
  // A forked copy has no such thread: it makes one of its own.
  static const bool forks_forget = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { spawn_thread() = new SpawnThread; }) == 0;
  }();
  (void)forks_forget;
  SpawnThread* s = spawn_thread();
  std::unique_lock lock(s->mutex);
  if (!s->started && !s->failed) {
    try {
      std::thread([s] {
        std::unique_lock held(s->mutex);
        for (;;) {
          s->changed.wait(held, [s] { return !s->jobs.empty(); });
          SpawnThread::Job* job = s->jobs.front();
          s->jobs.pop_front();
          held.unlock();
          job->run();
          held.lock();
          job->done = true;
          s->changed.notify_all();
        }
      }).detach();
      s->started = true;
    } catch (const std::system_error&) {
      s->failed = true;
    }
  }
  if (s->failed) {
    lock.unlock();
    run();
    return;
  }
  SpawnThread::Job job{std::move(run)};
  s->jobs.push_back(&job);
  s->changed.notify_all();
  s->changed.wait(lock, [&] { return job.done; });
}

// The program argv[0] names, looked up on PATH as a shell does; the errno when none.
std::expected<std::string, int> program_path(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/bin:/usr/bin";
  int found_error = ENOENT;
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      found_error = EACCES;
    }
    if (colon == std::string_view::npos) return std::unexpected(found_error);
    dirs.remove_prefix(colon + 1);
  }
}

// What the child reads between its start and exec, all made before: it
// shares this process's memory until then.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdin_fd;  // -1: /dev/null
  int stdout_fd;  // -1: ours
  int stderr_fd;
  bool dies_with_us;
  pid_t parent;
  int error = 0;  // set by the child when it cannot exec
};

// The kernel's own form of a signal's action (rt_sigaction).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Between its start and exec the child shares this process's memory: only
// system calls, made directly, so no wrapper or sanitizer's record of ours
// (their handler tables, their locks) is touched from it.
#define CHILD_CALL(...)                    \
  do {                                     \
    if (::syscall(__VA_ARGS__) < 0) {      \
      setup->error = errno;                \
      ::syscall(SYS_exit, 127);            \
    }                                      \
  } while (false)

__attribute__((no_sanitize("address", "thread", "undefined"))) int child_main(void* arg) {
  auto* setup = static_cast<ChildSetup*>(arg);
  // Our handlers would run in our memory: default ones until exec, which
  // resets them anyway; SIGPIPE to its default; what we ignore stays ignored.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction was{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &was, sizeof was.mask) != 0) continue;
    if (sig == SIGPIPE || (was.handler != SIG_IGN && was.handler != SIG_DFL)) {
      KernelSigaction to{};
      to.handler = SIG_DFL;
      ::syscall(SYS_rt_sigaction, sig, &to, nullptr, sizeof to.mask);
    }
  }
  // A process group of its own: what it starts in turn ends with it.
  CHILD_CALL(SYS_setpgid, 0, 0);
  if (setup->dies_with_us) {
    CHILD_CALL(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != setup->parent) ::syscall(SYS_exit, 127);  // gone already
  }
  const int fds[3] = {setup->stdin_fd, setup->stdout_fd, setup->stderr_fd};
  for (int at = 0; at < 3; ++at) {
    int fd = fds[at];
    if (at == 0 && fd < 0) {
      fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY));
      if (fd < 0) {
        setup->error = errno;
        ::syscall(SYS_exit, 127);
      }
    }
    if (fd < 0) continue;
    if (fd == at) CHILD_CALL(SYS_fcntl, fd, F_SETFD, 0);  // kept open across exec
    else CHILD_CALL(SYS_dup3, fd, at, 0);
    if (fd != fds[at] && fd != at) ::syscall(SYS_close, fd);  // the /dev/null opened here
  }
  const unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::syscall(SYS_execve, setup->path, setup->argv, setup->envp);
  setup->error = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

#undef CHILD_CALL

// Starts the child as posix_spawn does (sharing memory until it execs, this
// thread waiting), with a parent-death signal where it must end with us.
// The pid, or the errno.
std::expected<pid_t, int> start_child(ChildSetup& setup) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);
  // No handler of ours may run in the child before it has reset them.
  sigset_t all, was;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &was);
  setup.parent = ::getpid();
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return std::unexpected(clone_error);
  if (setup.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(setup.error);
  }
  return pid;
}

class PosixLauncher : public ProcessLauncher {
 public:
  std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const std::vector<std::string>& args,
                                                                 const SpawnOptions& options) override {
    if (args.empty()) return std::unexpected(std::string("Failed to start: no program given"));
    auto failed = [&](int e) { return std::unexpected("Failed to start " + args[0] + ": " + errno_text(e)); };
    const auto path = program_path(args[0]);
    if (!path) return failed(path.error());
    int in[2] = {-1, -1};
    if (options.pipe_stdin) {
      if (::pipe2(in, O_CLOEXEC) != 0) return failed(errno);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = child_environment();
    ChildSetup setup{path->c_str(),
                     argv.data(),
                     env.data(),
                     options.pipe_stdin ? in[0] : -1,
                     options.stdout_fd.value_or(-1),
                     options.stderr_fd.value_or(-1),
                     !options.outlives_app,
                     0};
    pid_t pid = 0;
    int rc = 0;
    std::shared_ptr<Registered> entry;
    on_spawn_thread([&] {
      auto& r = registry();
      std::unique_lock lock(r.mutex, std::defer_lock);
      if (!options.outlives_app) lock.lock();
      if (!options.outlives_app && r.closed) {
        rc = -1;
        return;
      }
      auto started = start_child(setup);
      if (!started) {
        rc = started.error();
        return;
      }
      pid = *started;
      if (!options.outlives_app) {
        // Not reaped before its owner has it, so the pidfd is this child's.
        entry = std::make_shared<Registered>();
        entry->pid = pid;
        entry->pidfd = open_pidfd(pid);
        entry->program = args[0];
        r.live.push_back(entry);
      }
    });
    if (options.pipe_stdin) ::close(in[0]);
    if (rc != 0) {
      if (options.pipe_stdin) ::close(in[1]);
      if (rc < 0) return std::unexpected("Failed to start " + args[0] + ": the app is exiting");
      return failed(rc);
    }
    return std::make_unique<PosixChild>(pid, options.pipe_stdin ? in[1] : -1, std::move(entry));
  }
};

}  // namespace

std::shared_ptr<ProcessLauncher> make_posix_launcher() { return std::make_shared<PosixLauncher>(); }

std::vector<LiveChild> live_children() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<LiveChild> out;
  for (const auto& e : r.live) out.push_back({e->pid, e->program});
  return out;
}

std::vector<LiveChild> end_live_children(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::shared_ptr<Registered>> ending;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.closed = true;
    ending = r.live;
    for (const auto& g : r.groups) (void)signal_left_group(*g, SIGKILL);
    r.groups.clear();
  }
  for (const auto& e : ending) end_registered(*e);
  // Gone once ended (its owner reaps it); a pidfd is readable from then on.
  std::vector<LiveChild> left;
  for (const auto& e : ending) {
    bool gone = false;
    if (e->pidfd >= 0) {
      pollfd p{e->pidfd, POLLIN, 0};
      for (;;) {
        const auto wait_ms = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        const int rc = ::poll(&p, 1, static_cast<int>(wait_ms));
        if (rc < 0 && errno == EINTR) continue;
        gone = rc > 0;
        break;
      }
    } else {
      gone = ::kill(e->pid, 0) != 0;  // no better test without a pidfd
    }
    if (!gone) left.push_back({e->pid, e->program});
  }
  return left;
}

void keep_from_children(std::string name) {
  if (std::ranges::find(kept_from_children(), name) == kept_from_children().end()) kept_from_children().push_back(std::move(name));
}

}  // namespace fw::platform
