#include "net/websocket_client.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <mutex>
#include <type_traits>

#include "fw/hop_trace.hpp"
#include "fw/platform/socket_options.hpp"
#include "net/resolve.hpp"
#include "net/tls.hpp"

namespace corvane::websocket {

namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

Error io_error(const error_code& ec) {
  if (ec == asio::error::connection_refused) return {ErrorKind::refused, "IO error: " + ec.message()};
  if (ec == beast::error::timeout) return {ErrorKind::timeout, "IO error: timed out"};
  return {ErrorKind::other, "IO error: " + ec.message()};
}

// Errors after which the stream simply has no more messages.
bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::not_connected || ec == asio::error::bad_descriptor ||
         ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated;
}

// A completion that continues the operation that started it. A write the
// socket takes at once then completes on this thread's own queue instead of
// the shared one, which would wake another thread to run it.
template <class Handler>
struct Continued {
  Handler inner;

  using executor_type = asio::associated_executor_t<Handler>;
  executor_type get_executor() const noexcept { return asio::get_associated_executor(inner); }
  using allocator_type = asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(inner); }
  using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept { return asio::get_associated_cancellation_slot(inner); }

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(inner)(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continued*) { return true; }
};

using PlainStream = ws::stream<beast::tcp_stream>;
using TlsStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <class Stream>
class BeastClient final : public Client, public std::enable_shared_from_this<BeastClient<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  BeastClient(asio::any_io_executor ex, bool serial)
      : strand_(serial ? ex : asio::any_io_executor(asio::make_strand(ex))),
        tls_(ssl::context::tls_client),
        ws_(make_stream()) {
    net::keep_tls_state_for_the_process();
  }
  using std::enable_shared_from_this<BeastClient<Stream>>::shared_from_this;

  // g++ 12 mishandles class-type coroutine parameters built from temporaries,
  // so the coroutines here take their inputs from members.
  std::string host_;
  std::uint16_t port_ = 0;
  ConnectOptions opt_;

  asio::awaitable<std::expected<std::shared_ptr<Client>, Error>> open() {
    const std::string& host = host_;
    const std::uint16_t port = port_;
    const ConnectOptions& opt = opt_;
    if (host.empty()) co_return std::unexpected(Error{ErrorKind::other, "URL error: empty host name"});
    if (host.find_first_of("/ \t\r\n?#@") != std::string::npos)
      co_return std::unexpected(Error{ErrorKind::other, "URL error: invalid host name"});

    auto& tcp_layer = beast::get_lowest_layer(ws_);
    // One deadline for the name resolution and the TCP connect.
    const auto connect_deadline = std::chrono::steady_clock::now() + opt.connect_timeout;
    const std::string service = std::to_string(port);
    auto resolving = net::resolve(host, service, connect_deadline);
    auto resolved = co_await std::move(resolving);
    if (!resolved && resolved.error() == asio::error::timed_out)
      co_return std::unexpected(Error{ErrorKind::timeout, "IO error: timed out"});
    if (!resolved) co_return std::unexpected(io_error(resolved.error()));
    const auto& results = *resolved;

    tcp_layer.expires_at(connect_deadline);
    auto [cec, endpoint] = co_await tcp_layer.async_connect(results, use_tuple);
    if (cec) co_return std::unexpected(io_error(cec));
    // Small request frames go out at once: with Nagle's algorithm a frame can wait
    // for the acknowledgement of the one before it, which the peer delays.
    error_code nec;
    tcp_layer.socket().set_option(tcp::no_delay(true), nec);

    if constexpr (kTls) {
      tcp_layer.expires_after(opt.handshake_timeout);
      auto& tls = ws_.next_layer();
      // SNI carries names only, never an address.
      if (!is_ip_literal(host) && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
        co_return std::unexpected(Error{ErrorKind::other, "TLS error: cannot set the server name"});
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(host));
      auto [tec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
      if (tec) co_return std::unexpected(io_error(tec));
    }

    tcp_layer.expires_after(opt.handshake_timeout);
    ws::response_type response;
    const std::string host_header = host + ":" + service;
    auto [hec] = co_await ws_.async_handshake(response, host_header, opt.target, use_tuple);
    if (hec == ws::error::upgrade_declined) {
      co_return std::unexpected(Error{ErrorKind::other, "HTTP error: " + std::to_string(response.result_int()) +
                                                            " " + std::string(response.reason())});
    }
    if (hec) co_return std::unexpected(io_error(hec));

    // From here the websocket's own timer bounds the close handshake; reads
    // wait as long as the caller wants.
    tcp_layer.expires_never();
    ws::stream_base::timeout t{};
    t.handshake_timeout = opt.handshake_timeout;
    t.idle_timeout = ws::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    open_ = true;
    co_return shared_from_this();
  }

  asio::awaitable<std::expected<std::optional<Message>, Error>> read(std::optional<Millis> timeout) override {
    // A task of the strand runs the operation in place; others hand it over.
    // Named awaitables: g++ 12 destroys class-type temporaries of a co_await
    // expression twice.
    auto here = on_strand();
    if (co_await std::move(here)) {
      auto op = do_read(timeout);
      co_return co_await std::move(op);
    }
    auto op = asio::co_spawn(strand_, do_read(timeout), asio::use_awaitable);
    co_return co_await std::move(op);
  }

  asio::awaitable<std::expected<void, Error>> write_text(std::string text) override {
    auto here = on_strand();
    if (co_await std::move(here)) {
      auto op = do_write(std::move(text));
      co_return co_await std::move(op);
    }
    auto op = asio::co_spawn(strand_, do_write(std::move(text)), asio::use_awaitable);
    co_return co_await std::move(op);
  }

  asio::awaitable<void> close() override {
    auto op = asio::co_spawn(strand_, do_close(), asio::use_awaitable);
    co_await std::move(op);
  }

  void abort() override {
    open_ = false;
    asio::post(strand_, [self = shared_from_this()] {
      error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  bool is_open() const override { return open_; }
  asio::any_io_executor executor() const override { return strand_; }

 private:
  // True for a task started on the strand. Being inside the strand is not
  // enough: a task of another executor resumes there when a completion is
  // dispatched from it, and an operation run in place would then complete
  // on that executor, and the stream's expiry would close the socket there,
  // beside the strand's own work (an abort, the next operation).
  asio::awaitable<bool> on_strand() const {
    const auto ex = co_await asio::this_coro::executor;
    co_return ex == strand_;
  }

  // The operations keep the client alive while they run.
  asio::awaitable<std::expected<std::optional<Message>, Error>> do_read(std::optional<Millis> timeout) {
    auto self = shared_from_this();
    if (ended_) co_return std::nullopt;
    beast::flat_buffer buffer;
    quick_ack();
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(Millis::zero());
    if (timeout) beast::get_lowest_layer(ws_).expires_after(*timeout);
    auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
    fw::hops::mark("socket read");
    // Under load the expiry can surface as an aborted or reset read rather than
    // as a time-out: past the deadline it is one.
    if (ec && timeout && ec != ws::error::closed && std::chrono::steady_clock::now() >= deadline)
      ec = beast::error::timeout;
    if (timeout && !ec) beast::get_lowest_layer(ws_).expires_never();
    if (!ec) {
      co_return Message{ws_.got_text() ? Message::Kind::text : Message::Kind::binary,
                        beast::buffers_to_string(buffer.data())};
    }
    ended_ = true;
    open_ = false;
    if (ec == ws::error::closed)
      co_return Message{Message::Kind::close, std::string(ws_.reason().reason.c_str()),
                        static_cast<std::uint16_t>(ws_.reason().code)};
    if (is_end_of_stream(ec)) co_return std::nullopt;
    co_return std::unexpected(io_error(ec));
  }

  // Acknowledge what arrives at once. A peer that leaves Nagle's algorithm on
  // (OBS does) holds a reply behind an unacknowledged event frame until our
  // delayed acknowledgement, about 40 ms. Linux drops the mode again after a
  // while, so it is asked for before every read.
  void quick_ack() {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (socket.is_open()) fw::platform::ask_quick_acks(socket.native_handle());
  }

  asio::awaitable<std::expected<void, Error>> do_write(std::string text) {
    auto self = shared_from_this();
    auto turn = take_write_turn();
    co_await std::move(turn);
    std::expected<void, Error> result;
    if (!open_ || !ws_.is_open()) {
      result = std::unexpected(Error{ErrorKind::other, "IO error: the connection is closed"});
    } else {
      ws_.text(true);
      fw::hops::mark("socket write");
      auto write = asio::async_initiate<decltype(use_tuple), void(error_code, std::size_t)>(
          [this](auto handler, asio::const_buffer frame) {
            ws_.async_write(frame, Continued<std::decay_t<decltype(handler)>>{std::move(handler)});
          },
          use_tuple, asio::buffer(text));
      auto [ec, n] = co_await std::move(write);
      fw::hops::mark("written");
      if (ec) {
        open_ = false;
        result = std::unexpected(io_error(ec));
      }
    }
    pass_write_turn();
    co_return result;
  }

  // One write (or the close) at a time, on the strand. A turn that is free
  // is taken in place; only a writer that finds one in flight waits.
  asio::awaitable<void> take_write_turn() {
    if (!writing_) {
      writing_ = true;
      co_return;
    }
    auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { write_waiters_.emplace_back(std::move(handler)); }, asio::use_awaitable);
    co_await std::move(wait);
  }

  void pass_write_turn() {
    if (write_waiters_.empty()) {
      writing_ = false;
      return;
    }
    // The turn passes straight on; the next writer runs once this one has returned.
    auto next = std::move(write_waiters_.front());
    write_waiters_.pop_front();
    asio::post(strand_, std::move(next));
  }

  asio::awaitable<void> do_close() {
    auto self = shared_from_this();
    auto turn = take_write_turn();
    co_await std::move(turn);
    open_ = false;
    if (ws_.is_open()) {
      auto [ec] = co_await ws_.async_close(ws::close_code::normal, use_tuple);
      (void)ec;
    }
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    pass_write_turn();
  }

  Stream make_stream() {
    if constexpr (kTls) return Stream(strand_, tls_);
    else return Stream(strand_);
  }

 public:
  // Loads the trust store; the TLS checks themselves are set per connection.
  std::expected<void, Error> prepare_tls(const std::string& ca_file) {
    const std::string ca = net::ca_file_or_default(ca_file);
    error_code ec;
    if (ca.empty()) tls_.set_default_verify_paths(ec);
    else tls_.load_verify_file(ca, ec);
    if (ec) return std::unexpected(Error{ErrorKind::other, "TLS error: cannot load the trusted certificates: " + ec.message()});
    return {};
  }

 private:
  asio::any_io_executor strand_;  // a strand, or the serial executor
  ssl::context tls_;  // unused by plain connections
  Stream ws_;
  // The right to write, and those waiting for it (strand only).
  bool writing_ = false;
  std::deque<asio::any_completion_handler<void()>> write_waiters_;
  std::atomic<bool> open_{false};
  bool ended_ = false;
};

}  // namespace

std::expected<Url, Error> parse_url(std::string_view url) {
  Url u;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    u.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::unexpected(Error{ErrorKind::other, "URL error: not a ws:// or wss:// address"});
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.target = std::string(rest.substr(slash));
  u.port = u.tls ? 443 : 80;
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(Error{ErrorKind::other, "URL error: invalid host name"});
    host = authority.substr(1, close - 1);
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority[0] != ':')
      return std::unexpected(Error{ErrorKind::other, "URL error: invalid host name"});
    if (!authority.empty()) authority = authority.substr(1);
    else authority = {};
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    authority = authority.substr(colon + 1);
  } else {
    authority = {};
  }
  if (!authority.empty()) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(authority.data(), authority.data() + authority.size(), port);
    if (ec != std::errc{} || p != authority.data() + authority.size() || port == 0 || port > 65535)
      return std::unexpected(Error{ErrorKind::other, "URL error: invalid port number"});
    u.port = static_cast<std::uint16_t>(port);
  }
  if (host.empty()) return std::unexpected(Error{ErrorKind::other, "URL error: empty host name"});
  u.host = std::string(host);
  return u;
}

