#pragma once
// A small websocket client on Boost.Beast (ws, and wss over TLS with the peer's
// certificate checked against the host name). Every operation runs on
// the client's own strand, so reads, writes and the close may be awaited from
// any task; writes are sent one at a time. Connecting and the upgrade are
// bounded by deadlines, and a read can be given one.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::websocket {

namespace asio = boost::asio;
using Millis = std::chrono::milliseconds;

enum class ErrorKind {
  refused,   // the peer refused the TCP connection
  timeout,   // a deadline passed
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string text;  // "IO error: ...", "HTTP error: ...", "URL error: ..."
};

struct Message {
  enum class Kind { text, binary, close };
  Kind kind = Kind::text;
  std::string data;  // the payload, or the close reason
  std::uint16_t close_code = 0;  // the peer's close code (0: none given)
};

struct ConnectOptions {
  Millis connect_timeout{5000};    // name resolution and TCP connect
  Millis handshake_timeout{5000};  // the HTTP upgrade, and later the close handshake
  std::string target = "/";
  bool tls = false;      // wss: TLS with SNI, the chain and the host name verified
  std::string ca_file;   // certificates to trust instead of the default (tests)
  // The executor runs its work on one thread only: it already orders the
  // operations, so they run on it directly, with no strand in between.
  bool serial_executor = false;
};

// The parts of a "ws://host[:port]/path" or "wss://…" address.
struct Url {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
  std::string target = "/";
};
std::expected<Url, Error> parse_url(std::string_view url);

class Client {
 public:
  // Opens ws://host:port/target. Each resolved address is tried in turn; the
  // last failure decides the error kind.
  static asio::awaitable<std::expected<std::shared_ptr<Client>, Error>> connect(
      asio::any_io_executor ex, std::string host, std::uint16_t port, ConnectOptions options = {});

  // Opens a ws:// or wss:// address; the address's scheme and path replace
  // those of `options`.
  static asio::awaitable<std::expected<std::shared_ptr<Client>, Error>> connect_url(asio::any_io_executor ex,
                                                                                   std::string url,
                                                                                   ConnectOptions options = {});

  virtual ~Client() = default;

  // The next message. std::nullopt: the connection has ended (after a close
  // message has been handed out once, or without one). Only one read may be
  // pending at a time; a timed read that expires closes the connection.
  virtual asio::awaitable<std::expected<std::optional<Message>, Error>> read(
      std::optional<Millis> timeout = std::nullopt) = 0;

  // Sends one text frame; complete when written and flushed.
  virtual asio::awaitable<std::expected<void, Error>> write_text(std::string text) = 0;

  // Sends a close frame and waits (bounded) for the peer's; a pending read
  // then ends. Safe to call more than once.
  virtual asio::awaitable<void> close() = 0;

  // Drops the socket at once without a close frame.
  virtual void abort() = 0;

  virtual bool is_open() const = 0;

  // The strand every operation runs on (or the serial executor itself). A task
  // started on it reads and writes without a hop to another thread and back
  // for each message.
  virtual asio::any_io_executor executor() const = 0;
};

}  // namespace corvane::websocket
