#include <httplib.h>

#include <array>
#include <cerrno>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "net/local_server.hpp"

namespace corvane::net {
namespace {

constexpr const char* kPlainText = "text/plain; charset=UTF-8";

// Workers are added while every one is busy (a keep-alive connection holds
// one while it waits), up to a cap; they stay for the life of the server.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t max_workers) : max_(max_workers) {}
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && workers_.size() < max_) workers_.emplace_back([this] { work(); });
    ready_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& w : workers_) w.join();  // no new workers once stopping
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }
  std::size_t max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

#ifndef _WIN32
// One keep-alive connection as httplib's stream, without a poll before every
// read and write or the address look-ups of each request: reads block with a
// short tick (so a stopping server is noticed), writes are gathered and sent
// at once when the answer is complete. Pollers of many pages ask several
// times a second; on a loaded machine each system call counts.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, std::chrono::seconds timeout, const std::atomic<socket_t>& listener)
      : sock_(sock), timeout_(timeout), listener_(listener) {
    timeval tick{.tv_sec = 0, .tv_usec = 100'000};
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    address(::getpeername, remote_ip_, remote_port_);
    address(::getsockname, local_ip_, local_port_);
  }

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  // Waits up to the time-out for bytes; 0 when the peer closed, -1 on error,
  // time-out or a stopping server. httplib reads lines a byte at a time, so
  // reads are served from a buffer.
  ssize_t read(char* ptr, size_t size) override {
    if (next_ == filled_) {
      const auto n = receive();
      if (n <= 0) return n;
      next_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const auto n = std::min(size, filled_ - next_);
    std::memcpy(ptr, buffer_.data() + next_, n);
    next_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    pending_.append(ptr, size);
    // "100 Continue" goes out at once: the client waits for it before its body.
    if (pending_.starts_with("HTTP/1.1 100 ") && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }
  // Sends what the answer wrote; false when the peer is gone or stalls past the time-out.
  bool flush() {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    std::size_t sent = 0;
    while (sent < pending_.size()) {
      const auto n = ::send(sock_, pending_.data() + sent, pending_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      pollfd p{.fd = sock_, .events = POLLOUT, .revents = 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    pending_.clear();
    return true;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_ip_;
    port = remote_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return sock_; }

 private:
  // Looked up once per connection (the server listens on 127.0.0.1 only).
  void address(int (*lookup)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (lookup(sock_, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.ss_family != AF_INET) return;
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(in.sin_port);
  }

  ssize_t receive() {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      const auto n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (listener_.load() == INVALID_SOCKET || std::chrono::steady_clock::now() >= deadline) return -1;
    }
  }

  socket_t sock_;
  std::chrono::seconds timeout_;
  const std::atomic<socket_t>& listener_;
  std::array<char, 4096> buffer_{};
  std::size_t next_ = 0, filled_ = 0;
  std::string pending_;
  std::string remote_ip_, local_ip_;
  int remote_port_ = 0, local_port_ = 0;
};

class Server : public httplib::Server {
 public:
  explicit Server(std::chrono::seconds keep_alive) : keep_alive_(keep_alive) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ok = true;
    {
      ConnectionStream stream(sock, keep_alive_, svr_sock_);
      // An idle connection ends after the keep-alive time-out: its first read gives up.
      for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_.load() != INVALID_SOCKET; --left) {
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!stream.flush() || !ok || closed) break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
  std::chrono::seconds keep_alive_;
};
#else
class Server : public httplib::Server {
 public:
  explicit Server(std::chrono::seconds) {}
};
#endif

std::string_view header(const httplib::Request& req, const char* name, std::string& holder) {
  holder = req.get_header_value(name);
  return holder;
}

}  // namespace

struct LocalServer::Impl {
  explicit Impl(LocalServerOptions o) : options(std::move(o)), server(options.keep_alive) {}
  LocalServerOptions options;
  std::unordered_map<std::string, const LocalRoute*> by_path;
  Server server;
  std::atomic<std::uint16_t> port{0};

  bool is_ours(std::string_view host_and_port, std::string_view scheme) const {
    const auto p = port.load();
    return host_and_port == fmt::format("{}127.0.0.1:{}", scheme, p) ||
           host_and_port == fmt::format("{}localhost:{}", scheme, p);
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::string host_holder, origin_holder, site_holder;
    const std::string_view host = header(req, "Host", host_holder);
    const std::string_view origin = header(req, "Origin", origin_holder);
    const std::string_view site = header(req, "Sec-Fetch-Site", site_holder);
    auto refuse = [&res] {
      res.status = 403;
      res.set_content("Forbidden", kPlainText);
    };
    if (!is_ours(host, "")) return refuse();

    const std::string_view target = req.target;
    std::string_view path = target;
    if (options.cut_query) path = path.substr(0, path.find('?'));
    auto it = by_path.find(std::string(path));
    if (it == by_path.end()) {
      res.status = 404;
      res.set_content("Not Found", kPlainText);
      return;
    }
    const LocalRoute& route = *it->second;
    const bool our_origin = !origin.empty() && is_ours(origin, "http://");
    if (route.post_only && req.method != "POST") {
      res.status = 405;
      res.set_header("Allow", "POST");
      res.set_content("Method Not Allowed", kPlainText);
      return;
    }
    if (route.guarded) {
      const bool other_site = origin.empty() ? (site == "cross-site" || site == "same-site") : !our_origin;
      if (other_site) return refuse();
    }
    LocalRequest request{.method = req.method, .target = target, .path = path, .port = port.load()};
    auto body = route.body(request);
    res.status = request.status;
    res.set_content(std::move(body), route.content_type.c_str());
    for (const auto& [name, value] : route.headers) res.set_header(name, value);
    if (our_origin) res.set_header("Access-Control-Allow-Origin", std::string(origin));
    res.set_header("Vary", "Origin");
  }
};

LocalServer::LocalServer(LocalServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  for (const auto& route : impl_->options.routes) impl_->by_path.emplace(route.path, &route);
  auto& s = impl_->server;
  const auto max = impl_->options.max_workers;
  s.new_task_queue = [max] { return new GrowingPool(max); };
  s.set_keep_alive_timeout(impl_->options.keep_alive.count());
  s.set_keep_alive_max_count(1u << 20);
  s.set_tcp_nodelay(true);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->answer(req, res); };
  // Every method gets the same answer on a path; routing is ours, on the raw target.
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
}

LocalServer::~LocalServer() { stop(); }

std::expected<std::uint16_t, std::string> LocalServer::bind() {
  auto& s = impl_->server;
  const auto wanted = impl_->options.port;
  auto attempt = [&]() -> std::expected<std::uint16_t, std::string> {
    errno = 0;
    if (wanted == 0) {
      int p = s.bind_to_any_port("127.0.0.1");
      if (p > 0) return static_cast<std::uint16_t>(p);
    } else if (s.bind_to_port("127.0.0.1", wanted)) {
      return wanted;
    }
    const int e = errno;
    return std::unexpected(fmt::format("could not bind 127.0.0.1:{}: {}", wanted, e ? std::strerror(e) : "unknown error"));
  };
  auto bound = attempt();
  if (!bound) {
    if (impl_->options.on_bind_failure) impl_->options.on_bind_failure(wanted, bound.error());
    std::this_thread::sleep_for(impl_->options.retry_pause);
    bound = attempt();
  }
  if (bound) impl_->port = *bound;
  return bound;
}

bool LocalServer::serve() { return impl_->server.listen_after_bind(); }

void LocalServer::stop() { impl_->server.stop(); }

std::uint16_t LocalServer::port() const { return impl_->port.load(); }

bool ServerThread::start(ServerThreadSetup setup) {
  if (!flag_.claim()) return false;
  auto gave_up = setup.on_gave_up;  // the setup itself moves into the thread
  try {
    std::thread([this, setup = std::move(setup)]() mutable { run(std::move(setup)); }).detach();
  } catch (const std::system_error& e) {
    flag_.clear();
    if (gave_up) gave_up(e.what());
  }
  return true;
}

void ServerThread::run(ServerThreadSetup setup) {
  LocalServer server(setup.options());
  auto bound = server.bind();
  if (!bound) {
    if (setup.on_gave_up) setup.on_gave_up(bound.error());
    flag_.clear();
    return;
  }
  if (setup.on_started) setup.on_started(*bound);
  {
    std::lock_guard lock(mutex_);
    running_ = &server;
  }
  server.serve();
  {
    std::lock_guard lock(mutex_);
    running_ = nullptr;
  }
  if (setup.on_ended) setup.on_ended();
  flag_.clear();
}

std::uint16_t ServerThread::running_port() {
  std::lock_guard lock(mutex_);
  return running_ ? running_->port() : 0;
}

void ServerThread::stop() {
  std::lock_guard lock(mutex_);
  if (running_) running_->stop();
}

}  // namespace corvane::net
