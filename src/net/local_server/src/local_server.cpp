#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifndef _WIN32
#endif

#include <algorithm>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "fw/platform/open_files.hpp"
#include "net/local_server.hpp"
#include "net/loopback_listener.hpp"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kPlainText = "text/plain; charset=UTF-8";
// After a last answer, how long unread bytes are drained before the socket
// closes: closing on unread data resets the connection and can drop the answer.
constexpr std::chrono::seconds kLinger{1};

struct Answer {
  int status = 200;
  std::string content_type = kPlainText;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Answer plain(int status, std::string body) { return {.status = status, .body = std::move(body)}; }

std::string response_text(const Answer& a, bool head_only, bool close) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(a.status)));
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n", a.status,
                                std::string_view(reason.data(), reason.size()), a.content_type, a.body.size());
  for (const auto& [name, value] : a.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  if (!head_only) out += a.body;
  return out;
}

// Each open connection is a descriptor and the usual soft limit is 1024: it is
// raised towards the hard limit, but not so far that code which walks every
// possible descriptor (closing them before a child process starts) gets slow.
void raise_descriptor_limit() { fw::platform::raise_open_file_limit(8192); }

}  // namespace

// Named, not anonymous: LocalServer::Impl derives from Server.
namespace serving {

class Connection;

struct Server {
  explicit Server(LocalServerOptions o) : options(std::move(o)) {
    for (const auto& route : options.routes) by_path.emplace(route.path, &route);
  }
  LocalServerOptions options;
  std::unordered_map<std::string, const LocalRoute*> by_path;
  std::atomic<std::uint16_t> port{0};

  // Open connections, and the idle ones (waiting for a head, or lingering
  // before their close) in the order they became idle. Entries are removed
  // by the connection's destructor or when it is chosen to be closed.
  std::mutex registry_mutex;
  std::list<Connection*> open, idle;

  asio::io_context io;
  // 127.0.0.1 and [::1] (where the machine has it), both on one strand.
  tcp::acceptor acceptor{asio::make_strand(io)};
  std::optional<tcp::acceptor> acceptor6;
  asio::steady_timer retry{acceptor.get_executor()};
  asio::steady_timer retry6{acceptor.get_executor()};
  asio::steady_timer sweeper{acceptor.get_executor()};
  bool stopped = false;  // on the acceptors' strand

  Answer answer(const http::request<http::string_body>& req) const;
  bool is_ours(std::string_view host_and_port, std::string_view scheme) const {
    const auto p = port.load();
    return host_and_port == fmt::format("{}127.0.0.1:{}", scheme, p) ||
           host_and_port == fmt::format("{}localhost:{}", scheme, p);
  }

  void accept(tcp::acceptor& on, asio::steady_timer& pause);
  void accept_all() {
    accept(acceptor, retry);
    if (acceptor6) accept(*acceptor6, retry6);
  }
  void sweep();
  void stop();
  void admit(const std::shared_ptr<Connection>& c);
  void close_one();
  void set_idle(Connection* c, bool idle);
  void unlist(Connection* c);
  void unlist_locked(Connection* c);
};

// One connection: a request head, its body if any, the answer, then the next
// head; every step on the connection's strand and under a deadline.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)),
        buffer_(2 * (server.options.max_head + server.options.max_body) + 4096) {}
  ~Connection() { server_.unlist(this); }

