// The overlay server under the polling of many OBS pages: the real server on
// two pinned cores, the real subtitle state and a ten-task project behind
// /tasks/state, keep-alive clients on the other cores, each sending its share
// of a fixed number of requests one after the other.
//
//   overlay_state_bench [--requests 200000] [--clients 16] [--warmup 200] [--server-cores A,B]
//                       [--flood 2000] [--flood-requests 2000]
//
// Prints one JSON object: requests per second over all clients, and per route
// the count, p50 and p99 in microseconds. The server cores default to the
// last two; the clients run on the others. Then the flood: hostile local
// connections (heads that stop halfway, idle keep-alive ones, silent ones)
// held open, each reopened as soon as the server closes it, while a page asks
// for /tasks/state on a new connection each time: its p50/p99 and the
// process's resident memory before, during and after (--flood 0 leaves it out).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/overlay_server/overlay_server.hpp"
#include "commands/overlay_server/subtitles.hpp"
#include "commands/task_list/task_list.hpp"
#include "dispatch/bindings.hpp"
#include "net/local_server.hpp"

namespace corvane::commands {
void bind_overlay_server(dispatch::Bindings&);
}

using namespace corvane;
namespace o = corvane::overlay_server;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "overlay_state_bench: %s\n", what.c_str());
  std::exit(1);
}

void pin(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) fail("cannot pin to the chosen cores");
}

const std::vector<std::string> kRoutes = {"/subtitles/state", "/tasks/state"};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("cannot connect");
  return fd;
}

// One keep-alive connection sending GETs one at a time.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(connect_to(port)), port_(port) {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }

  // The body's size; fails the bench on anything but a 200 with a body.
  std::size_t get(const std::string& path) {
    const auto request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: keep-alive\r\n\r\n", path, port_);
    for (std::size_t sent = 0; sent < request.size();) {
      auto n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) fail("send failed");
      sent += static_cast<std::size_t>(n);
    }
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) more();
    const auto head = buffer_.substr(0, head_end);
    if (head.rfind("HTTP/1.1 200", 0) != 0) fail(fmt::format("{} answered: {}", path, head.substr(0, head.find('\r'))));
    std::size_t length = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      auto line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) length = std::stoul(line.substr(15));
    }
    if (length == 0) fail(path + " answered no body");
    while (buffer_.size() < head_end + 4 + length) more();
    buffer_.erase(0, head_end + 4 + length);
    return length;
  }

 private:
  void more() {
    char chunk[16384];
    auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) fail("the server closed the connection");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  int fd_ = -1;
  std::uint16_t port_;
  std::string buffer_;
};

std::vector<int> parse_cores(const std::string& text) {
  std::vector<int> out;
  for (std::size_t at = 0; at <= text.size();) {
    auto comma = std::min(text.find(',', at), text.size());
    out.push_back(std::stoi(text.substr(at, comma - at)));
    at = comma + 1;
  }
  return out;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// CPU time and run-queue wait (ns) summed over the server's threads, from
// /proc/self/task/*/schedstat: every thread but the clients and this one.
struct SchedTimes {
  double run_ns = 0;
  double wait_ns = 0;
};
SchedTimes server_sched_times() {
  SchedTimes t;
  const auto self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "bench-client") continue;
    std::ifstream stat(task.path() / "schedstat");
    double run = 0, wait = 0;
    if (stat >> run >> wait) {
      t.run_ns += run;
      t.wait_ns += wait;
    }
  }
  return t;
}

