/*
 * Sends hand-written HTTP/1.1 requests over a loopback socket and splits the reply bytes into
 * status, headers and body. Received bytes gather in one buffer per connection: reading a response
 * first tries to cut a complete one from the buffer and waits on the socket only when there is
 * none. Bytes behind a response stay for the next read, which is what makes kept-alive and
 * pipelined connections testable. A request is built as text and sent on a connection, or both are
 * done in one call on a connection of its own.
 */
#pragma once
// Raw HTTP over a socket to 127.0.0.1, so the tests see the exact bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
};

class Connection {
 public:
  // To 127.0.0.1, or to [::1] when `v6`.
  explicit Connection(std::uint16_t port, bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = in6addr_loopback;
    const int connected = v6 ? ::connect(fd_, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                             : ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (connected != 0) {
      ::close(fd_);
      // -1 marks a failed connection: ok() turns false and the destructor has nothing left to
      // close.
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // MSG_NOSIGNAL turns a write to a closed connection into a false result; a SIGPIPE would end the
  // test process. A partial write counts as failure too.
  bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size(); }

  // One response (Content-Length framed); none on time-out or close.
  std::optional<RawResponse> read_response(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto r = parse()) return r;
      if (!fill(deadline)) return std::nullopt;
    }
  }
  // True once the server closed the connection (within `limit`).
  bool closed_by_server(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Reads and keeps whatever still arrives. The loop also ends on a time-out, so the answer
    // comes from eof_, not from the loop having ended.
    while (fill(deadline)) {
    }
    return eof_;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    // Recomputed on each call, so data trickling in cannot stretch the caller's total limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative value an error such as a reset; both count as the end
    // of the connection.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    data_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Returns none, and leaves the buffer untouched, until the head and the whole body are there.
  std::optional<RawResponse> parse() {
    auto end = data_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    RawResponse r;
    std::string head = data_.substr(0, end);
    auto line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the code begins at offset 9 and is three digits long.
    r.status = std::stoi(status_line.substr(9, 3));
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      auto next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[name] = value;
      at = next + 2;
    }
    // A response without Content-Length is taken to have no body, which fits an interim "100
    // Continue".
    std::size_t length = r.has("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    if (data_.size() < end + 4 + length) return std::nullopt;
    r.body = data_.substr(end + 4, length);
    data_.erase(0, end + 4 + length);
    return r;
  }
  int fd_ = -1;
  std::string data_;
  bool eof_ = false;
};

inline std::string request_text(const std::string& method, const std::string& target, std::uint16_t port,
                                const std::map<std::string, std::string>& headers = {}, bool keep_alive = false) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  if (!headers.count("Host")) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // An entry with an empty value is left out. {"Host", ""} therefore sends no Host line at all, as
  // its key already suppresses the default one.
  for (const auto& [k, v] : headers)
    if (!v.empty()) text += k + ": " + v + "\r\n";
  if (!keep_alive) text += "Connection: close\r\n";
  if (method != "GET" && method != "HEAD") text += "Content-Length: 0\r\n";
  return text + "\r\n";
}

inline std::optional<RawResponse> fetch(std::uint16_t port, const std::string& target, const std::string& method = "GET",
                                        const std::map<std::string, std::string>& headers = {}) {
  Connection c(port);
  if (!c.ok() || !c.send(request_text(method, target, port, headers))) return std::nullopt;
  return c.read_response();
}

}  // namespace corvane::testing
