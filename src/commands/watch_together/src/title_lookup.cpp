// The title of a queued video: a reachability probe of the web host, then one
// oEmbed request through the HTTP client. The video id never reaches a
// command line; it is percent-encoded into the request address.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "commands/watch_together/watch_together.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "watch_parts.hpp"

namespace corvane::watch_together {
namespace {

std::mutex timings_mutex;
LookupTimings timings;

LookupTimings current_timings() {
  std::lock_guard lock(timings_mutex);
  return timings;
}

struct HostPort {
  std::string host;
  std::string port;
};

// Host and port of an http or https base address.
std::optional<HostPort> host_port(std::string_view url) {
  std::string port;
  if (url.starts_with("https://")) {
    url.remove_prefix(8);
    port = "443";
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
    port = "80";
  } else {
    return std::nullopt;
  }
  auto authority = url.substr(0, url.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || port.empty()) return std::nullopt;
  return HostPort{std::string(host), port};
}

bool connects(const addrinfo& a, std::chrono::milliseconds limit) {
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return false;
  bool ok = ::connect(fd, a.ai_addr, a.ai_addrlen) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return ok;
}

// Whether the web host accepts a TCP connection on one of its addresses.
bool reachable(std::chrono::milliseconds per_address) {
  auto target = host_port(net::endpoint(kWebEndpoint, kWebDefault));
  if (!target) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (auto* a = found; a && !ok; a = a->ai_next) ok = connects(*a, per_address);
  ::freeaddrinfo(found);
  return ok;
}

std::string trimmed_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

void set_lookup_timings(LookupTimings t) {
  std::lock_guard lock(timings_mutex);
  timings = t;
}

std::optional<std::string> title_from_reply(std::string_view body) {
  auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  auto it = reply.find("title");
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> lookup_title(const std::string& video_id) {
  const auto t = current_timings();
  if (!reachable(t.probe)) return std::nullopt;
  http::Request request;
  request.url = trimmed_base(net::endpoint(kOembedEndpoint, kOembedDefault)) + "/embed?url=" +
                http::percent_encode(std::string(kWatchAddress) + video_id);
  request.timeout = t.lookup;
  request.max_redirects = 50;  // as many as curl -L follows
  auto reply = http::send(request);
  if (!reply) {
    logger()->debug("Title lookup failed: {}", reply.error());
    return std::nullopt;
  }
  return title_from_reply(reply->body);
}

}  // namespace corvane::watch_together
