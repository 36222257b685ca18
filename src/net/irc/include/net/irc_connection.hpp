#pragma once
// One IRC connection over TLS: the peer's certificate is checked against the
// system's trust store (SSL_CERT_FILE names another bundle, for tests) and
// its host name; SNI carries the host name. Lines are cut at LF; a line
// longer than 16 KiB is dropped whole. Writes go out one line at a time, so
// lines written from several tasks never interleave. Safe to use from any
// thread: every operation runs on the connection's own strand.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace corvane::net {

inline constexpr std::size_t kMaxIrcLine = 16 * 1024;

// "ircs://host:port" (port 6697 when absent).
struct IrcAddress {
  std::string host;
  std::string port;
};
std::expected<IrcAddress, std::string> parse_irc_address(std::string_view url);

class IrcConnection : public std::enable_shared_from_this<IrcConnection> {
 public:
  // Resolves, connects and completes the TLS handshake within `timeout`.
  static boost::asio::awaitable<std::expected<std::shared_ptr<IrcConnection>, std::string>> connect(
      boost::asio::any_io_executor executor, IrcAddress address, std::chrono::milliseconds timeout);

  ~IrcConnection();

  // The next line with its line end, or nothing at the end of the stream;
  // an error text when the connection broke.
  boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_line();

  // Writes `line` (its line end included) whole within `timeout`.
  boost::asio::awaitable<std::expected<void, std::string>> write_line(std::string line,
                                                                      std::chrono::milliseconds timeout);

  // Ends the connection: pending and later reads and writes fail.
  void close();
  bool closed() const;

  struct Impl;

 private:
  explicit IrcConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

namespace testing {
// Called with every line once its bytes are written whole: a failure text
// answered makes the write fail with it after its bytes went out, as a write
// whose time ran out after the service had read it (the connection is then
// unusable). nullptr removes it.
using irc_write_hook = std::function<std::optional<std::string>(std::string_view line)>;
void set_irc_write_hook(irc_write_hook hook);
}  // namespace testing

}  // namespace corvane::net
