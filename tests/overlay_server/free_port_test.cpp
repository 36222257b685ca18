// Freeing a port: the decisions on the fake, the /proc rows, and on Linux a
// copy of this very test binary holding a port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "fw/platform/fake_ports.hpp"
#include "fw/platform/instance.hpp"
#include "fw/platform/ports.hpp"

namespace {

using fw::platform::FakePorts;

// Opens a loopback TCP listener and returns its descriptor, which the caller must close, or -1
// when the port cannot be bound or listened on. Port 0 lets the kernel choose, and `bound` then
// receives the number chosen.
int listen_on(std::uint16_t port, std::uint16_t* bound = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEADDR lets the bind succeed while old connections on the port are still in TIME_WAIT.
  // On Linux it does not let two sockets listen on one port, so -1 still shows that a live
  // listener holds it.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  // After binding to port 0 the address struct still says 0; the kernel's choice has to be asked
  // for.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound) *bound = ntohs(a.sin_port);
  return fd;
}

// Run as a port holder: listen on a free port, claim the instance lock when
// asked ("answer"; "stop": and stop itself, as a wedged copy would be), tell
// the parent, wait to be ended.
const int holder_mode = [] {
  // This runs while globals are initialised, before main, so a process started with the variable
  // set becomes a port holder and never reaches the tests. Without the variable it returns 0 at
  // once and the tests run as usual.
  const char* fd_text = std::getenv("CORVANE_TEST_HOLD_PORT_FD");
  if (!fd_text) return 0;
  std::uint16_t port = 0;
  int fd = listen_on(0, &port);
  const std::string instance = std::getenv("CORVANE_TEST_HOLD_INSTANCE") ? std::getenv("CORVANE_TEST_HOLD_INSTANCE") : "";
  // Static, so the lock stays held for as long as the process lives.
  static std::unique_ptr<fw::platform::InstanceLock> lock;
  if (!instance.empty()) {
    auto claim = fw::platform::claim_instance(std::chrono::milliseconds(0));
    // Port 0 is the failure signal to the parent. A copy that did not become the clean holder of
    // the instance lock reports it, and the test then fails at its port check instead of testing
    // the wrong situation.
    if (claim.outcome != fw::platform::InstanceClaim::Outcome::Holder || !claim.reason.empty()) port = 0;
    lock = std::move(claim.lock);
  }
  // The number names the pipe's write end, which stayed open across exec. The port is written
  // before the process stops itself, since a stopped process could no longer report it.
  int out = std::atoi(fd_text);
  (void)::write(out, &port, sizeof port);
  ::close(out);
  if (instance == "stop") ::raise(SIGSTOP);
  // The listening socket is left open on purpose: the port stays held until a signal ends the
  // process.
  for (;;) ::pause();
  (void)fd;
  return 1;
}();

// Collects what a logger writes as "level message" lines, such as "info [Port 9876] No listener
// found". The sink is declared before the logger because members are initialised in that order and
// the logger takes the sink. The ring keeps the last 16 lines.
struct Logged {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::logger log{"free_port_test", sink};
  Logged() {
    sink->set_pattern("%l %v");
    // At trace level nothing is filtered out, so an empty result means that nothing was logged.
    log.set_level(spdlog::level::trace);
  }
  // The formatter ends each entry with the platform's line break, which is stripped so that lines
  // compare with plain literals.
  std::vector<std::string> lines() {
    auto out = sink->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }
};

// Runs free_port against a scripted FakePorts and compares both the log and the processes killed.
// A kill is expected when the holder runs our executable, can be told to be ours, and is shown not
// to be the running instance; doubt on any of these leaves it alone with a warning.
TEST(FreePortDecisions, Table) {
  using Instance = std::expected<std::optional<std::uint32_t>, std::string>;
  struct Row {
    const char* what;
    std::vector<std::uint32_t> listeners;
    std::map<std::uint32_t, FakePorts::Process> processes;
    bool own_executable_known;
    // Three different answers: an empty optional means no instance is running, a number is the
    // running one's PID, and an error means it could not be found out. The error counts against
    // killing.
    Instance instance;  // what asking the instance socket answers
    std::vector<std::string> lines;
    std::vector<std::uint32_t> killed;
    std::vector<std::uint32_t> lock_holders = {};
  };
  const std::filesystem::path own = "/opt/corvane/corvane";
  const Instance none = std::optional<std::uint32_t>{};
  const std::string other = " — not killing an unrelated process. Close that app or change the port.";
  // PID 100 is the calling process in these rows and `own` its executable. With 200 on the port,
  // an answer of 200 spares it and an answer of 300 lets it be killed, unless 200 is also among
  // the lock holders. Names are logged as the lower-cased file name, so /usr/bin/Node shows as
  // 'node', and an unreadable path as ''.
  const std::vector<Row> rows = {
      {"no listener", {}, {}, true, none, {"info [Port 9876] No listener found"}, {}},
      {"this very process", {100}, {{100, {own, true}}}, true, none, {}, {}},
      {"a stale copy", {200}, {{200, {own, true}}}, true, none,
       {"info [Port 9876] Killing zombie instance of this app (PID 200)"}, {200}},
      {"the running instance", {200}, {{200, {own, true}}}, true, 200u,
       {"warning [Port 9876] Held by the running instance of this app (PID 200) — not killing it."}, {}},
      {"a copy while another one is the running instance", {200}, {{200, {own, true}}}, true, 300u,
       {"info [Port 9876] Killing zombie instance of this app (PID 200)"}, {200}},
      {"a copy that cannot be told from the running instance", {200}, {{200, {own, true}}}, true,
       std::unexpected(std::string("/run/user/1000 is open to other users")),
       {"warning [Port 9876] Held by another copy of this app (PID 200) that may still be running "
        "(/run/user/1000 is open to other users) — not killing it."},
       {}},
      {"another program", {200}, {{200, {"/usr/bin/Node", true}}}, true, none,
       {"warning [Port 9876] Held by 'node' (PID 200)" + other}, {}},
      {"our program of another user", {200}, {{200, {own, false}}}, true, none,
       {"warning [Port 9876] Held by 'corvane' (PID 200)" + other}, {}},
      {"an executable that cannot be read", {200}, {{200, {"", true}}}, true, none,
       {"warning [Port 9876] Held by '' (PID 200)" + other}, {}},
      {"own executable unknown", {200}, {{200, {own, true}}}, false, none,
       {"warning [Port 9876] Held by 'corvane' (PID 200)" + other}, {}},
      {"gone before it was opened", {300}, {}, true, none, {}, {}},
      {"each side held by another process", {200, 201}, {{200, {"/usr/bin/Node", true}}, {201, {own, true}}}, true,
       none,
       {"warning [Port 9876] Held by 'node' (PID 200)" + other,
        "info [Port 9876] Killing zombie instance of this app (PID 201)"},
       {201}},
      // Found through another environment, or wedged: its lock shows it is the running one.
      {"a copy that holds the instance lock without answering", {200}, {{200, {own, true}}}, true, 300u,
       {"warning [Port 9876] Held by another copy of this app (PID 200) that holds the instance lock — not killing it."},
       {}, {200}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh fake for each row, so `killed` starts empty and no row depends on the one before.
    FakePorts ports;
    // Several PIDs can stand under the same port. They are judged one by one: in the row with 200
    // and 201 the first gets a warning and the second is killed.
    for (auto pid : row.listeners) ports.listeners.emplace(9876, pid);
    ports.processes = row.processes;
    // Without our own path there is nothing to compare a holder with, so even a real copy is
    // treated as an unrelated program.
    if (!row.own_executable_known) ports.self_executable.reset();
    ports.instance = row.instance;
    ports.lock_holders = row.lock_holders;
    Logged logged;
    fw::platform::free_port(ports, 9876, logged.log);
    EXPECT_EQ(logged.lines(), row.lines);
    EXPECT_EQ(ports.killed, row.killed);
  }
}

TEST(ProcNetTcp, ListeningRowsOfThePort) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2694 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1 0 100 0 0 10 0\n"
      "   1: 0100007F:2694 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 4712 1 0 20 4 30 10 -1\n"
      "   2: 00000000:2695 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4713 1 0 100 0 0 10 0\n"
      "   3: 0100007F:2694 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0 100 0 0 10 0\n";
  // Ports are in hexadecimal: 2694 is 9876 and 2695 is 9877. State 0A is a listening socket and 01
  // an established connection, so row 1 is dropped. Row 3 listens but has inode 0, which
  // identifies no socket, leaving 4711.
  EXPECT_EQ(fw::platform::proc::listening_inodes(table, 9876), std::vector<std::uint64_t>{4711});
  // An address of all zeros means every interface, and such a listener counts as well.
  EXPECT_EQ(fw::platform::proc::listening_inodes(table, 9877), std::vector<std::uint64_t>{4713});
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:2694 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5150 1 0 100 0 0 10 0\n";
  // The IPv6 table has longer addresses but the same column order, so the same function reads it.
  EXPECT_EQ(fw::platform::proc::listening_inodes(tcp6, 9876), std::vector<std::uint64_t>{5150});
  EXPECT_TRUE(fw::platform::proc::listening_inodes("header only\n", 9876).empty());
}

// Starts a program as a port holder in a child process and owns that child: the destructor kills
// and reaps it if it is still there. Port 0 after construction means the start failed, so tests
// check the port before using it.
struct Holder {
  pid_t pid = -1;
  std::uint16_t port = 0;
  // `instance`: "" (no lock), "answer" or "stop" (see holder_mode).
  explicit Holder(const std::string& program, const std::string& instance = "") {
    int p[2];
    if (::pipe(p) != 0) return;
    // The child execs the program anew instead of going on from the fork, so it has an executable
    // path of its own to be judged by. The pipe's write end goes with it, and its number travels
    // in the environment.
    pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      ::setenv("CORVANE_TEST_HOLD_PORT_FD", std::to_string(p[1]).c_str(), 1);
      if (!instance.empty()) ::setenv("CORVANE_TEST_HOLD_INSTANCE", instance.c_str(), 1);
      ::unsetenv("XDG_RUNTIME_DIR");  // its instance is found all the same
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    // The parent has closed its write end by now. If the child dies without writing, the read
    // meets end of file and gives port 0 instead of blocking for ever.
    if (::read(p[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(p[0]);
    int status = 0;
    // WUNTRACED makes waitpid report a stop as well as an end. Without this wait the copy could
    // still be running, and answer, when the test asks about it.
    if (instance == "stop" && (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))) port = 0;
  }
  // 128 + signal once it ended, -1 while it still runs.
  int ended() {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
    // The child has been reaped and its PID may be given to another process, so it is forgotten
    // here and the destructor leaves it alone.
    pid = -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  ~Holder() {
    // The check also matters when fork failed: kill with -1 would signal every process this user
    // may signal. SIGKILL ends a stopped child too, so the wait that follows returns.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Resolves the link to the path of the running test binary; a child started from that path is a
// copy of this program in the sense free_port uses.
std::string own_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A runtime folder of the test's own, where copies of this binary find each other's instance lock.
class FreePortOnLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into the array itself, so a writable buffer is needed rather
    // than a literal.
    char tmpl[] = "/tmp/corvane-free-port-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer getenv gave. The optional
    // keeps "unset" apart from "set but empty", so TearDown can restore either.
    before_ = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
  }
  void TearDown() override {
    if (before_) ::setenv("XDG_RUNTIME_DIR", before_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_);
  }

 private:
  std::filesystem::path runtime_;
  std::optional<std::string> before_;
};

TEST_F(FreePortOnLinux, EndsACopyOfThisProgramAndTheRetryBinds) {
  Holder holder(own_program());
  ASSERT_NE(holder.port, 0);
  // Shows that the port really is taken, otherwise the later bind would prove nothing.
  ASSERT_EQ(listen_on(holder.port), -1);
  Logged logged;
  auto ports = fw::platform::make_system_ports();
  EXPECT_EQ(ports->listener_pids(holder.port), std::vector<std::uint32_t>{static_cast<std::uint32_t>(holder.pid)});
  fw::platform::free_port(*ports, holder.port, logged.log);
  EXPECT_EQ(logged.lines(), std::vector<std::string>{"info [Port " + std::to_string(holder.port) +
                                                     "] Killing zombie instance of this app (PID " +
                                                     std::to_string(holder.pid) + ")"});
  // Binds straight after free_port returns, without waiting or trying again: by then the port must
  // already be free.
  int fd = listen_on(holder.port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  // Comes last because ended() resets holder.pid, which the expected log line needs.
  EXPECT_EQ(holder.ended(), 128 + SIGKILL);
}

// A copy holding the instance lock is left alone, answering or wedged
// (stopped here): only one shown to hold no instance is ended.
TEST_F(FreePortOnLinux, ACopyWithTheInstanceLockIsNeverEnded) {
  struct Row {
    const char* instance;
    std::string line;  // after "[Port N] ", with the holder's id for {}
    bool ended;
  };
  for (const Row& row : {Row{"answer", "Held by the running instance of this app (PID {}) — not killing it.", false},
                         Row{"stop", "Held by another copy of this app (PID {}) that holds the instance lock — not killing it.", false}}) {
    SCOPED_TRACE(row.instance);
    Holder holder(own_program(), row.instance);
    ASSERT_NE(holder.port, 0);
    Logged logged;
    fw::platform::free_port(*fw::platform::make_system_ports(), holder.port, logged.log);
    // The PID is known only once the holder runs, so it replaces the {} here.
    std::string line = row.line;
    line.replace(line.find("{}"), 2, std::to_string(holder.pid));
    EXPECT_EQ(logged.lines(), std::vector<std::string>{std::string(row.ended ? "info" : "warning") + " [Port " +
                                                       std::to_string(holder.port) + "] " + line});
    // -1 covers the stopped copy as well: without WUNTRACED, waitpid does not report a child that
    // is merely stopped.
    EXPECT_EQ(holder.ended(), row.ended ? 128 + SIGKILL : -1);
    int fd = listen_on(holder.port);
    EXPECT_EQ(fd >= 0, row.ended);
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(FreePortOnLinux, LeavesAnotherExecutableRunning) {
  // The same bytes under another path. The outcome shows that the executable's path decides, not
  // its content.
  const auto copy = std::filesystem::temp_directory_path() / ("other-program-" + std::to_string(::getpid()));
  std::filesystem::copy_file(own_program(), copy, std::filesystem::copy_options::overwrite_existing);
  {
    // The inner block ends the child before its file is removed.
    Holder holder(copy.string());
    ASSERT_NE(holder.port, 0);
    Logged logged;
    fw::platform::free_port(*fw::platform::make_system_ports(), holder.port, logged.log);
    ASSERT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(logged.lines()[0], "warning [Port " + std::to_string(holder.port) + "] Held by '" +
                                     copy.filename().string() + "' (PID " + std::to_string(holder.pid) +
                                     ") — not killing an unrelated process. Close that app or change the port.");
    EXPECT_EQ(holder.ended(), -1);
  }
  std::filesystem::remove(copy);
}

TEST_F(FreePortOnLinux, OwnListenerIsLeftAlone) {
  // The listener belongs to the test process itself. If free_port did not recognise its own PID it
  // would log a line, or end the test run.
  std::uint16_t port = 0;
  int fd = listen_on(0, &port);
  ASSERT_GE(fd, 0);
  Logged logged;
  fw::platform::free_port(*fw::platform::make_system_ports(), port, logged.log);
  EXPECT_TRUE(logged.lines().empty());
  ::close(fd);
}

}  // namespace
