// The shared HTTP client against a local server of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>
#include <thread>
#include <filesystem>
#include <unistd.h>
#include <sys/resource.h>
#include <csignal>

#include "fw/runtime.hpp"
#include "net/http.hpp"
#include "support/eventually.hpp"

namespace corvane::http {
namespace {

// Drives the client's blocking, asynchronous and download calls against an httplib server that the
// fixture runs on its own thread, on a free loopback port. The path of a URL picks the server's
// behaviour: an echo of the request as JSON, a held answer, an endless stream, a huge announced
// length or a transfer that breaks off. Atomics shared between the handlers and the test body
// release held handlers and count calls and bytes. Refusing and ending requests affects the client
// as a whole, so a test that does so must reopen it afterwards. The encoding test at the end needs
// no server.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the wait, so a test can tell that its request has reached the handler and
      // is being held there.
      ++silent_calls_;
      while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.set_content("late", "text/plain");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      nlohmann::json seen = {{"method", req.method},
                             {"path", req.path},
                             {"body", req.body},
                             {"type", req.get_header_value("Content-Type")},
                             {"token", req.get_header_value("X-Token")}};
      // Only the path decides the status; a 404 carries the same JSON body as a 200.
      res.status = req.path == "/missing" ? 404 : 200;
      res.set_header("X-Reply", "yes");
      res.set_content(seen.dump(), "application/json");
    };
    // Endless, without a length: stops only when the client leaves.
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        const std::string block(64 * 1024, 'x');
        // httplib calls the provider again for as long as it returns true. A failed write means
        // the client has gone, and released_ ends the stream at teardown; without either the
        // handler would keep its worker busy.
        if (released_ || !sink.write(block.data(), block.size())) return false;
        sent_ += block.size();
        return true;
      });
    });
    server_.Get("/announced-large", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1 GiB in Content-Length, so the size is known to the client before the body
      // arrives.
      res.set_content_provider(std::size_t(1) << 30, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 const std::string block(64 * 1024, 'x');
                                 return sink.write(block.data(), block.size());
                               });
    });
    server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      // Promises 1000 bytes, writes 10 and returns false, which makes httplib drop the connection
      // with the body incomplete.
      res.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;
      });
    });
    // httplib tries handlers in the order they were registered, so this catch-all has to come
    // after the special GET routes or it would answer for them.
    server_.Get(".*", echo);
    server_.Post(".*", echo);
    server_.Put(".*", echo);
    server_.Patch(".*", echo);
    server_.Delete(".*", echo);
    // Bound on the test's thread, so port_ is set before the server thread starts and before url()
    // is used.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // Must come before the join: a /silent handler loops until this is set, and the listening call
    // returns only after its workers have finished.
    released_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> released_{false};
  // Atomic because handlers add to it on server threads while the test reads it.
  std::atomic<int> silent_calls_{0};
  std::atomic<std::size_t> sent_{0};
};

TEST_F(HttpTest, MethodsBodiesAndHeadersArrive) {
  for (auto [method, name] : {std::pair{Method::Get, "GET"}, {Method::Post, "POST"}, {Method::Put, "PUT"},
                              {Method::Patch, "PATCH"}, {Method::Delete, "DELETE"}}) {
    Request request{.method = method, .url = url("/echo")};
    // json() has to supply both the body and its content type; the checks below expect the compact
    // text and application/json.
    if (method != Method::Get) request.json({{"on", true}});
    request.header("X-Token", "t1");
    auto response = send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    // Asked for in lower case although the server sends X-Reply: header names match without regard
    // to case.
    EXPECT_EQ(response->header("x-reply"), "yes");
    auto seen = response->json();
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ((*seen)["method"], name);
    EXPECT_EQ((*seen)["token"], "t1");
    if (method != Method::Get) {
      EXPECT_EQ((*seen)["body"], R"({"on":true})");
      EXPECT_EQ((*seen)["type"], "application/json");
    }
  }
}

TEST_F(HttpTest, AnyStatusIsAReply) {
  auto response = send({.url = url("/missing")});
  ASSERT_TRUE(response) << response.error();
  // An HTTP error status is still a value in the result; only ok() tells it from success. The
  // error side is kept for requests that got no usable answer.
  EXPECT_FALSE(response->ok());
  EXPECT_EQ(response->status_line(), "404 Not Found");
}

TEST_F(HttpTest, SilentServerIsBoundedByTheTimeOut) {
  auto started = std::chrono::steady_clock::now();
  auto response = send({.url = url("/silent"), .timeout = std::chrono::milliseconds(300)});
  // Ten times the 300 ms time-out, which leaves room for a slow machine while still catching a
  // client that waits for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_FALSE(response);
}

