// The local server against hostile local clients: oversized heads and
// bodies, heads that never end, idle connections, more connections than it
// keeps, and a flood of all of them while a page asks for its state.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http_client.hpp"
#include "net/local_server.hpp"
#include "net/loopback_listener.hpp"
#include "support/held_port.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// A LocalServer with a plain route, a state route and a route that waits
// for the test, serving on a thread of its own.
class Served {
 public:
  explicit Served(net::LocalServerOptions options, std::function<void()> slow = [] {}) {
    options.routes = {
        {"/x", "text/plain", [](const net::LocalRequest&) { return std::string("x"); }},
        {"/state", "application/json", [](const net::LocalRequest&) { return std::string(R"({"tasks":[1,2,3]})"); }},
        {"/slow", "text/plain", [slow](const net::LocalRequest&) {
           slow();
           return std::string("slow");
         }},
    };
    server_ = std::make_unique<net::LocalServer>(std::move(options));
    auto bound = server_->bind();
    if (bound) port = *bound;
    loop_ = std::thread([this] { server_->serve(); });
  }
  ~Served() {
    server_->stop();
    loop_.join();
  }
  // Until the server itself counts `n` idle connections (false after 10 s).
  bool idle_count_reaches(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->idle_connections() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::uint16_t port = 0;

 private:
  std::unique_ptr<net::LocalServer> server_;
  std::thread loop_;
};

std::string head_start(std::uint16_t port, const std::string& target = "/x") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

TEST(LocalServerLimits, HeadsAndBodiesPastTheirCapsGetOneAnswerAndTheConnectionEnds) {
  Served s({.max_head = 4096, .max_body = 1024});
  ASSERT_NE(s.port, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  struct Row {
    const char* what;
    std::string request;
    int status;
    bool closed;  // the server ends the connection after its answer
  };
  const Row rows[] = {
      {"head under the cap", head_start(s.port) + "X-Pad: " + std::string(3800, 'a') + "\r\n\r\n", 200, false},
      {"head over the cap", head_start(s.port) + "X-Pad: " + std::string(5000, 'a') + "\r\n\r\n", 431, true},
      {"many small fields over the cap", head_start(s.port) + [] {
         std::string fields;
         for (int i = 0; i < 400; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
         return fields;
       }() + "\r\n", 431, true},
      {"body under the cap", "POST /x HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'), 200, false},
      // Refused on the announcement alone: the body is never sent.
      {"announced body over the cap", "POST /x HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", 413, true},
      {"chunked body over the cap", "POST /x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n800\r\n" +
                                        std::string(0x800, 'c') + "\r\n0\r\n\r\n", 413, true},
      {"head that does not parse", "GET /x HTTP/1.1\r\nNo colon here\r\n\r\n", 400, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Connection c(s.port);
    ASSERT_TRUE(c.send(row.request));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
    if (row.closed) {
      EXPECT_EQ(r->headers["connection"], "close");
      EXPECT_TRUE(c.closed_by_server(10s));
    } else {
      // The connection goes on serving.
      ASSERT_TRUE(c.send(request_text("GET", "/x", s.port)));
      auto again = c.read_response();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, "x");
    }
  }
}

// Once the exit has begun, a request reaches no route, on a connection open before too.
TEST(LocalServerExit, ARequestAfterTheExitBeganReachesNoRoute) {
  std::atomic<int> slow_calls{0};
  Served s({}, [&] { ++slow_calls; });
  ASSERT_NE(s.port, 0);
  Connection open_before(s.port);
  ASSERT_TRUE(open_before.send(request_text("GET", "/slow", s.port, {}, true)));
  ASSERT_TRUE(open_before.read_response());
  net::refuse_local_requests();
  Connection opened_after(s.port);
  for (Connection* c : {&open_before, &opened_after}) {
    ASSERT_TRUE(c->send(request_text("GET", "/slow", s.port, {}, true)));
    auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "the app is exiting");
  }
  net::take_local_requests_again();
  EXPECT_EQ(slow_calls, 1);
}

TEST(LocalServerLimits, HeadsThatNeverEndAndIdleConnectionsAreClosedAtTheirDeadline) {
  Served s({.keep_alive = 200ms, .head_timeout = 300ms});
  ASSERT_NE(s.port, 0);
  Connection silent(s.port);
  Connection half(s.port);
  ASSERT_TRUE(half.send(head_start(s.port) + "X-"));
  Connection idle(s.port);
  ASSERT_TRUE(idle.send(request_text("GET", "/x", s.port, {}, true)));
  ASSERT_TRUE(idle.read_response());
  EXPECT_TRUE(silent.closed_by_server(10s));
  EXPECT_TRUE(half.closed_by_server(10s));
  EXPECT_TRUE(idle.closed_by_server(10s));

  // A head trickled a byte at a time is cut at the head deadline, though each byte comes well within it.
  Connection trickle(s.port);
  const std::string head = head_start(s.port) + "X-Pad: " + std::string(400, 'a') + "\r\n\r\n";
  std::size_t sent = 0;
  for (; sent < head.size(); ++sent) {
    if (!trickle.send(head.substr(sent, 1)) || trickle.closed_by_server(20ms)) break;
  }
  EXPECT_LT(sent, head.size());
  EXPECT_TRUE(trickle.closed_by_server(10s));
  EXPECT_FALSE(trickle.read_response(10ms));
}

TEST(LocalServerLimits, PastTheConnectionCapTheOldestIdleOneIsClosedFirst) {
  std::latch entered(1), release(1);
  Served s({.max_connections = 3}, [&] {
    entered.count_down();
    release.wait();
  });
  // Released on every way out, before the server's stop, which waits for the slow route.
  bool released = false;
  auto release_once = [&] {
    if (!std::exchange(released, true)) release.count_down();
  };
  struct AtExit {
    std::function<void()> fn;
    ~AtExit() { fn(); }
  } at_exit{release_once};
  ASSERT_NE(s.port, 0);
  // The oldest connection of all is busy in a slow route.
  Connection busy(s.port);
  ASSERT_TRUE(busy.send(request_text("GET", "/slow", s.port)));
  entered.wait();
  // The server files a connection as idle once its answer's write has
  // completed, which can be after the client has read it: each one is waited
  // for, so that the order is the one the test made.
  std::size_t idle = 0;
  auto idle_after_a_request = [&] {
    auto c = std::make_unique<Connection>(s.port);
    EXPECT_TRUE(c->send(request_text("GET", "/x", s.port, {}, true)));
    EXPECT_TRUE(c->read_response());
    EXPECT_TRUE(s.idle_count_reaches(++idle));
    return c;
  };
  auto older = idle_after_a_request();
  auto younger = idle_after_a_request();

  // A fourth connection: the older idle one makes room, not the busy one nor the younger.
  auto newest = std::make_unique<Connection>(s.port);
  ASSERT_TRUE(newest->send(request_text("GET", "/x", s.port, {}, true)));
  ASSERT_TRUE(newest->read_response());
  EXPECT_TRUE(older->closed_by_server(10s));
  for (auto* c : {younger.get(), newest.get()}) {
    ASSERT_TRUE(c->send(request_text("GET", "/x", s.port, {}, true)));
    auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "x");
  }
  release_once();
  auto slow = busy.read_response();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, "slow");
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(LocalServerFlood, AWellFormedRequestIsAnsweredWhileThousandsOfHostileConnectionsAreOpen) {
  // Each hostile connection is a descriptor here and one in the server.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  constexpr int kHostile = 2000;
  ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(2 * kHostile + 200)) << "the descriptor limit is too low for the flood";

  Served s({});  // the deadlines and caps the application runs with
  ASSERT_NE(s.port, 0);
  const auto before = resident_bytes();
  // Heads that stop halfway, idle keep-alive connections after an answer, and connections that say nothing.
  std::vector<std::unique_ptr<Connection>> hostile;
  for (int i = 0; i < kHostile; ++i) {
    auto c = std::make_unique<Connection>(s.port);
    ASSERT_TRUE(c->ok()) << "connection " << i;
    if (i % 3 == 0) c->send(head_start(s.port, "/state") + "X-Half: ");
    if (i % 3 == 1) c->send(request_text("GET", "/state", s.port, {}, true));
    hostile.push_back(std::move(c));
  }
  // A hang check sized for a loaded machine, well under the 5 s deadlines that would otherwise free the server.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Connection page(s.port);
    ASSERT_TRUE(page.send(request_text("GET", "/state", s.port)));
    auto r = page.read_response(3s);
    ASSERT_TRUE(r) << "no answer within 3 s";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"tasks":[1,2,3]})");
  }
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine holds freed memory
  EXPECT_LT(resident_bytes(), before + 50 * 1024 * 1024);
