// The IRC transport over TLS against the fake chat service: the certificate
// and host-name checks, line cutting, one line at a time.
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/twitch_irc.hpp"
#include "fw/runtime.hpp"
#include "net/irc_connection.hpp"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;

// Starts the coroutine on the runtime's executor and blocks the calling test thread until it ends.
// With use_future, an exception thrown inside the coroutine comes back out of get().
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

// SSL_CERT_FILE is process-wide, so each call replaces the certificate file chosen by the call
// before it. It has to be set before connect starts the handshake. A bad address returns its parse
// error and no connection is tried.
std::expected<std::shared_ptr<IrcConnection>, std::string> open(const std::string& url, const std::string& ca) {
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  auto address = parse_irc_address(url);
  if (!address) return std::unexpected(address.error());
  return run(IrcConnection::connect(fw::Runtime::global().executor(), *address, 3s));
}

TEST(IrcTransport, ChecksTheCertificateAndTheHostName) {
  fakes::TwitchIrc irc;
  fakes::TwitchIrc stranger;
  fakes::TwitchIrc elsewhere("127.0.0.2");  // a certificate for 127.0.0.1 served at another address
  EXPECT_TRUE(open(irc.url(), irc.ca_file()));
  // The server is the same as above; only the certificate file differs, so the failure comes from
  // the trust check.
  auto untrusted = open(irc.url(), stranger.ca_file());
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("certificate verify failed"), std::string::npos) << untrusted.error();
  // Here the certificate file does belong to the server, which leaves the address mismatch as the
  // cause.
  auto wrong_host = open(elsewhere.url(), elsewhere.ca_file());
  ASSERT_FALSE(wrong_host);
  EXPECT_NE(wrong_host.error().find("certificate verify failed"), std::string::npos) << wrong_host.error();
  auto by_name = open("ircs://localhost:" + std::to_string(irc.port()), irc.ca_file());
  EXPECT_TRUE(by_name) << by_name.error();
}

TEST(IrcTransport, AHeldHandshakeTimesOutAndARefusalFailsAtOnce) {
  fakes::TwitchIrc irc;
  irc.hold_accept(true);
  ::setenv("SSL_CERT_FILE", irc.ca_file().c_str(), 1);
  // Calls connect directly because open() fixes the limit at 3 s.
  auto held = run(IrcConnection::connect(fw::Runtime::global().executor(), *parse_irc_address(irc.url()), 300ms));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "timed out in the TLS handshake");
  auto refused = open("ircs://127.0.0.1:1", irc.ca_file());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
}

TEST(IrcTransport, LinesAreCutAtLineFeedAndOverlongOnesDropped) {
  fakes::TwitchIrc irc;
  auto conn = open(irc.url(), irc.ca_file());
  ASSERT_TRUE(conn);
  // The client side can be connected before the fake has counted the connection, and send_raw
  // needs it there.
  ASSERT_TRUE(irc.wait_until([&] { return irc.connection_count() == 1; }));
  irc.send_raw("one\r\ntwo\n" + std::string(kMaxIrcLine + 10, 'x') + "\nthree\r\n");
  // The line ending stays on the returned line, whether it is CR LF or a bare LF.
  EXPECT_EQ(*run((*conn)->read_line()), "one\r\n");
  EXPECT_EQ(*run((*conn)->read_line()), "two\n");
  EXPECT_EQ(*run((*conn)->read_line()), "three\r\n");
  irc.finish();
  auto end = run((*conn)->read_line());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);  // the end of the stream
}

// The shared pointer is taken by value, so the coroutine frame keeps the connection alive through
// its 50 writes.
boost::asio::awaitable<void> write_many(std::shared_ptr<IrcConnection> conn, char letter) {
  for (int i = 0; i < 50; ++i) {
    auto write = conn->write_line(std::string(3000, letter) + "\r\n", 3s);
    auto written = co_await std::move(write);
    EXPECT_TRUE(written);
  }
}

TEST(IrcTransport, LinesFromSeveralTasksNeverInterleave) {
  fakes::TwitchIrc irc;
  auto conn = open(irc.url(), irc.ca_file());
  ASSERT_TRUE(conn);
  auto a = boost::asio::co_spawn(fw::Runtime::global().executor(), write_many(*conn, 'a'), boost::asio::use_future);
  auto b = boost::asio::co_spawn(fw::Runtime::global().executor(), write_many(*conn, 'b'), boost::asio::use_future);
  a.get();
  b.get();
  // Two tasks with 50 lines each give 100.
  ASSERT_TRUE(irc.wait_until([&] { return irc.texts(0).size() == 100; }));
  for (const auto& line : irc.texts(0)) {
    ASSERT_EQ(line.size(), 3002u);
    // In a whole line the first character that differs from the first letter is the CR at index
    // 3000; a piece of the other task's line would give a smaller index.
    EXPECT_EQ(line.find_first_not_of(line[0]), 3000u);
  }
}

}  // namespace
}  // namespace corvane::net
