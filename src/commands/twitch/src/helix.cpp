/*
 * Prepares and sends requests to Twitch's Helix API. Callers take a token from helix_access or
 * their own settings, build the query with helix_query, and pass both to helix_send, which adds
 * the base address, headers and shared timeout.
 */
#include "commands/twitch/helix.hpp"

#include <atomic>

#include "config/twitch.hpp"
#include "net/endpoints.hpp"

namespace corvane::twitch {
namespace {

// Atomic because the timeout may be set while requests on other threads read it.
std::atomic<long long> g_timeout_ms{10000};

// Trailing slashes go because request paths bring their own leading one.
std::string helix_base() {
  std::string base = net::endpoint(kHelixEndpoint, kHelixDefault);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The pairs (a, 1) and (b, 2) give "a=1&b=2". No pairs give an empty string, for which helix_send
// adds no "?".
template <class Params>
std::string build_query(const Params& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += http::form_encode(key);
    out.push_back('=');
    out += http::form_encode(value);
  }
  return out;
}

}  // namespace

// `no_user_id` is both switch and error text: without it, a missing user id is no error and
// access.user_id stays empty.
std::expected<HelixAccess, std::string> helix_access(AppState& state, std::string_view not_signed_in,
                                                     std::optional<std::string_view> no_user_id) {
  auto copied = state.twitch_state.with([&](TwitchState& s) -> std::expected<HelixAccess, std::string> {
    if (!s.access_token) return std::unexpected(std::string(not_signed_in));
    HelixAccess access{*s.access_token, {}, s.broadcaster_type};
    if (no_user_id) {
      if (!s.user_id) return std::unexpected(std::string(*no_user_id));
      access.user_id = *s.user_id;
    }
    return access;
  });
  if (!copied) return std::unexpected(copied.error());
  return *copied;
}

std::string helix_query(std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  return build_query(params);
}

std::string helix_query(const std::vector<std::pair<std::string, std::string>>& params) {
  return build_query(params);
}

Task<http::Response> helix_send(std::string token, HelixRequest request, std::string send_failure) {
  http::Request r;
  r.method = request.method;
  r.url = helix_base() + request.path;
  if (!request.query.empty()) r.url += "?" + request.query;
  r.header("Authorization", "Bearer " + token);
  r.header("Client-Id", std::string(config::TWITCH_CLIENT_ID));
  // The JSON body wins if both kinds of body are set.
  if (request.body) r.json(*request.body);
  else if (request.body_text) {
    r.header("Content-Type", "application/json");
    r.body = std::move(*request.body_text);
  }
  r.timeout = helix_timeout();
  r.keep_unreadable_reply = true;
  auto reply_task = http::send_async(std::move(r));
  auto reply = co_await std::move(reply_task);
  // Only a failed send becomes an error here. Replies with an error status are returned as they
  // are, so callers must check ok() or use helix_status_failure.
  if (!reply) co_return std::unexpected(send_failure + reply.error());
  co_return std::move(*reply);
}

std::optional<std::string> helix_status_failure(const http::Response& response) {
  if (response.ok()) return std::nullopt;
  return "Twitch API error " + response.standard_status_line() + ": " + response.body;
}

void set_helix_timeout(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }
std::chrono::milliseconds helix_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

}  // namespace corvane::twitch