// One GET on a new connection, answered and closed; false when the server
// closed it without a whole 200 answer.
bool get_once(std::uint16_t port, const std::string& path) {
  const int fd = connect_to(port);
  const auto request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", path, port);
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string answer;
  char chunk[16384];
  for (ssize_t n; ok && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return ok && answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos;
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Hostile connections kept open: each one the server closes is opened again
// and sent its part once more.
class Flood {
 public:
  Flood(std::uint16_t port, int count) : port_(port) {
    for (int i = 0; i < count; ++i) fds_.push_back(open(i));
    thread_ = std::thread([this] { keep_open(); });
  }
  ~Flood() {
    done_.store(true);
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  long reopened() const { return reopened_.load(); }

 private:
  int open(int i) {
    const int fd = connect_to(port_);
    std::string part;
    if (i % 3 == 0) part = fmt::format("GET /tasks/state HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Half: ", port_);
    if (i % 3 == 1) part = fmt::format("GET /tasks/state HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port_);
    if (!part.empty()) (void)::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    return fd;
  }
  void keep_open() {
    pthread_setname_np(pthread_self(), "bench-client");
    std::vector<pollfd> polls(fds_.size());
    char sink[16384];
    while (!done_.load()) {
      for (std::size_t i = 0; i < fds_.size(); ++i) polls[i] = {.fd = fds_[i], .events = POLLIN, .revents = 0};
      if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!polls[i].revents) continue;
        if (::recv(fds_[i], sink, sizeof sink, MSG_DONTWAIT) > 0) continue;  // an answer to the idle kind
        ::close(fds_[i]);
        fds_[i] = open(static_cast<int>(i));
        reopened_.fetch_add(1);
      }
    }
  }
  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> done_{false};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

void make_project() {
  auto project = task_list::create_project("Stream goals", "#8b5cf6", std::string("ten tasks")).wait();
  if (!project) fail("create_project: " + project.error());
  for (int i = 1; i <= 10; ++i) {
    auto task = task_list::add_task_to_project(project->id, fmt::format("Task number {} of the stream", i)).wait();
    if (!task) fail("add_task_to_project: " + task.error());
    if (i % 3 == 0 && !task_list::toggle_task(project->id, task->id).wait()) fail("toggle_task failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  long requests = 200000, warmup = 200, flood_requests = 2000;
  int flood = 2000;
  int clients = 16;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> server_cores = {std::max(0, cores - 2), std::max(0, cores - 1)};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--requests") requests = std::stol(v);
    else if (a == "--clients") clients = std::stoi(v);
    else if (a == "--warmup") warmup = std::stol(v);
    else if (a == "--server-cores") server_cores = parse_cores(v);
    else if (a == "--flood") flood = std::stoi(v);
    else if (a == "--flood-requests") flood_requests = std::stol(v);
    else fail("unknown option " + a);
  }
  std::vector<int> client_cores;
  for (int c = 0; c < cores; ++c)
    if (std::find(server_cores.begin(), server_cores.end(), c) == server_cores.end()) client_cores.push_back(c);
  if (client_cores.empty()) client_cores = server_cores;

  // A private home: the task list and every other store write there.
  char home_template[] = "/tmp/corvane-overlay-bench-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (!home) fail("no temporary folder");
  ::setenv("HOME", home, 1);
  ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);

  make_project();
  o::set_subtitle_style("pink");
  o::set_subtitle_background(true, 0.4f, "#ff0000");
  o::set_subtitle_text("The quick brown fox jumps over the lazy dog while the stream keeps going");
  dispatch::Bindings bindings;
  commands::bind_overlay_server(bindings);  // the task and timeline sources

  // The server's threads inherit the affinity of the thread that starts them.
  pin(server_cores);
  net::set_local_port(o::kPortSetting, 0);
  o::start_overlay_server();
  while (o::running_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto port = o::running_port();
  pin(client_cores);

  struct Result {
    std::map<std::string, std::vector<double>> micros;
    std::map<std::string, std::size_t> bytes;
  };
  std::vector<Result> results(clients);
  std::atomic<int> connected{0};
  std::atomic<bool> go{false};
  Clock::time_point started, ended;
  std::vector<std::thread> threads;
  const long each = requests / clients;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      pthread_setname_np(pthread_self(), "bench-client");  // apart from the server's threads in a profile
      Client client(port);
      for (long i = 0; i < warmup; ++i) client.get(kRoutes[static_cast<std::size_t>(i) % kRoutes.size()]);
      for (const auto& r : kRoutes) results[c].micros[r].reserve(static_cast<std::size_t>(each / 2 + 1));
      connected.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (long i = 0; i < each; ++i) {
        const auto& route = kRoutes[static_cast<std::size_t>(i + c) % kRoutes.size()];
        const auto t0 = Clock::now();
        results[c].bytes[route] = client.get(route);
        results[c].micros[route].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  while (connected.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto sched_before = server_sched_times();
  started = Clock::now();
  go.store(true);
  for (auto& t : threads) t.join();
  ended = Clock::now();
  const auto sched_after = server_sched_times();

  nlohmann::ordered_json flooded;
  if (flood > 0) {
    // Two descriptors a connection in this one process: the client's and the server's.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const double before = resident_mib();
    double during = before;
    std::vector<double> micros;
    long failed = 0, reopened = 0;
    {
      Flood hostile(port, flood);
      for (long i = 0; i < flood_requests; ++i) {
        const auto t0 = Clock::now();
        if (!get_once(port, "/tasks/state")) ++failed;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (i % 100 == 0) during = std::max(during, resident_mib());
      }
      during = std::max(during, resident_mib());
      reopened = hostile.reopened();
    }
    // The server closes its side as it reads each end; a round of requests lets it settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 100; ++i) (void)get_once(port, "/tasks/state");
    const double after = resident_mib();
    flooded = {{"hostile_connections", flood},
               {"reopened_by_the_flood", reopened},
               {"requests", flood_requests},
               {"failed", failed},
               {"p50_us", percentile(micros, 0.50)},
               {"p99_us", percentile(micros, 0.99)},
               {"max_us", percentile(micros, 1.0)},
               {"resident_mib_before", before},
               {"resident_mib_during", during},
               {"resident_mib_after", after}};
  }
  o::stop_running_server();

  const double seconds = std::chrono::duration<double>(ended - started).count();
  nlohmann::ordered_json out;
  out["clients"] = clients;
  out["requests"] = each * clients;
  out["seconds"] = seconds;
  out["requests_per_second"] = static_cast<double>(each * clients) / seconds;
  out["server_cores"] = server_cores;
  // Why a figure is what it is: the server's CPU per request, and how long
  // its threads waited for a core (other processes on the pinned cores).
  const double total = static_cast<double>(each * clients);
  out["server_cpu_us_per_request"] = (sched_after.run_ns - sched_before.run_ns) / 1e3 / total;
  out["server_runqueue_wait_us_per_request"] = (sched_after.wait_ns - sched_before.wait_ns) / 1e3 / total;
  for (const auto& route : kRoutes) {
    std::vector<double> all;
    std::size_t bytes = 0;
    for (auto& r : results) {
      all.insert(all.end(), r.micros[route].begin(), r.micros[route].end());
      bytes = std::max(bytes, r.bytes[route]);
    }
    const auto n = all.size();
    const double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
    out["routes"][route] = {{"n", n}, {"body_bytes", bytes}, {"p50_us", p50}, {"p99_us", p99}};
  }
  if (!flooded.is_null()) out["flood"] = flooded;
  std::printf("%s\n", out.dump(2).c_str());
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
