// The title of a queued video: a reachability probe of the web host, then one
// oEmbed request, both through the HTTP client and each within its limit. The
// video id never reaches a command line; it is percent-encoded into the
// request address.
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

// Whether the web host accepts a connection, within `limit`.
bool reachable(std::chrono::milliseconds limit) {
  http::Request probe;
  probe.url = net::endpoint(kWebEndpoint, kWebDefault);
  if (!probe.url.starts_with("http://") && !probe.url.starts_with("https://")) return false;
  probe.timeout = limit;
  probe.connect_only = true;
  return http::send(probe).has_value();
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
