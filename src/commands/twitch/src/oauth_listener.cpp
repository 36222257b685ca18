/*
 * Runs the small local HTTP server that receives the browser's redirect after a Twitch sign-in.
 * bind_oauth_listener finds a port, and start_oauth_redirect_server runs a RedirectServer on the
 * listener's strand. The first connection is answered with the callback page; later ones are read
 * until one brings a token with the expected state, which goes into the TokenChannel. Separately,
 * a slot guarded by a mutex remembers the current channel, and registering a new one closes its
 * predecessor.
 */
#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <variant>

#include "commands/twitch/oauth.hpp"
#include "fw/platform/random_bytes.hpp"
#include "fw/runtime.hpp"
#include "twitch_log.hpp"

namespace corvane::twitch {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Strand = asio::strand<asio::any_io_executor>;
// Makes operations return their error code in a tuple instead of throwing.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes that byte; a "%" without two hexadecimal digits stays; "+" stays.
std::string percent_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied unchanged. "%2B" gives
    // 2 * 16 + 11 = 43, a plus sign.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t more;
    if (c < 0x80) more = 0;
    else if (c >= 0xc2 && c <= 0xdf) more = 1;
    else if ((c >> 4) == 0xe) more = 2;
    else if (c >= 0xf0 && c <= 0xf4) more = 3;
    else return false;
    // A character needs `more` + 1 bytes; this keeps s[i + k] below within bounds.
    if (s.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += more + 1;
  }
  return true;
}