namespace {
template <class Stream>
asio::awaitable<std::expected<std::shared_ptr<Client>, Error>> open_client(asio::any_io_executor ex,
                                                                          std::string host, std::uint16_t port,
                                                                          ConnectOptions options) {
  auto client = std::make_shared<BeastClient<Stream>>(ex, options.serial_executor);
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    auto ready = client->prepare_tls(options.ca_file);
    if (!ready) co_return std::unexpected(ready.error());
  }
  client->host_ = std::move(host);
  client->port_ = port;
  client->opt_ = std::move(options);
  // The handshake runs on the client's strand, like every later operation.
  auto op = asio::co_spawn(client->executor(), client->open(), asio::use_awaitable);
  co_return co_await std::move(op);
}
}  // namespace

asio::awaitable<std::expected<std::shared_ptr<Client>, Error>> Client::connect(asio::any_io_executor ex,
                                                                              std::string host, std::uint16_t port,
                                                                              ConnectOptions options) {
  if (options.tls) {
    auto op = open_client<TlsStream>(ex, std::move(host), port, std::move(options));
    co_return co_await std::move(op);
  }
  auto op = open_client<PlainStream>(ex, std::move(host), port, std::move(options));
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<std::shared_ptr<Client>, Error>> Client::connect_url(asio::any_io_executor ex,
                                                                                  std::string url,
                                                                                  ConnectOptions options) {
  auto parsed = parse_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  options.tls = parsed->tls;
  options.target = parsed->target;
  std::string host = std::move(parsed->host);
  auto op = connect(ex, std::move(host), parsed->port, std::move(options));
  co_return co_await std::move(op);
}

}  // namespace corvane::websocket
