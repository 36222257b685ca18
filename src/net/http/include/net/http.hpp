#pragma once
// The one HTTP client of the back end, over libcurl. Every request has a
// time-out and a size cap; error texts never contain the request address,
// because some services carry their keys in it. A transfer that fails is told
// in words ("could not reach {host}: ..."); libcurl's own text goes to the log.
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::http {

enum class Method { Get, Post, Put, Patch, Delete };

using Headers = std::vector<std::pair<std::string, std::string>>;

// Far above any real API answer (Helix, Hue, Spotify, YouTube, hub listings).
inline constexpr std::uint64_t kDefaultAnswerCap = 8u << 20;

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Bounds the whole transfer, connecting included.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Certificates to trust instead of the system store (tests); empty: the default.
  std::string ca_file;
  // A reply whose status arrived but whose body broke off is given back with
  // body_readable false instead of failing the transfer.
  bool keep_unreadable_reply = false;
  // Redirects followed (http and https only); 0 answers the redirect itself.
  long max_redirects = 0;
  // A longer body aborts the transfer: "answer from {host} is larger than {n} bytes".
  std::uint64_t max_answer_bytes = kDefaultAnswerCap;
  // A reachability probe: the transfer ends once connected (TLS included),
  // sends no request and answers status 0.
  bool connect_only = false;

  // Sets a compact JSON body with its content type.
  Request& json(const nlohmann::json& value);
  Request& header(std::string name, std::string value);
};

struct Response {
  long status = 0;
  std::string reason;  // "Not Found"; the standard phrase when the server sent none
  Headers headers;     // names as sent
  std::string body;
  bool body_readable = true;  // false: the body broke off (see keep_unreadable_reply); body is empty

  bool ok() const { return status >= 200 && status <= 299; }
  // "404 Not Found"
  std::string status_line() const;
  // "404 Not Found" from the standard phrase whatever the server sent;
  // "599 <unknown status code>" for a status without one.
  std::string standard_status_line() const;
  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  // The body as JSON, or the parser's error text.
  std::expected<nlohmann::json, std::string> json() const;
};

using Result = std::expected<Response, std::string>;

// Sends one request and waits for the whole reply. Any HTTP status is a
// reply; only a transfer that fails gives an error text.
Result send(const Request& request);

// The same, run on the runtime's blocking pool.
boost::asio::awaitable<Result> send_async(Request request);

// For the exit. First, as the intake closes, every later request is refused
// (kEnded) and leaves the app no more. Then end_requests: every request under
// way ends at once, answering kEnded, so nothing holds a thread of the
// runtime's blocking pool waiting for an answer; it answers the hosts of the
// requests it ended, one per request, so the exit can say what it cut off.
inline constexpr const char* kEnded = "the app is exiting";
void refuse_requests();
std::vector<std::string> end_requests();
void reopen_requests();  // tests

struct Downloaded;

// A large body streamed into a file. Instead of a whole-transfer limit, a slow
// or stalled peer is cut off by the low-speed rule; `cancel` is read while the
// transfer runs and stops it within about a second.
struct Download {
  std::string url;
  std::filesystem::path path;  // made anew, never through a link; holds the body of whatever status came
  long max_redirects = 5;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // Fails when fewer than low_speed_bytes per second arrive for low_speed_time.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{std::chrono::seconds(30)};
  const std::atomic<bool>* cancel = nullptr;
  // Bytes so far and the length the reply announced (0 while unknown).
  std::function<void(std::uint64_t got, std::uint64_t total)> on_progress;
  std::string ca_file;
  // The body may not grow past this; nor past what `expected_size` reads from
  // the headers (asked once, when the body starts). Over either the transfer
  // is aborted with "answer from {host} is larger than {n} bytes".
  std::uint64_t max_bytes = 0;
  std::function<std::optional<std::uint64_t>(const Downloaded& headers_so_far)> expected_size;
};

struct Downloaded {
  long status = 0;
  std::string reason;
  Headers headers;        // of the final reply
  Headers first_headers;  // of the first reply (before any redirect)
  std::uint64_t bytes = 0;
  std::string sha256;     // of the body written, lower-case hex
  std::string status_line() const;
};

// Redirects are followed up to max_redirects; from an https address only to
// https ones. A cancelled transfer fails with "cancelled". max_bytes 0 is refused.
std::expected<Downloaded, std::string> download_to_file(const Download& download);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex): for query and form values.
std::string percent_encode(std::string_view text);
// As percent_encode, with '.' encoded too: a value never becomes a "." or ".." path segment.
std::string percent_encode_segment(std::string_view text);
// application/x-www-form-urlencoded: A-Z a-z 0-9 - . _ * kept, a space as '+', the rest "%XX".
std::string form_encode(std::string_view text);

}  // namespace corvane::http
