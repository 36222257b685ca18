// The redirect server with the test as the browser.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "commands/twitch/oauth.hpp"
#include "twitch_test_support.hpp"

namespace corvane::twitch::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A listener on 127.0.0.1 or ::1 that keeps a port taken.
struct Holder {
  // Declared before the acceptor because members are built in order and destroyed in reverse; the
  // acceptor needs its io_context for its whole life.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  Holder(std::uint16_t port, bool v6 = false) {
    acceptor.open(v6 ? tcp::v6() : tcp::v4());
    if (v6) acceptor.set_option(asio::ip::v6_only(true));
    // These calls throw on failure, so a port that is already in use ends the test here and is not
    // mistaken for one that this Holder took. The port is released when the Holder is destroyed.
    acceptor.bind({v6 ? asio::ip::address(asio::ip::address_v6::loopback()) : asio::ip::address(asio::ip::address_v4::loopback()), port});
    acceptor.listen();
  }
};

// A browser's connection, opened in the constructor. It sends nothing by itself, which lets a test
// keep one silent.
struct Connection {
  asio::io_context io;
  tcp::socket socket{io};
  explicit Connection(std::uint16_t port) {
    socket.connect({asio::ip::address_v4::loopback(), port});
    timeval tv{15, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Everything the server sends until it closes.
  std::string answer() {
    std::string out;
    boost::system::error_code ec;
    // Reading to the end of the stream finishes with an end-of-file error, so the error goes into
    // ec and is ignored; the throwing overload would lose the answer.
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }
};

// One request on its own connection. It returns only once the server closes, so a caller knows
// that its turn is over.
std::string exchange(std::uint16_t port, const std::string& request) {
  Connection c(port);
  asio::write(c.socket, asio::buffer(request));
  return c.answer();
}

struct Running {
  std::uint16_t port;
  std::shared_ptr<TokenChannel> channel;
  std::shared_ptr<OAuthServer> server;
  // Looks without waiting: nullopt means that nothing has arrived yet. A token that is found is
  // taken off the channel, so a second call does not see it again.
  std::optional<std::string> token() {
    std::string got;
    bool ok = channel->try_receive([&](boost::system::error_code ec, std::string t) {
      if (!ec) got = std::move(t);
    });
    return ok ? std::optional(got) : std::nullopt;
  }
};

Running start_server(const std::string& state = "s1") {
  auto listener = run(bind_oauth_listener());
  EXPECT_TRUE(listener);
  // Room for one token, so the server can leave it there while no one is receiving and the test
  // can pick it up later.
  auto channel = std::make_shared<TokenChannel>(fw::Runtime::global().executor(), 1);
  // Copied out first, because the listener is moved into the server below.
  const std::uint16_t port = listener->port;
  return {port, channel, start_oauth_redirect_server(std::move(*listener), state, channel)};
}

// Probes the IPv4 loopback only, and the probe's socket closes on return. A failed step shows up
// in the result of bind, the last one to set ec.
bool bindable(std::uint16_t port) {
  asio::io_context io;
  tcp::acceptor a(io);
  boost::system::error_code ec;
  a.open(tcp::v4(), ec);
  // Without this, finished connections still in TIME_WAIT could make a released port look taken. A
  // live listener on Linux still blocks the bind.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  a.bind({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// The server lets go of its port on another thread, some time after the client sees the connection
// close. This polls every 5 ms, about 5 seconds in all, before failing.
void wait_until_bindable(std::uint16_t port) {
  for (int i = 0; i < 1000 && !bindable(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(bindable(port)) << port;
}

// Percent escapes are decoded in both values, so "a%2Bb" gives "a+b" and "s%31" matches "s1",
// while a bare "+" stays a plus and does not become a space. A space or line break that appears
// after decoding rejects the token.
TEST(OAuthCompletion, ExtractsTheTokenOnlyWithItsStateAndAWellFormedValue) {
  struct Case {
    const char* line;
    std::optional<std::string> token;
  } cases[] = {
      {"GET /complete?token=abc123&state=s1 HTTP/1.1\r\n", "abc123"},
      {"GET /complete?token=a%2Bb&x=1&state=s1 HTTP/1.1\r\n", "a+b"},
      {"GET /complete?token=a+b&state=s%31 HTTP/1.1\r\n", "a+b"},
      {"GET /complete?token=abc123 HTTP/1.1\r\n", std::nullopt},            // no state
      {"GET /complete?token=abc123&state=s2 HTTP/1.1\r\n", std::nullopt},   // another sign-in's state
      {"GET /complete?token=abc123&state=s1", std::nullopt},                // no space after the value
      {"GET /complete?token=abc", std::nullopt},
      {"GET /complete?token=a%0D%0Ab&state=s1 HTTP/1.1\r\n", std::nullopt},  // CR/LF would reach a header
      {"GET /complete?token=a%20b&state=s1 HTTP/1.1\r\n", std::nullopt},
      {"GET /complete?token=&state=s1 HTTP/1.1\r\n", std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(completion_token(c.line, "s1"), c.token) << c.line;
  // The redacted form hides only the token's value; the state and the rest of the line stay as
  // they were.
  EXPECT_EQ(redact_token("GET /complete?token=secret&state=s1 HTTP/1.1\r\n"),
            "GET /complete?token=[REDACTED]&state=s1 HTTP/1.1\r\n");
}

TEST(OAuthServer, AnswersThePageThenNotFoundsThenCompletesByteForByte) {
  auto s = start_server();
  EXPECT_EQ(exchange(s.port, "\n"), oauth_page_answer());  // the first connection gets the page whatever it asks
  EXPECT_TRUE(oauth_page_answer().starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "));
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(not_found.size(), 64u);
  // Requests with no state, a foreign state or a line break in the token are answered like an
  // unknown path, and none of them ends the wait for the real one.
  for (const char* line : {"GET /favicon.ico HTTP/1.1\r\n", "GET /complete?token=tok HTTP/1.1\r\n",
                           "GET /complete?token=tok&state=other HTTP/1.1\r\n",
                           "GET /complete?token=t%0Aok&state=s1 HTTP/1.1\r\n"})
    EXPECT_EQ(exchange(s.port, line), not_found) << line;
  // Looking here takes nothing away, since the channel is still empty; it shows that the refused
  // requests delivered no token.
  EXPECT_FALSE(s.token());  // still waiting
  const std::string ok = exchange(s.port, "GET /complete?token=tok%2B1&state=s1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(ok, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\nOK");
  EXPECT_EQ(ok.size(), 91u);
  EXPECT_EQ(s.token(), "tok+1");
  wait_until_bindable(s.port);  // the server ended and let go of its port
}

TEST(OAuthServer, ASilentConnectionIsReleasedByTheDeadline) {
  auto s = start_server();
  // Uses up the first connection, which gets the page, so the silent one comes while the server is
  // waiting for the completion.
  exchange(s.port, "GET /auth/callback HTTP/1.1\r\n");
  Connection silent(s.port);
  // The clock starts just after the silent connection opens, so its deadline may already be
  // running; the 200 ms taken off below allow for that.
  auto started = std::chrono::steady_clock::now();
  const std::string ok = exchange(s.port, "GET /complete?token=tok&state=s1 HTTP/1.1\r\n");
  EXPECT_TRUE(ok.ends_with("\r\n\r\nOK"));
  // The completion had to wait for almost the whole deadline, which shows that connections are
  // served one after another. The silent one is then answered like any other request that does not
  // fit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kOAuthReadDeadline - std::chrono::milliseconds(200));
  EXPECT_EQ(silent.answer(), std::string(kNotFoundAnswer));
  EXPECT_EQ(s.token(), "tok");
}

TEST(OAuthServer, StopFreesThePort) {
  auto s = start_server();
  EXPECT_EQ(s.port, OAUTH_CALLBACK_PORTS[0]);
  // Checked before stop(), so that the wait below proves a change and not a port that was free all
  // along.
  EXPECT_FALSE(bindable(s.port));
  s.server->stop();
  wait_until_bindable(s.port);
}

TEST(OAuthListener, SkipsTakenPortsOnEitherLoopbackAndFallsBackToASystemPort) {
  {
    // With the first port of the list taken, the next is used. The braces release the Holder
    // before the IPv6 half takes the same port.
    Holder v4(17849);
    auto l = run(bind_oauth_listener());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->port, 17850);
  }
  {
    Holder v6(17849, true);  // a program on ::1 would get the browser's request
    auto l = run(bind_oauth_listener());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->port, 17850);
    // The listener holds the [::1] side of its port too, so no other program can take it during
    // the sign-in.
    EXPECT_TRUE(l->v6);
  }
  // Held through pointers because a Holder cannot be moved: its io_context and the acceptor tied
  // to it must stay where they are.
  std::vector<std::unique_ptr<Holder>> all;
  for (auto p : OAUTH_CALLBACK_PORTS) all.push_back(std::make_unique<Holder>(p));
  auto l = run(bind_oauth_listener());
  ASSERT_TRUE(l);
  // With the whole list taken, the port must come from outside it, and it must be the real number
  // and not the 0 that asks the system to choose.
  EXPECT_EQ(std::count(OAUTH_CALLBACK_PORTS.begin(), OAUTH_CALLBACK_PORTS.end(), l->port), 0);
  EXPECT_NE(l->port, 0);
}

// The system's ports for this namespace narrowed to `first`..`last` while it lives.
class NarrowPortRange {
 public:
  NarrowPortRange(std::uint16_t first, std::uint16_t last) {
    // Run by hand as root, the machine's own range would narrow for every program on it.
    if (const char* own = std::getenv("CORVANE_PRIVATE_NET"); !own || std::string_view(own) != "1") return;
    // The old range is read before the new one is written, so that the destructor can put it back.
    std::ifstream(kFile) >> was_first_ >> was_last_;
    ok_ = static_cast<bool>(std::ofstream(kFile) << first << ' ' << last);
  }
  ~NarrowPortRange() {
    // Writes only if the constructor changed the range; otherwise the saved values are still 0 and
    // 0.
    if (ok_) std::ofstream(kFile) << was_first_ << ' ' << was_last_;
  }
  bool ok() const { return ok_; }

 private:
  static constexpr const char* kFile = "/proc/sys/net/ipv4/ip_local_port_range";
  unsigned was_first_ = 0, was_last_ = 0;
  bool ok_ = false;
};

// Browsers ask "localhost" on [::1] first: a system-chosen port whose [::1]
// side another program holds would give that program the token.
TEST(OAuthListener, ASystemPortHoldsBothLoopbacksWhenAnotherProgramHoldsTheV6Side) {
  std::vector<std::unique_ptr<Holder>> held;
  for (auto p : OAUTH_CALLBACK_PORTS) held.push_back(std::make_unique<Holder>(p, true));
  // Leaves the system two ports to choose from. 46001 then loses its [::1] side below, so 46002 is
  // the only one with both loopbacks free.
  NarrowPortRange range(46001, 46002);
  if (!range.ok()) GTEST_SKIP() << "the system's port range cannot be narrowed here (needs a private namespace)";
  held.push_back(std::make_unique<Holder>(46001, true));
  // The system may pick 46002 first by luck, so one round proves little. Each round's listener is
  // dropped at its end, which frees the port for the next.
  for (int round = 0; round < 8; ++round) {
    auto l = run(bind_oauth_listener());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->port, 46002);
    EXPECT_TRUE(l->v6) << "[::1]:" << l->port << " left to another program";
  }
  // Every system port's [::1] side held: no sign-in rather than a port half another's,
  // and the ports tried meanwhile are given back.
  held.push_back(std::make_unique<Holder>(46002, true));
  // Counts this process's open descriptors. The one used to read the directory is in both counts,
  // so it cancels out.
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  // Taken after the last Holder is made, so any difference comes from the failed bind.
  const auto before = open_files();
  EXPECT_FALSE(run(bind_oauth_listener()));
  EXPECT_EQ(open_files(), before);
  for (std::uint16_t p : {46001, 46002}) EXPECT_TRUE(bindable(p)) << "127.0.0.1:" << p << " still held";
}

}  // namespace
}  // namespace corvane::twitch::testing
