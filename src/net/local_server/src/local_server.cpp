#include <httplib.h>

#include <cerrno>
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

std::string_view header(const httplib::Request& req, const char* name, std::string& holder) {
  holder = req.get_header_value(name);
  return holder;
}

}  // namespace

struct LocalServer::Impl {
  LocalServerOptions options;
  std::unordered_map<std::string, const LocalRoute*> by_path;
  httplib::Server server;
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
    if (route.guarded) {
      const bool other_site = origin.empty() ? (site == "cross-site" || site == "same-site") : !our_origin;
      if (other_site) return refuse();
    }
    LocalRequest request{.method = req.method, .target = target, .path = path, .port = port.load()};
    res.status = 200;
    res.set_content(route.body(request), route.content_type.c_str());
    if (our_origin) res.set_header("Access-Control-Allow-Origin", std::string(origin));
    res.set_header("Vary", "Origin");
  }
};

LocalServer::LocalServer(LocalServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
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

}  // namespace corvane::net
