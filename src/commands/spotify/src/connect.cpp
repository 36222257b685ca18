// The one-click sign-in: a loopback listener for the browser's redirect, the
// browser, then the code exchange.
#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "commands/settings/system.hpp"
#include "fw/runtime.hpp"
#include "net/loopback_listener.hpp"
#include "spotify_state.hpp"
#include "text/strings.hpp"
#include "text/unicode.hpp"

namespace corvane::spotify {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using detail::spotify_log;

constexpr std::size_t kHeadLimit = 4096;
// Connections are served one at a time, so one that sends nothing would hold up the real redirect;
// this bounds that to five seconds.
constexpr std::chrono::seconds kHeadDeadline{5};

std::atomic<bool> g_flow_active{false};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte, any other "%" and "+" stay; bytes that are not
// UTF-8 give the empty text.
std::string percent_decode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // An escape needs two hex digits inside the text: "%41" gives 4 * 16 + 1 = 65, which is "A",
    // while "%4" or "%zz" is copied as it stands. Skipping two here plus the loop's own step
    // passes all three characters.
    if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 &&
        hex_value(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  // Checked on the finished text, because one character may be spread over several escapes, such
  // as "%C3%A9".
  if (text::valid_utf8(out) != out) return {};
  return out;
}

std::string page(std::string_view title, std::string_view colour, std::string_view icon, std::string_view heading,
                 std::string_view paragraph) {
  // The doubled braces are how fmt writes a literal brace, which the style sheet needs. The
  // arguments go in unescaped, so a caller must escape text that came from outside, as
  // serve_callback does with the failure.
  return fmt::format(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>{0}</title>\n<style>\n"
      "body {{ font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; display: flex; "
      "justify-content: center; align-items: center; height: 100vh; margin: 0; background: #191414; color: white; }}\n"
      ".container {{ text-align: center; }}\n.icon {{ font-size: 64px; margin-bottom: 20px; }}\n"
      "h1 {{ color: {1}; margin-bottom: 10px; }}\np {{ color: #b3b3b3; }}\n</style>\n</head>\n<body>\n"
      "<div class=\"container\">\n<div class=\"icon\">{2}</div>\n<h1>{3}</h1>\n<p>{4}</p>\n</div>\n</body>\n</html>\n",
      title, colour, icon, heading, paragraph);
}

std::string answer(std::string_view status, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// One sign-in's listener. Its coroutine and both deadline handlers run on
// one strand, so a deadline closes what is in use without a race.
struct Listening {
  explicit Listening(asio::strand<asio::any_io_executor> s) : strand(s), acceptor(s) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  // Set only while a request head is being read, so that the overall deadline can close a
  // connection stalled there.
  std::shared_ptr<tcp::socket> connection;
  bool timed_out = false;
};

// The request head, read up to its end, 4096 bytes or a short deadline;
// empty when the connection sent nothing usable.
asio::awaitable<std::string> read_head(std::shared_ptr<tcp::socket> socket) {
  std::string head;
  asio::steady_timer timer(socket->get_executor(), kHeadDeadline);
  // Cancelling ends the pending read with an error, which lets the coroutine go on. The handler
  // shares ownership of the socket, so it stays valid whenever the handler runs.
  timer.async_wait([socket](boost::system::error_code ec) {
    if (!ec) socket->cancel();
  });
  // as_tuple turns a failure into a returned value instead of an exception. That value is not
  // looked at: whatever arrived stays in head, and serve_callback needs only its first line. A
  // full buffer ends the read in the same way.
  auto read = asio::async_read_until(*socket, asio::dynamic_buffer(head, kHeadLimit), "\r\n\r\n",
                                     asio::as_tuple(asio::use_awaitable));
  co_await std::move(read);
  timer.cancel();
  co_return head;
}

// The text is taken by value so that its bytes live in the coroutine's frame until the write is
// done; asio::buffer only points at them.
asio::awaitable<void> send_answer(std::shared_ptr<tcp::socket> socket, std::string text) {
  auto writing = asio::async_write(*socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_await std::move(writing);
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_send, ignored);
}

// Serves connections until one asks for "/callback" (browsers open
// speculative connections and ask for a favicon first), or the wait ends.
asio::awaitable<CallbackOutcome> serve_callback(std::shared_ptr<Listening> l, std::chrono::milliseconds wait) {
  asio::steady_timer deadline(l->strand, wait);
  deadline.async_wait([l](boost::system::error_code ec) {
    if (ec) return;
    l->timed_out = true;
    boost::system::error_code ignored;
    l->acceptor.close(ignored);
    if (l->connection) l->connection->close(ignored);
  });
  // Declared after the timer and so destroyed before it: each co_return cancels a wait still
  // pending, and the handler then sees an error and leaves the listener alone.
  struct CancelDeadline {
    asio::steady_timer& t;
    ~CancelDeadline() { t.cancel(); }
  } cancel_deadline{deadline};
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(l->strand);
    auto accepting = l->acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(accepting);
    // Tested before ec, because the deadline closes the acceptor and the accept then fails as
    // well; the other order would report a plain accept error.
    if (l->timed_out) co_return CallbackOutcome{.failure = "OAuth timed out - please try again"};
    if (ec) co_return CallbackOutcome{.failure = "Failed to accept connection: " + ec.message()};
    l->connection = socket;
    auto reading = read_head(socket);
    std::string head = co_await std::move(reading);
    // From here the deadline can no longer close this socket, so it does not cut off an answer
    // under way.
    l->connection.reset();
    if (l->timed_out) co_return CallbackOutcome{.failure = "OAuth timed out - please try again"};
    const auto line_end = head.find('\n');
    if (line_end == std::string::npos) continue;
    std::string_view line(head.data(), line_end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto first_space = line.find(' ');
    // Takes the second word of the request line: "GET /callback?code=a&state=b HTTP/1.1" gives
    // "/callback?code=a&state=b". A line without a space gives an empty target and so the 404.
    std::string_view target = first_space == std::string_view::npos ? std::string_view() : line.substr(first_space + 1);
    target = target.substr(0, target.find(' '));
    if (target.substr(0, target.find('?')) != "/callback") {
      auto refusing = send_answer(socket, std::string(kNotFound));
      co_await std::move(refusing);
      continue;
    }
    // A denied or incomplete callback ends the listening just as a good one does; the browser is
    // told, and the failure goes back to spotify_connect.
    CallbackOutcome outcome = parse_callback_target(target);
    std::string text = outcome.failure
                           ? answer("400 Bad Request", page("Connection Failed", "#e74c3c", "\u2717",
                                                            "Connection Failed", text::html_escaped(*outcome.failure)))
                           : answer("200 OK", page("Spotify Connected", "#1DB954", "\u2713", "Spotify Connected!",
                                                   "You can close this window and return to Corvane."));
    auto sending = send_answer(socket, std::move(text));
    co_await std::move(sending);
    co_return outcome;
  }
}

struct FlowFlag {
  ~FlowFlag() { g_flow_active = false; }
};

}  // namespace

// Pairs are read from left to right, and a later duplicate replaces an earlier one.
// "/callback?code=a%20b&state=x" gives code "a b" and state "x". The query is cut at a second "?"
// and a value at a second "=", so "code=a=b" gives "a"; a parameter without "=" is skipped.
CallbackOutcome parse_callback_target(std::string_view target) {
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    query = target.substr(q + 1);
    query = query.substr(0, query.find('?'));
  }
  std::optional<std::string> code, state, error;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = param.substr(0, eq);
    std::string_view value = param.substr(eq + 1);
    value = value.substr(0, value.find('='));
    if (key == "code") code = percent_decode(value);
    else if (key == "state") state = percent_decode(value);
    else if (key == "error") error = percent_decode(value);
  }
  // Looked at first, so an error wins even when code and state came with it.
  if (error) return {.failure = "Spotify authorization denied: " + *error};
  if (code && state) return {.code = code, .state = state};
  return {.failure = std::string("Missing code or state in callback")};
}