  void start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }
  // From any thread.
  void close() {
    expires_never();  // the sweep asks once
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  // Past it the sweep closes the connection; steady-clock nanoseconds.
  bool past_deadline(std::chrono::steady_clock::time_point now) const {
    return now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed);
  }

  // The registry's bookkeeping, under its mutex.
  std::list<Connection*>::iterator in_open, in_idle;
  bool listed = false, idle_listed = false;

 private:
  void read_head() {
    const auto& o = server_.options;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(o.max_head));
    parser_->body_limit(o.max_body);
    head_bytes_ = 0;
    server_.set_idle(this, true);
    expires_after(first_ ? o.head_timeout : o.keep_alive);
    parse_head();
  }

  // The parser's own header limit bounds only the bytes it has not parsed
  // yet (a head of many small fields passes it), so the whole head is
  // counted here.
  void parse_head() {
    const auto limit = server_.options.max_head;
    if (buffer_.size() > 0) {
      beast::error_code ec;
      const auto used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      head_bytes_ += used;
      if (ec && ec != http::error::need_more) return on_head(ec);
      if (parser_->is_header_done()) return on_head({});
    }
    if (head_bytes_ + buffer_.size() > limit) return on_head(http::error::header_limit);
    const auto room = std::min<std::size_t>(4096, limit + 1 - head_bytes_ - buffer_.size());
    socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->on_head(ec);
      self->buffer_.commit(n);
      self->parse_head();
    });
  }

  void on_head(beast::error_code ec) {
    server_.set_idle(this, false);
    if (ec) return refuse(ec);
    if (parser_->is_done()) return respond();
    expires_after(server_.options.head_timeout);
    auto read_body = [this, self = shared_from_this()] {
      http::async_read(socket_, buffer_, *parser_, [self](beast::error_code e, std::size_t) {
        if (e) return self->refuse(e);
        self->respond();
      });
    };
    // Such a client waits for this before it sends its body.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue"))
      send("HTTP/1.1 100 Continue\r\n\r\n", std::move(read_body));
    else
      read_body();
  }

  void respond() {
    expires_never();  // a slow route is not cut short
    const auto& req = parser_->get();
    const bool close = !req.keep_alive();
    Answer a;
    try {
      a = server_.answer(req);
    } catch (const std::exception&) {
      a = plain(500, "Internal Server Error");
    }
    send(response_text(a, req.method() == http::verb::head, close), [this, self = shared_from_this(), close] {
      if (close) return linger();
      first_ = false;
      read_head();
    });
  }

  // A head or body past its cap, a head that does not parse: one answer,
  // then the connection ends. Time-outs and closed peers end it quietly.
  void refuse(beast::error_code ec) {
    std::optional<Answer> a;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      a = plain(431, "Request Header Fields Too Large");
    else if (ec == http::error::body_limit)
      a = plain(413, "Payload Too Large");
    else if (ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message)
      a = plain(400, "Bad Request");
    if (!a) return;
    send(response_text(*a, false, true), [this, self = shared_from_this()] { linger(); });
  }

  // A store, not a timer: nothing to re-arm and cancel on every step; one sweep serves all connections.
  void expires_after(std::chrono::nanoseconds d) {
    deadline_.store((std::chrono::steady_clock::now() + d).time_since_epoch().count(), std::memory_order_relaxed);
  }
  void expires_never() { deadline_.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed); }

  template <class Next>
  void send(std::string text, Next next) {
    out_ = std::move(text);
    expires_after(server_.options.head_timeout);
    asio::async_write(socket_, asio::buffer(out_), [next = std::move(next)](beast::error_code ec, std::size_t) mutable {
      if (!ec) next();
    });
  }

  void linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    server_.set_idle(this, true);
    expires_after(kLinger);
    drain();
  }
  void drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  Server& server_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  std::size_t head_bytes_ = 0;
  std::atomic<std::int64_t> deadline_{std::numeric_limits<std::int64_t>::max()};
  bool first_ = true;
};


std::atomic<bool>& refusing() {
  static std::atomic<bool> refused{false};
  return refused;
}

Answer Server::answer(const http::request<http::string_body>& req) const {
  if (refusing()) return plain(503, "the app is exiting");
  const std::string_view host = req[http::field::host];
  const std::string_view origin = req[http::field::origin];
  const std::string_view site = req["Sec-Fetch-Site"];
  if (!is_ours(host, "")) return plain(403, "Forbidden");

  const std::string_view target = req.target();
  std::string_view path = target;
  if (options.cut_query) path = path.substr(0, path.find('?'));
  auto it = by_path.find(std::string(path));
  if (it == by_path.end()) return plain(404, "Not Found");
  const LocalRoute& route = *it->second;
  const bool our_origin = !origin.empty() && is_ours(origin, "http://");
  if (route.post_only && req.method() != http::verb::post) {
    auto a = plain(405, "Method Not Allowed");
    a.headers.emplace_back("Allow", "POST");
    return a;
  }
  if (route.guarded) {
    const bool other_site = origin.empty() ? (site == "cross-site" || site == "same-site") : !our_origin;
    if (other_site) return plain(403, "Forbidden");
  }
  LocalRequest request{.method = req.method_string(), .target = target, .path = path, .port = port.load()};
  Answer a{.content_type = route.content_type, .body = route.body(request)};
  a.status = request.status;
  a.headers = route.headers;
  if (our_origin) a.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  a.headers.emplace_back("Vary", "Origin");
  return a;
}

