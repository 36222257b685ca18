/*
 * Runs line-based traffic over TLS as coroutines on one strand per connection. connect builds the
 * shared state, then resolves, connects and shakes hands under a single deadline, and hands out an
 * IrcConnection once all three succeed. After that, reads cut lines from a byte buffer that
 * outlives each call, while writers queue for one token held for a whole line. Closing sets an
 * atomic flag at once and shuts the socket on the strand, which ends waiting operations with
 * errors. The spawned coroutines share ownership of the state, so an operation in flight can
 * outlast the object it was started from.
 */
#include "net/irc_connection.hpp"
#include "net/resolve.hpp"
#include "net/tls.hpp"

#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvane::net {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Strand = asio::strand<asio::any_io_executor>;

// `context` must stay declared before `stream`, which is built from it. `closed` is atomic because
// close() and closed() touch it off the strand; the other fields rely on the strand instead of a
// lock.
struct IrcConnection::Impl {
  Impl(const Strand& s) : strand(s), context(ssl::context::tls_client), stream(s, context), write_lock(s, 1) {
    keep_tls_state_for_the_process();
  }
  Strand strand;
  ssl::context context;
  ssl::stream<tcp::socket> stream;
  // One token: a writer holds it for the whole line.
  asio::experimental::channel<void(boost::system::error_code)> write_lock;
  std::string pending;      // bytes read past the last line end
  bool discarding = false;  // inside a line that grew past kMaxIrcLine
  std::atomic<bool> closed{false};

  // Must run on the strand. It may run more than once, so errors from a socket already shut are
  // ignored. Closing the socket ends the pending read or write, and cancelling the channel wakes
  // the writers still queued for the token.
  void shut() {
    closed = true;
    boost::system::error_code ec;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
    stream.lowest_layer().close(ec);
    write_lock.cancel();
  }
};

namespace {

using Impl = IrcConnection::Impl;

std::unexpected<std::string> fail(const boost::system::error_code& ec) { return std::unexpected(ec.message()); }

// The hook is shared by all connections, whose strands may run on different threads, so the strand
// alone can't guard it.
std::mutex g_hook_mutex;
testing::irc_write_hook g_write_hook;

// The hook runs with the mutex held, so it must not call set_irc_write_hook itself.
std::optional<std::string> written_line_failure(std::string_view line) {
  std::lock_guard lock(g_hook_mutex);
  return g_write_hook ? g_write_hook(line) : std::nullopt;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

asio::awaitable<std::expected<void, std::string>> do_connect(std::shared_ptr<Impl> impl, IrcAddress address,
                                                             std::chrono::milliseconds timeout) {
  boost::system::error_code ec;
  impl->context.set_default_verify_paths(ec);  // honours SSL_CERT_FILE / SSL_CERT_DIR
  if (ec) co_return fail(ec);
  // Both settings have to be in place before the handshake: verify_peer makes a bad chain fail it,
  // and the callback also ties the certificate to the requested host.
  impl->stream.set_verify_mode(ssl::verify_peer);
  impl->stream.set_verify_callback(ssl::host_name_verification(address.host));
  // SNI is defined for host names only, so an IP literal is connected to without it.
  if (!is_ip_literal(address.host) && !SSL_set_tlsext_host_name(impl->stream.native_handle(), address.host.c_str()))
    co_return std::unexpected(std::string("could not set the TLS server name"));

  // One absolute deadline covers all three phases: with a timeout of 10 s, 4 s spent resolving
  // leave 6 s for connecting and the handshake together.
  asio::steady_timer deadline(impl->strand, timeout);
  auto resolving = resolve(address.host, address.port, deadline.expiry());
  auto resolved = co_await std::move(resolving);
  if (!resolved && resolved.error() == asio::error::timed_out)
    co_return std::unexpected(std::string("timed out resolving ") + address.host);
  if (!resolved) co_return fail(resolved.error());
  const auto& results = *resolved;

  // as_tuple turns an error into an ordinary result, so a failed connect ends the race at once
  // instead of leaving `||` waiting for the timer. Index 0 is the connect, index 1 the timer.
  auto connected_race = asio::async_connect(impl->stream.lowest_layer(), results,
                        asio::as_tuple(asio::use_awaitable)) ||
                        deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  auto connected = co_await std::move(connected_race);
  if (connected.index() == 1) co_return std::unexpected(std::string("timed out connecting"));
  if (auto [cec, endpoint] = std::get<0>(connected); cec) co_return fail(cec);
  impl->stream.lowest_layer().set_option(tcp::no_delay(true), ec);

  auto shaken_race = impl->stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable)) ||
                     deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  auto shaken = co_await std::move(shaken_race);
  if (shaken.index() == 1) {
    impl->shut();
    co_return std::unexpected(std::string("timed out in the TLS handshake"));
  }
  if (auto [hec] = std::get<0>(shaken); hec) {
    impl->shut();
    co_return fail(hec);
  }
  co_return std::expected<void, std::string>{};
}