Task<SpotifyState> spotify_connect() {
  if (!is_builtin_client_id_configured()) co_return std::unexpected(std::string(kNotConfigured));
  bool idle = false;
  // Test and set in one step, so two calls at the same moment cannot both go on. A refused call
  // returns before its FlowFlag exists, and so does not clear the flag of the running sign-in.
  if (!g_flow_active.compare_exchange_strong(idle, true))
    co_return std::unexpected(std::string("OAuth flow already in progress"));
  FlowFlag flag;  // every way out ends the flow

  auto l = std::make_shared<Listening>(asio::make_strand(co_await asio::this_coro::executor));
  boost::system::error_code failed;
  // The listener has to be up before the address is built: with a callback port of 0 the system
  // picks the port, and the redirect in the address must name that one.
  l->acceptor = net::listen_v4_loopback(l->strand, detail::callback_port(), failed);
  if (failed) {
    spotify_log()->error("[Spotify] Callback server error: Failed to bind callback server: {}", failed.message());
    co_return std::unexpected("Failed to bind callback server: " + failed.message());
  }
  const std::uint16_t port = l->acceptor.local_endpoint().port();
  spotify_log()->info("[Spotify] Callback server listening on port {}", port);

  auto url = detail::auth_url(std::nullopt, port);
  if (!url) co_return std::unexpected(url.error());
  // The browser is opened only after the client id has been saved; a failed save ends the sign-in
  // here.
  auto saved = co_await url->saved.result();
  if (!saved) co_return std::unexpected(saved.error());
  // Its state and challenge stay off every command line; the page goes when the flow ends.
  auto opening = fw::run_blocking(settings::open_url_privately, url->address);
  auto browser_page = co_await std::move(opening);
  if (!browser_page) co_return std::unexpected("Failed to open browser: " + browser_page.error());
  spotify_log()->info("[Spotify] Opened browser for authorization, waiting for callback...");

  auto serving = asio::co_spawn(l->strand, serve_callback(l, detail::callback_wait()), asio::use_awaitable);
  CallbackOutcome outcome = co_await std::move(serving);
  boost::system::error_code ignored;
  l->acceptor.close(ignored);  // the listener's coroutine has ended: nothing else uses it
  g_flow_active = false;
  if (outcome.failure) co_return std::unexpected(*outcome.failure);
  // Copied, because end_pending needs the value after the exchange. It clears the pair only if
  // that is still the one for this state, so a newer sign-in address keeps its own.
  const std::string state = *outcome.state;
  auto exchanging = spotify_exchange_code(std::move(*outcome.code), state);
  auto signed_in = co_await std::move(exchanging);
  detail::end_pending(state);  // this sign-in ends here, however the exchange went
  co_return signed_in;
}

}  // namespace corvane::spotify