// On the acceptors' strand.
void Server::accept(tcp::acceptor& on, asio::steady_timer& pause) {
  on.async_accept(asio::make_strand(io), [this, &on, &pause](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopped) return;
    if (ec) {
      // Out of descriptors, most likely: make room, pause, try again.
      close_one();
      pause.expires_after(std::chrono::milliseconds(10));
      pause.async_wait([this, &on, &pause](beast::error_code e) {
        if (!e && !stopped) accept(on, pause);
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(*this, std::move(socket));
    admit(c);
    c->start();
    accept(on, pause);
  });
}

// Closes the connections past their deadline, a few times within the shortest one.
void Server::sweep() {
  using std::chrono::milliseconds;
  const auto shortest = std::min({options.head_timeout, options.keep_alive, std::chrono::duration_cast<milliseconds>(kLinger)});
  sweeper.expires_after(std::clamp(shortest / 4, milliseconds(5), milliseconds(250)));
  sweeper.async_wait([this](beast::error_code ec) {
    if (ec || stopped) return;
    std::vector<std::shared_ptr<Connection>> late;
    {
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard lock(registry_mutex);
      for (auto* c : open)
        if (c->past_deadline(now))
          if (auto p = c->weak_from_this().lock()) late.push_back(std::move(p));
    }
    for (auto& c : late) c->close();
    sweep();
  });
}

void Server::admit(const std::shared_ptr<Connection>& c) {
  {
    std::lock_guard lock(registry_mutex);
    c->in_open = open.insert(open.end(), c.get());
    c->listed = true;
  }
  while (true) {
    {
      std::lock_guard lock(registry_mutex);
      if (open.size() <= options.max_connections) return;
    }
    close_one();
  }
}

// Closes the oldest idle connection, else the oldest of all.
void Server::close_one() {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(registry_mutex);
    if (open.empty()) return;
    Connection* c = idle.empty() ? open.front() : idle.front();
    victim = c->weak_from_this().lock();  // null while its destructor waits for this lock
    unlist_locked(c);
  }
  if (victim) victim->close();
}

void Server::set_idle(Connection* c, bool is_idle) {
  std::lock_guard lock(registry_mutex);
  if (!c->listed || c->idle_listed == is_idle) return;
  if (is_idle)
    c->in_idle = idle.insert(idle.end(), c);
  else
    idle.erase(c->in_idle);
  c->idle_listed = is_idle;
}

void Server::unlist(Connection* c) {
  std::lock_guard lock(registry_mutex);
  unlist_locked(c);
}

void Server::unlist_locked(Connection* c) {
  if (!c->listed) return;
  if (c->idle_listed) idle.erase(c->in_idle);
  open.erase(c->in_open);
  c->listed = c->idle_listed = false;
}

// Ends the loop: no new connections, and every open one closed.
void Server::stop() {
  asio::post(acceptor.get_executor(), [this] {
    stopped = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    if (acceptor6) acceptor6->close(ignored);
    retry.cancel();
    retry6.cancel();
    sweeper.cancel();
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(registry_mutex);
      for (auto* c : open)
        if (auto p = c->weak_from_this().lock()) all.push_back(std::move(p));
    }
    for (auto& c : all) c->close();
  });
}

}  // namespace serving

struct LocalServer::Impl : serving::Server {
  using Server::Server;
  std::string bind_failure;
};