// A line out of `pending`, or nothing when no whole line is there yet.
std::optional<std::string> take_line(Impl& impl) {
  for (;;) {
    auto lf = impl.pending.find('\n');
    if (lf == std::string::npos) {
      // Caps the memory a peer can fill without sending LF. The start of the long line is thrown
      // away here, and `discarding` makes its remainder go too once the LF arrives.
      if (impl.pending.size() > kMaxIrcLine) {
        impl.pending.clear();
        impl.discarding = true;
      }
      return std::nullopt;
    }
    std::string line = impl.pending.substr(0, lf + 1);
    impl.pending.erase(0, lf + 1);
    // The size counts the LF: a line of 16384 bytes passes, one of 16385 is dropped. The loop then
    // tries the next buffered line.
    if (impl.discarding || line.size() > kMaxIrcLine) {
      impl.discarding = false;
      continue;
    }
    return line;
  }
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> do_read(std::shared_ptr<Impl> impl) {
  char chunk[4096];
  for (;;) {
    // One read may bring several lines, so the buffer is emptied line by line before the socket is
    // read again.
    if (auto line = take_line(*impl)) co_return std::move(line);
    if (impl->closed) co_return std::unexpected(std::string("the connection was closed"));
    auto [ec, n] = co_await impl->stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (n > 0) impl->pending.append(chunk, n);
    if (ec) {
      // Bytes that came along with an error may complete a line, so they are looked at first; the
      // next read meets the error again.
      if (n > 0) continue;
      // stream_truncated means the peer dropped the connection without a TLS close notice; it
      // counts as a normal end.
      if (ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return std::optional<std::string>{};
      if (impl->closed) co_return std::unexpected(std::string("the connection was closed"));
      co_return fail(ec);
    }
  }
}

// `line` lives in this coroutine's frame, which keeps the buffer valid until async_write is done.
asio::awaitable<std::expected<void, std::string>> do_write(std::shared_ptr<Impl> impl, std::string line,
                                                           std::chrono::milliseconds timeout) {
  if (impl->closed) co_return std::unexpected(std::string("the connection was closed"));
  // The channel holds one item, so a second send waits until the current writer takes its item out
  // again.
  auto [lock_ec] = co_await impl->write_lock.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
  // `closed` is checked again because the connection may have been shut while this writer was
  // queued.
  if (lock_ec || impl->closed) co_return std::unexpected(std::string("the connection was closed"));
  // Started only once the token is held, so time spent queued doesn't count against `timeout`.
  asio::steady_timer deadline(impl->strand, timeout);
  auto written_race = asio::async_write(impl->stream, asio::buffer(line), asio::as_tuple(asio::use_awaitable)) ||
                      deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  auto written = co_await std::move(written_race);
  // Gives the token back on every outcome. A writer woken by this can't run before the code below
  // reaches its end, as both are on the strand, so after a timeout it finds `closed` set.
  impl->write_lock.try_receive([](boost::system::error_code) {});
  if (written.index() == 1) {
    impl->shut();  // a half-written line leaves the stream unusable
    co_return std::unexpected(std::string("timed out writing"));
  }
  auto [ec, n] = std::get<0>(written);
  if (ec) co_return fail(ec);
  if (n != line.size()) co_return std::unexpected(std::string("short write"));
  if (auto failure = written_line_failure(line)) {
    impl->shut();
    co_return std::unexpected(std::move(*failure));
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::expected<IrcAddress, std::string> parse_irc_address(std::string_view url) {
  constexpr std::string_view scheme = "ircs://";
  if (!url.starts_with(scheme)) return std::unexpected("not an ircs:// address: " + std::string(url));
  url.remove_prefix(scheme.size());
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  IrcAddress out;
  // The last colon splits host from port, so "[::1]:7000" gives "[::1]" and "7000"; the brackets
  // come off below.
  auto colon = url.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(url);
    out.port = "6697";
  } else {
    out.host = std::string(url.substr(0, colon));
    out.port = std::string(url.substr(colon + 1));
  }
  if (out.host.size() > 1 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  if (out.host.empty() || out.port.empty()) return std::unexpected("no host in the address " + std::string(url));
  return out;
}

IrcConnection::IrcConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

IrcConnection::~IrcConnection() { close(); }

asio::awaitable<std::expected<std::shared_ptr<IrcConnection>, std::string>> IrcConnection::connect(
    asio::any_io_executor executor, IrcAddress address, std::chrono::milliseconds timeout) {
  auto impl = std::make_shared<Impl>(asio::make_strand(executor));
  auto connecting = asio::co_spawn(impl->strand, do_connect(impl, std::move(address), timeout), asio::use_awaitable);
  auto done = co_await std::move(connecting);
  if (!done) co_return std::unexpected(std::move(done.error()));
  // The constructor is private, which rules out make_shared here.
  co_return std::shared_ptr<IrcConnection>(new IrcConnection(std::move(impl)));
}

// Callers must keep to one read at a time: unlike writers, readers are not queued, and they share
// `pending` and the stream.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> IrcConnection::read_line() {
  auto reading = asio::co_spawn(impl_->strand, do_read(impl_), asio::use_awaitable);
  co_return co_await std::move(reading);
}

asio::awaitable<std::expected<void, std::string>> IrcConnection::write_line(std::string line,
                                                                            std::chrono::milliseconds timeout) {
  auto writing = asio::co_spawn(impl_->strand, do_write(impl_, std::move(line), timeout), asio::use_awaitable);
  co_return co_await std::move(writing);
}

void IrcConnection::close() {
  // Only the first close posts the shutdown, and none is posted if shut() has already run. The
  // lambda owns `impl`, so the destructor needn't wait for it.
  if (impl_->closed.exchange(true)) return;
  asio::post(impl_->strand, [impl = impl_] { impl->shut(); });
}

bool IrcConnection::closed() const { return impl_->closed; }

void testing::set_irc_write_hook(irc_write_hook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_write_hook = std::move(hook);
}

}  // namespace corvane::net