// The exit refuses every later request from its first step, and then ends
// those under way at once (a silent server would hold them for their whole
// time-out), naming each: the refusal left them to that step.
TEST_F(HttpTest, TheExitEndsTheRequestsUnderWayAndRefusesLaterOnes) {
  std::vector<std::future<Result>> under_way;
  for (int i = 0; i < 3; ++i)
    under_way.push_back(std::async(std::launch::async, [this] {
      return send({.url = url("/silent"), .timeout = std::chrono::minutes(10)});
    }));
  // All three must be inside the handler before the refusal. One that had not started yet would be
  // refused instead of ended, and the list of hosts below would be shorter.
  ASSERT_TRUE(corvane::testing::eventually([&] { return silent_calls_ == 3; }));
  refuse_requests();
  const auto early = send({.url = url("/missing")});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), kEnded);
  // One entry for each request ended, holding the host alone without port or path; equal hosts are
  // not merged.
  EXPECT_EQ(end_requests(), std::vector<std::string>(3, "127.0.0.1"));
  for (auto& f : under_way) {
    // A minute is far below the ten-minute time-out of these requests, so being ready here means
    // they were ended and did not run out.
    ASSERT_EQ(f.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const auto ended = f.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), kEnded);
  }
  const auto refused = send({.url = url("/missing")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kEnded);
  // Still three, so none of the ended requests was sent again.
  EXPECT_EQ(silent_calls_, 3);
  // The refusal lasts until this call; without it the later tests in this process could not send
  // anything.
  reopen_requests();
  EXPECT_TRUE(send({.url = url("/missing")}));
  released_ = true;
}

TEST_F(HttpTest, ErrorTextsNeverCarryTheAddress) {
  const std::string secret = "/api/secret-key-42/lights?token=abc";
  // Four ways to fail, each with the key in its URL: a time-out, a port where nothing listens, an
  // IPv6 bracket that is never closed, and a scheme other than HTTP.
  for (const auto& target : {url("/silent?key=secret-key-42"), "http://127.0.0.1:1" + secret,
                             "http://[::1" + secret, "ftp://127.0.0.1" + secret}) {
    auto response = send({.url = target, .timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(response) << target;
    EXPECT_EQ(response.error().find("secret-key-42"), std::string::npos) << response.error();
    EXPECT_FALSE(response.error().empty());
  }
}

TEST_F(HttpTest, AnAnswerOverItsCapIsAbortedNotHeld) {
  struct Case {
    std::string path;
    // Both the limit given to the request and the number its error text must name.
    std::uint64_t cap;
  };
  const Case cases[] = {{"/endless", kDefaultAnswerCap}, {"/endless", 100'000}, {"/announced-large", kDefaultAnswerCap}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Reset so that bytes streamed in an earlier case do not count against this one.
    sent_ = 0;
    auto response = send({.url = url(c.path), .timeout = std::chrono::seconds(30), .max_answer_bytes = c.cap});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "answer from 127.0.0.1 is larger than " + std::to_string(c.cap) + " bytes");
    // Cut off near the cap, not read on until the time-out (which would be
    // gigabytes). What the server wrote also counts what the kernel's loopback
    // buffers took (tcp_rmem may let a reader's grow to 32 MiB here), so the
    // margin covers them.
    EXPECT_LT(sent_.load(), c.cap + (64u << 20));
  }
  // An answer below its cap passes unharmed.
  auto small = send({.url = url("/echo"), .max_answer_bytes = 1000});
  ASSERT_TRUE(small) << small.error();
}

TEST_F(HttpTest, ADownloadStopsAtItsCapOrAtTheSizeItExpects) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("http-cap-" + std::to_string(::getpid()));
  struct Case {
    std::uint64_t max_bytes;
    std::optional<std::uint64_t> expected;
    // The limit that should win: max_bytes, 1048576, when no size is expected, but 70000 once the
    // expected size is the smaller of the two.
    std::uint64_t cap;
  };
  for (const auto& c : {Case{1 << 20, std::nullopt, 1 << 20}, Case{1 << 20, 70'000, 70'000}}) {
    Download d{.url = url("/endless"), .path = path, .max_bytes = c.max_bytes};
    // Captures the loop's case by reference, which holds because the download finishes within this
    // pass of the loop.
    d.expected_size = [&](const Downloaded&) { return c.expected; };
    auto got = download_to_file(d);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "answer from 127.0.0.1 is larger than " + std::to_string(c.cap) + " bytes");
    // A failed download leaves its partial file behind, which is why the test removes it at the
    // end.
    EXPECT_LE(std::filesystem::file_size(path), c.cap);
  }
  std::filesystem::remove(path);
}