LocalServer::LocalServer(LocalServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LocalServer::~LocalServer() { stop(); }

std::expected<std::uint16_t, std::string> LocalServer::bind() {
  raise_descriptor_limit();
  auto& impl = *impl_;
  const auto wanted = impl.options.port;
  auto attempt = [&]() -> std::expected<std::uint16_t, std::string> {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    impl.acceptor6.reset();
    auto listening = bind_loopback(impl.acceptor.get_executor(), wanted);
    if (!listening) {
      impl.bind_failure = listening.error().error.message();
      return std::unexpected(fmt::format("could not bind {}: {}", listening.error().address, impl.bind_failure));
    }
    impl.acceptor = std::move(listening->v4);
    impl.acceptor6 = std::move(listening->v6);
    return listening->port;
  };
  auto bound = attempt();
  if (!bound) {
    if (impl.options.on_bind_failure) impl.options.on_bind_failure(wanted, bound.error());
    std::this_thread::sleep_for(impl.options.retry_pause);
    bound = attempt();
  }
  if (bound) impl.port = *bound;
  return bound;
}

std::string LocalServer::bind_failure_reason() const { return impl_->bind_failure; }

bool LocalServer::serve() {
  auto& impl = *impl_;
  if (!impl.acceptor.is_open()) return false;
  asio::post(impl.acceptor.get_executor(), [&impl] {
    if (impl.stopped) return;
    impl.accept_all();
    impl.sweep();
  });
  std::vector<std::thread> more;
  try {
    for (std::size_t i = 1; i < std::max<std::size_t>(1, impl.options.workers); ++i)
      more.emplace_back([&impl] { impl.io.run(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for still serve.
  }
  impl.io.run();
  for (auto& t : more) t.join();
  return true;
}

void LocalServer::stop() { impl_->stop(); }

std::uint16_t LocalServer::port() const { return impl_->port.load(); }

std::size_t LocalServer::idle_connections() const {
  std::lock_guard lock(impl_->registry_mutex);
  return impl_->idle.size();
}

bool ServerThread::start(ServerThreadSetup setup) {
  if (!flag_.claim()) return false;
  auto gave_up = setup.on_gave_up;  // the setup itself moves into the thread
  {
    std::lock_guard lock(mutex_);
    live_ = true;
    failure_.reset();
  }
  try {
    std::thread([this, setup = std::move(setup)]() mutable { run(std::move(setup)); }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mutex_);
      live_ = false;
      failure_ = e.what();
    }
    ended_.notify_all();
    flag_.clear();
    if (gave_up) gave_up(e.what());
  }
  return true;
}

void ServerThread::run(ServerThreadSetup setup) {
  std::optional<std::string> gave_up_because;
  {
    LocalServer server(setup.options());
    auto bound = server.bind();
    if (!bound) {
      auto reason = server.bind_failure_reason();
      gave_up_because = reason.empty() ? bound.error() : reason;
      if (setup.on_gave_up) setup.on_gave_up(bound.error());
    } else {
      if (setup.on_started) setup.on_started(*bound);
      bool serve = false;
      {
        std::lock_guard lock(mutex_);
        serve = !stopping_;
        if (serve) running_ = &server;
      }
      ended_.notify_all();
      if (serve) server.serve();
      {
        std::lock_guard lock(mutex_);
        running_ = nullptr;
      }
      if (setup.on_ended) setup.on_ended();
    }
  }
  std::lock_guard lock(mutex_);
  // The flag is cleared with the outcome under the lock: a start that follows
  // (and resets both) never has them overwritten by this ending run.
  if (gave_up_because) failure_ = std::move(gave_up_because);
  live_ = false;
  flag_.clear();
  ended_.notify_all();
}

std::uint16_t ServerThread::running_port() {
  std::lock_guard lock(mutex_);
  return running_ ? running_->port() : 0;
}

std::expected<std::uint16_t, std::string> ServerThread::wait_bound(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, limit, [&] { return running_ || failure_ || !live_; });
  if (running_) return running_->port();
  if (failure_) return std::unexpected(*failure_);
  if (!live_) return std::unexpected(std::string("it stopped"));
  return std::unexpected(std::string("it did not start in time"));
}

std::string not_running_text(std::string_view server, std::uint16_t port, std::string_view reason) {
  return fmt::format("The {} is not running: port {} could not be taken ({}). Another program may be using it; "
                     "close that program, then try again.",
                     server, port, reason);
}

void ServerThread::stop() {
  std::lock_guard lock(mutex_);
  if (running_) running_->stop();
}

void ServerThread::stop_and_wait() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  if (running_) running_->stop();
  ended_.wait(lock, [&] { return !live_; });
  stopping_ = false;
}

void refuse_local_requests() { serving::refusing() = true; }
void take_local_requests_again() { serving::refusing() = false; }

}  // namespace corvane::net