// It goes into a header and the chat's PASS line: printable ASCII, no blanks.
bool well_formed_token(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// The comparison's time does not depend on where the texts differ. Sizes are compared first
// because CRYPTO_memcmp reads the same number of bytes from both.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::mutex g_slot_mutex;
// Callers must hold g_slot_mutex.
std::shared_ptr<TokenChannel>& slot() {
  static std::shared_ptr<TokenChannel> current;
  return current;
}

std::optional<OAuthListener> try_bind(const Strand& ex, std::uint16_t port) {
  auto bound = net::bind_loopback(ex, port);
  if (!bound) return std::nullopt;
  return std::move(*bound);
}

// Uses the overload with an error code, so a peer that has already gone gives "unknown" rather
// than an exception.
std::string peer_text(const tcp::socket& s) {
  boost::system::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  return ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                              : fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Its state is touched only on the strand ex_: run() is spawned there and stop() posts there, so
// the members need no lock.
class RedirectServer : public OAuthServer, public std::enable_shared_from_this<RedirectServer> {
 public:
  RedirectServer(OAuthListener listener, std::string state, std::shared_ptr<TokenChannel> channel)
      : ex_(listener.v4.get_executor()),
        listener_(std::move(listener)),
        state_(std::move(state)),
        channel_(std::move(channel)) {}

  const Strand& executor() const { return ex_; }

  // Returns before anything is closed. Closing ends a pending accept or read, after which run()
  // sees stopped_ and finishes.
  void stop() override {
    asio::post(ex_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->close_all();
    });
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();  // lives until the task ends
    auto log = twitch_log();
    log->info("OAuth redirect server listening on port {}", listener_.port);
    log->info("Waiting for OAuth redirect connection...");
    auto first = co_await accept_one();
    if (!first) {
      // "Failed to accept connection: {}" is the task's result; nobody reads it.
      close_all();
      co_return;
    }
    log->info("Accepted connection from {}", peer_text(*first));
    // Read for the log only; the page is sent whatever was requested.
    std::string line = co_await read_line(*first);
    log->info("Received OAuth redirect request: {}", redact_token(line));
    co_await write_and_close(*first, page_);
    if (stopped_) co_return;
    log->info("Served OAuth callback page, waiting for token completion request...");

    while (!stopped_) {
      auto conn = co_await accept_one();
      // Checked before the accept result, since stop() makes the pending accept fail and that is
      // not worth an error line.
      if (stopped_) break;
      if (!conn) {
        log->error("Failed to accept completion connection: {}", last_error_.message());
        continue;
      }
      log->info("Accepted completion connection from {}", peer_text(*conn));
      std::string request = co_await read_line(*conn);
      if (stopped_) break;
      log->info("Received request: {}", redact_token(request));
      auto token = completion_token(request, state_);
      if (!token) {
        // Other requests a browser makes, such as for an icon, must not end the wait for the
        // token.
        log->info("Responding 404 to non-token request");
        co_await write_and_close(*conn, kNotFoundAnswer);
        continue;
      }
      log->info("Extracted token (length: {})", token->size());
      // try_send does not wait; it returns false when the channel cannot take the token, for
      // instance because a newer sign-in closed it.
      if (channel_->try_send(boost::system::error_code{}, std::move(*token)))
        log->info("Token sent to OAuth handler successfully");
      else
        log->error("No OAuth sender available!");
      co_await write_and_close(*conn, kCompletionAnswer);
      log->info("OAuth redirect server shutting down");
      break;
    }
    close_all();
  }

 private:
  asio::awaitable<std::optional<tcp::socket>> accept_one() {
    if (!listener_.v6) {
      auto [ec, socket] = co_await listener_.v4.async_accept(tuple_awaitable);
      if (ec) {
        last_error_ = ec;
        co_return std::nullopt;
      }
      co_return std::move(socket);
    }
    // The first accept to finish cancels the other. A failure also counts as finishing, because
    // errors arrive as values.
    auto either_race = listener_.v4.async_accept(tuple_awaitable) || listener_.v6->async_accept(tuple_awaitable);
    auto either = co_await std::move(either_race);
    auto [ec, socket] = std::visit([](auto& r) { return std::move(r); }, either);
    if (ec) {
      last_error_ = ec;
      co_return std::nullopt;
    }
    co_return std::move(socket);
  }

  // One request line, at most kOAuthLineLimit bytes, within kOAuthReadDeadline.
  // Whatever arrived before a failure counts as the line.
  asio::awaitable<std::string> read_line(tcp::socket& socket) {
    // Lets close_all() end this read. It is cleared before returning because the caller owns the
    // socket.
    current_ = &socket;
    std::string buffer;
    asio::steady_timer deadline(ex_, kOAuthReadDeadline);
    auto r_race = asio::async_read_until(socket, asio::dynamic_buffer(buffer, kOAuthLineLimit), '\n',
                  tuple_awaitable) ||
                  deadline.async_wait(tuple_awaitable);
    auto r = co_await std::move(r_race);
    current_ = nullptr;
    if (r.index() == 0) {
      auto [ec, n] = std::get<0>(r);
      // The buffer may hold bytes past the newline. For "GET / HTTP/1.1\r\nHost", n is 16 and
      // "Host" is cut off.
      if (!ec && n <= buffer.size()) buffer.resize(n);
    }
    // An emptied line holds no token, so the completion loop answers it with 404.
    if (!valid_utf8(buffer)) buffer.clear();
    co_return buffer;
  }

  // `answer` is only a view, so its text must live until the write ends. Write errors are ignored,
  // and the socket is closed either way.
  asio::awaitable<void> write_and_close(tcp::socket& socket, std::string_view answer) {
    if (!stopped_) co_await asio::async_write(socket, asio::buffer(answer), tuple_awaitable);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  void close_all() {
    boost::system::error_code ec;
    listener_.v4.close(ec);
    if (listener_.v6) listener_.v6->close(ec);
    if (current_) current_->close(ec);
  }

  // Must stay declared before listener_: members are initialized in declaration order, and the
  // constructor reads the executor from `listener` before moving it away.
  Strand ex_;
  const std::string page_ = oauth_page_answer();
  OAuthListener listener_;
  std::string state_;
  std::shared_ptr<TokenChannel> channel_;
  tcp::socket* current_ = nullptr;
  bool stopped_ = false;
  boost::system::error_code last_error_;
};

}  // namespace

asio::awaitable<std::optional<OAuthListener>> bind_oauth_listener() {
  Strand ex = asio::make_strand(fw::Runtime::global().executor());
  for (std::uint16_t port : OAUTH_CALLBACK_PORTS)
    if (auto l = try_bind(ex, port)) co_return std::move(l);
  // Port 0 lets the system choose a free port once the listed ones have failed.
  co_return try_bind(ex, 0);
}

void register_oauth_sender(std::shared_ptr<TokenChannel> channel) {
  std::shared_ptr<TokenChannel> previous;
  {
    std::lock_guard lock(g_slot_mutex);
    previous = std::exchange(slot(), std::move(channel));
  }
  // Closed after the lock is released, so nothing that close() sets off runs under g_slot_mutex.
  if (previous) previous->close();
}

void release_oauth_sender(const std::shared_ptr<TokenChannel>& channel) {
  std::lock_guard lock(g_slot_mutex);
  // A late release by an earlier sign-in leaves a newer channel in place.
  if (slot() == channel) slot().reset();
}

// "GET /complete?token=abc&state=12 HTTP/1.1" gives raw "abc" and rest "&state=12"; the token is
// returned only if the expected state is "12". A line cut off before the space that ends the query
// gives nothing.
std::optional<std::string> completion_token(std::string_view line, std::string_view expected_state) {
  if (line.find("/complete?token=") == std::string_view::npos) return std::nullopt;
  const std::size_t start = line.find("token=") + 6;
  const std::size_t end = line.find_first_of("& ", start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view raw = line.substr(start, end - start);

  // The sign-in's state must follow in the same query.
  const std::size_t query_end = line.find(' ', end);
  if (query_end == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(end, query_end - end);
  const std::size_t at = rest.find("&state=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view state = rest.substr(at + 7);
  state = state.substr(0, state.find('&'));
  if (!same_text(percent_decode(state), expected_state)) return std::nullopt;

  std::string token = percent_decode(raw);
  // Falls back to the undecoded text, which must still pass the check below.
  if (!valid_utf8(token)) token = std::string(raw);
  if (!well_formed_token(token)) return std::nullopt;
  return token;
}

std::string redact_token(std::string_view line) {
  std::string out(line);
  // Also covers longer names ending in "token=". The search resumes at the inserted marker, which
  // does not contain "token=", so the loop moves on.
  for (std::size_t at = out.find("token="); at != std::string::npos; at = out.find("token=", at)) {
    at += 6;
    std::size_t end = out.find_first_of("& \r\n", at);
    if (end == std::string::npos) end = out.size();
    out.replace(at, end - at, "[REDACTED]");
  }
  return out;
}

// 16 random bytes become 32 lowercase hexadecimal digits, which need no escaping in a query.
std::string new_oauth_state() {
  unsigned char bytes[16];
  fw::platform::fill_random(bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::shared_ptr<OAuthServer> start_oauth_redirect_server(OAuthListener listener, std::string state,
                                                         std::shared_ptr<TokenChannel> channel) {
  auto server = std::make_shared<RedirectServer>(std::move(listener), std::move(state), std::move(channel));
  // Once started, run() holds its own reference, so dropping the returned pointer does not end the
  // server.
  asio::co_spawn(server->executor(), server->run(), asio::detached);
  return server;
}

}  // namespace corvane::twitch