#else
  (void)before;
#endif
}

// The exit's stop of a server thread: whether it comes while the server
// binds or while it serves, the thread has ended when it returns.
// Pages named "localhost" are asked for on [::1] first: that side is ours too.
TEST(LocalServerLoopback, HoldsAndServesTheIpv6SideOfItsPort) {
  if (HeldPort probe(HeldPort::Side::v6); probe.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  Served s({});
  ASSERT_NE(s.port, 0);
  HeldPort squatter(HeldPort::Side::v6, s.port);
  EXPECT_EQ(squatter.port(), 0) << "another program could take [::1]:" << s.port;
  Connection c(s.port, true);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send(request_text("GET", "/x", s.port, {{"Host", "localhost:" + std::to_string(s.port)}})));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "x");
}

// A port is given back the moment its listener is refused or closed, while a
// thread of the loop polls the sockets: the streamer's next sign-in, or another
// program, may want it at once. A socket closed while that thread polls it
// would otherwise stay open until the thread next wakes, seconds or never.
TEST(LoopbackListener, ARefusedOrClosedListenerGivesItsPortBackAtOnce) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  if (HeldPort probe(HeldPort::Side::v6); probe.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread polling([&] { io.run(); });
  struct Join {
    decltype(work)& w;
    std::thread& t;
    ~Join() {
      w.reset();
      t.join();
    }
  } join{work, polling};

  // Whether a listener could take the side now: connections of earlier tests
  // in TIME_WAIT on the port do not count, as for the listener's own bind.
  asio::io_context unpolled;
  const auto listener_could_bind = [&](const asio::ip::address& side, std::uint16_t port) {
    tcp::acceptor a(unpolled);
    boost::system::error_code ec;
    a.open(side.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec && side.is_v6()) a.set_option(asio::ip::v6_only(true), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind({side, port}, ec);
    return !ec;
  };
  const asio::ip::address v4 = asio::ip::address_v4::loopback(), v6 = asio::ip::address_v6::loopback();

  // A port whose [::1] side another program holds and whose 127.0.0.1 side is free.
  std::uint16_t port = 0;
  std::unique_ptr<HeldPort> squatter;
  {
    HeldPort free_v4(HeldPort::Side::v4);
    ASSERT_NE(free_v4.port(), 0);
    squatter = std::make_unique<HeldPort>(HeldPort::Side::v6, free_v4.port());
    ASSERT_NE(squatter->port(), 0);
    port = free_v4.port();
  }
  // The race between the close and the poll is narrow: many rounds make it show.
  for (int round = 0; round < 5000; ++round) {
    auto refused = net::bind_loopback(io.get_executor(), port);
    ASSERT_FALSE(refused);
    ASSERT_EQ(refused.error().address, "[::1]:" + std::to_string(port));
    ASSERT_TRUE(listener_could_bind(v4, port)) << "refused 127.0.0.1:" << port << " still held, round " << round;

    std::uint16_t got = 0;
    {
      auto kept = net::bind_loopback(io.get_executor(), 0);
      ASSERT_TRUE(kept);
      got = kept->port;
    }
    ASSERT_TRUE(listener_could_bind(v4, got)) << "closed 127.0.0.1:" << got << " still held, round " << round;
    ASSERT_TRUE(listener_could_bind(v6, got)) << "closed [::1]:" << got << " still held, round " << round;
  }
}

// Our listeners ask to reuse a port whose connections wait out TIME_WAIT; a
// port another program listens on stays refused even when that program asks
// the same (as Asio's own acceptor does), on either side and on a wildcard,
// or asks to share the port (SO_REUSEPORT, which would take a share of our
// connections, a sign-in's callback among them, were ours to ask it too).
TEST(LoopbackListener, APortAnotherProgramListensOnIsRefusedThoughBothAskToReuseIt) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  using share_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
  if (HeldPort probe(HeldPort::Side::v6); probe.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  struct Case {
    const char* holder;
    asio::ip::address address;
    bool v6_only;
    const char* refused;  // the side our bind names
    bool shares = false;  // the holder asks to share the port
  } cases[] = {
      {"127.0.0.1", asio::ip::address_v4::loopback(), false, "127.0.0.1"},
      {"[::1]", asio::ip::address_v6::loopback(), true, "[::1]"},
      {"0.0.0.0", asio::ip::address_v4::any(), false, "127.0.0.1"},
      {"[::] for both families", asio::ip::address_v6::any(), false, "127.0.0.1"},
      {"[::] alone", asio::ip::address_v6::any(), true, "[::1]"},
      {"127.0.0.1 asking to share it", asio::ip::address_v4::loopback(), false, "127.0.0.1", true},
      {"[::1] asking to share it", asio::ip::address_v6::loopback(), true, "[::1]", true},
  };
  asio::io_context io, foreign_io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    std::uint16_t port = 0;
    {
      HeldPort free_now(HeldPort::Side::v4);
      port = free_now.port();
    }
    ASSERT_NE(port, 0);
    tcp::acceptor foreign(foreign_io);
    foreign.open(c.address.is_v6() ? tcp::v6() : tcp::v4());
    if (c.address.is_v6()) foreign.set_option(asio::ip::v6_only(c.v6_only));
    foreign.set_option(tcp::acceptor::reuse_address(true));
    if (c.shares) foreign.set_option(share_port(true));
    foreign.bind({c.address, port});
    foreign.listen();

    auto ours = net::bind_loopback(io.get_executor(), port);
    ASSERT_FALSE(ours) << "bound " << port << " beside another program's listener";
    EXPECT_EQ(ours.error().address, std::string(c.refused) + ":" + std::to_string(port));
    EXPECT_EQ(ours.error().error, asio::error::address_in_use);
  }
}

