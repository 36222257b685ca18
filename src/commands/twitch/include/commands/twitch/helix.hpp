#pragma once
// The one way to call the Twitch Helix API. A command
//   1. copies the sign-in texts out of TwitchState (helix_access),
//   2. sends one request (helix_send: the Helix headers, the shared client's
//      time-out, its own send-failure prefix),
//   3. checks the status (helix_status_failure, or its own rule),
//   4. decodes the body (helix_decode, the strict record reading).
// Base address: net::endpoint("twitch_helix", "https://api.twitch.tv").
#include <chrono>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "records/codec.hpp"
#include "state/app_state.hpp"
#include "fw/task.hpp"

namespace corvane::twitch {

using fw::Task;

inline constexpr std::string_view kHelixEndpoint = "twitch_helix";
inline constexpr std::string_view kHelixDefault = "https://api.twitch.tv";

// The sign-in texts a command works with, copied under the lock.
struct HelixAccess {
  std::string access_token;
  std::string user_id;                          // empty when the command did not ask for it
  std::optional<std::string> broadcaster_type;  // copied for the commands that read it
};

// Steps 1 to 4: the token first (`not_signed_in` when absent), then the user
// id when `no_user_id` is given (that text when absent).
std::expected<HelixAccess, std::string> helix_access(AppState& state, std::string_view not_signed_in,
                                                     std::optional<std::string_view> no_user_id = "No user ID");

// Form-encoded query parameters in order ("a=1&b=x+y"); unreserved characters stay.
std::string helix_query(std::initializer_list<std::pair<std::string_view, std::string_view>> params);
// The same for a list built at run time (repeated keys such as user_id=…&user_id=…).
std::string helix_query(const std::vector<std::pair<std::string, std::string>>& params);

struct HelixRequest {
  http::Method method = http::Method::Get;
  std::string path;   // "/helix/streams"
  std::string query;  // already encoded, without "?"
  std::optional<nlohmann::json> body;  // sent compactly with "Content-Type: application/json"
  std::optional<std::string> body_text;  // sent as it is, with the same content type (instead of body)
};

// Sends one request with "Authorization: Bearer <token>" and "Client-Id".
// A failed transfer gives `send_failure` followed by the client's text. A
// reply whose body broke off comes back with body_readable false.
Task<http::Response> helix_send(std::string token, HelixRequest request, std::string send_failure);

// "Twitch API error 401 Unauthorized: <body>" for a status outside 200..299.
std::optional<std::string> helix_status_failure(const http::Response& response);

// Decodes the body as T; `failure` followed by the reader's text when it does not fit.
template <class T>
std::expected<T, std::string> helix_decode(const http::Response& response, std::string_view failure) {
  if (!response.body_readable) return std::unexpected(std::string(failure) + "the reply body could not be read");
  auto value = records::read_text<T>(response.body);
  if (!value) return std::unexpected(std::string(failure) + value.error());
  return value;
}

// The time-out of every Helix request (tests shorten it).
void set_helix_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds helix_timeout();

}  // namespace corvane::twitch