// A disk that takes no more (full, or a size limit) fails the download with
// the system's reason, whether a write during the transfer or the last flush
// before the close is refused: "could not write" alone does not say why.
TEST_F(HttpTest, ADownloadTheDiskRefusesSaysWhy) {
  const auto path = std::filesystem::temp_directory_path() / ("http-refused-" + std::to_string(::getpid()));
  struct Case {
    std::string route;
    rlim_t limit;  // below the answer, and below the C library's buffer for the echo
  };
  // The endless stream passes 65536 bytes during the transfer. The echo is longer than 16 bytes
  // but fits in the C library's buffer, so nothing is refused until the flush.
  for (const auto& c : {Case{"/endless", 1 << 16}, Case{"/echo", 16}}) {
    SCOPED_TRACE(c.route);
    // Lowers the file size limit of the whole process for one scope. SIGXFSZ is ignored meanwhile
    // because its default action would end the process; ignored, the write fails with EFBIG
    // instead.
    struct Limit {
      rlimit before{};
      explicit Limit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &before);
        // Only the soft limit changes. Lowering the hard one could not be undone without
        // privileges.
        rlimit now = before;
        now.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &now);
      }
      // The limit goes back before the signal's default action does, so no write can meet both the
      // low limit and a deadly signal.
      ~Limit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_DFL);
      }
    };
    // Declared outside the block so the result is checked after the limit is lifted, when the
    // test's own output can be written again.
    std::expected<Downloaded, std::string> got;
    {
      Limit limit(c.limit);
      got = download_to_file({.url = url(c.route), .path = path, .max_bytes = 1 << 20});
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "could not write " + path.string() + ": File too large");
  }
  std::filesystem::remove(path);
}

TEST_F(HttpTest, FailedTransfersAreToldInWords) {
  // A label over 63 characters fails in the resolver itself, without asking a name server.
  const std::string unknown = std::string(70, 'a') + ".test";
  struct Case {
    std::string url;
    std::string error;
  };
  // The exact texts prove that only the host is named: each of the first three URLs has key-1 in
  // its path or query, and no error repeats it.
  const Case cases[] = {
      {"http://" + unknown + "/key-1", "could not reach " + unknown + ": no network connection or the name could not be found"},
      {"http://127.0.0.1:1/key-1", "could not reach 127.0.0.1: nothing answered there, or the network is down"},
      {url("/silent?key-1"), "127.0.0.1 did not answer in time"},
      {url("/broken"), "the connection to 127.0.0.1 broke off"},
  };
  for (const auto& c : cases) {
    auto response = send({.url = c.url, .timeout = std::chrono::milliseconds(500)});
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error(), c.error);
  }
}

TEST_F(HttpTest, AsyncRunsOnTheBlockingPool) {
  // The returned task does nothing until it is spawned on the runtime; the test's thread then
  // blocks on the future.
  auto task = send_async({.method = Method::Put, .url = url("/echo"), .body = "x"});
  auto response =
      boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ((*response->json())["body"], "x");
}

// Query values keep RFC 3986's unreserved bytes; a path segment also encodes
// '.', so a value can never be "." or ".."; a form value writes a space as '+'.
TEST(Encoding, EachFormKeepsItsOwnBytes) {
  // The same byte fares differently by encoder: '~' stays in a query value but becomes %7E in a
  // form, while '*' does the reverse. Encoding works byte by byte, so é, two bytes in UTF-8,
  // becomes %C3%A9.
  struct Case {
    std::string (*encode)(std::string_view);
    const char* in;
    const char* out;
  } cases[] = {
      {percent_encode, "a b/c?d=é~._-*", "a%20b%2Fc%3Fd%3D%C3%A9~._-%2A"},
      {percent_encode_segment, "..", "%2E%2E"},
      {percent_encode_segment, "user.name_~", "user%2Ename_~"},
      {form_encode, "x y&z=*~.", "x+y%26z%3D*%7E."},
      {form_encode, "", ""},
      {percent_encode, "+%\x01\x7f\xff\xF0\x9F\x98\x80", "%2B%25%01%7F%FF%F0%9F%98%80"},
      {percent_encode_segment, " +/%", "%20%2B%2F%25"},
      {form_encode, "a+b% \xC3\xA9", "a%2Bb%25+%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::http