// A [::1] side that cannot be opened for want of a descriptor is not a machine
// without IPv6: 127.0.0.1 alone would leave [::1] to another program.
TEST(LoopbackListener, NoDescriptorLeftForTheIpv6SideFailsTheWholeBind) {
  if (HeldPort probe(HeldPort::Side::v6); probe.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor(io, boost::asio::ip::tcp::v4());  // the loop's own descriptors made first
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor up to the limit taken, then one given back: the 127.0.0.1 side gets it.
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  ASSERT_FALSE(taken.empty());
  ::close(taken.back());
  taken.pop_back();
  auto bound = net::bind_loopback(io.get_executor(), 0);
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_FALSE(bound) << "listening on 127.0.0.1:" << bound->port << (bound->v6 ? " and [::1]" : " alone");
  EXPECT_TRUE(bound.error().address.starts_with("[::1]:")) << bound.error().address;
  EXPECT_EQ(bound.error().error, std::errc::too_many_files_open);
}

TEST(ServerThreadStop, EndsTheThreadBeforeItReturns) {
  for (bool wait_for_bind : {false, true}) {
    SCOPED_TRACE(wait_for_bind ? "while serving" : "while starting");
    auto thread = std::make_unique<net::ServerThread>();
    std::latch bound(1);
    std::atomic<int> ended{0};
    net::ServerThreadSetup setup;
    setup.options = [] { return net::LocalServerOptions{.port = 0}; };
    setup.on_started = [&](std::uint16_t) { bound.count_down(); };
    setup.on_ended = [&] { ++ended; };
    ASSERT_TRUE(thread->start(std::move(setup)));
    if (wait_for_bind) bound.wait();
    thread->stop_and_wait();
    EXPECT_FALSE(thread->started());
    EXPECT_EQ(thread->running_port(), 0);
    EXPECT_EQ(ended.load(), 1);
    thread.reset();  // nothing of the thread may still use it
  }
}

}  // namespace
}  // namespace corvane::testing
