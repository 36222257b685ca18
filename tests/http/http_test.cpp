// The shared HTTP client against a local server of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "fw/runtime.hpp"
#include "net/http.hpp"

namespace corvane::http {
namespace {

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.set_content("late", "text/plain");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      nlohmann::json seen = {{"method", req.method},
                             {"path", req.path},
                             {"body", req.body},
                             {"type", req.get_header_value("Content-Type")},
                             {"token", req.get_header_value("X-Token")}};
      res.status = req.path == "/missing" ? 404 : 200;
      res.set_header("X-Reply", "yes");
      res.set_content(seen.dump(), "application/json");
    };
    server_.Get(".*", echo);
    server_.Post(".*", echo);
    server_.Put(".*", echo);
    server_.Patch(".*", echo);
    server_.Delete(".*", echo);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    released_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> released_{false};
};

TEST_F(HttpTest, MethodsBodiesAndHeadersArrive) {
  for (auto [method, name] : {std::pair{Method::Get, "GET"}, {Method::Post, "POST"}, {Method::Put, "PUT"},
                              {Method::Patch, "PATCH"}, {Method::Delete, "DELETE"}}) {
    Request request{.method = method, .url = url("/echo")};
    if (method != Method::Get) request.json({{"on", true}});
    request.header("X-Token", "t1");
    auto response = send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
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
  EXPECT_FALSE(response->ok());
  EXPECT_EQ(response->status_line(), "404 Not Found");
}

TEST_F(HttpTest, SilentServerIsBoundedByTheTimeOut) {
  auto started = std::chrono::steady_clock::now();
  auto response = send({.url = url("/silent"), .timeout = std::chrono::milliseconds(300)});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_FALSE(response);
}

TEST_F(HttpTest, ErrorTextsNeverCarryTheAddress) {
  const std::string secret = "/api/secret-key-42/lights?token=abc";
  for (const auto& target : {url("/silent?key=secret-key-42"), "http://127.0.0.1:1" + secret,
                             "http://[::1" + secret, "ftp://127.0.0.1" + secret}) {
    auto response = send({.url = target, .timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(response) << target;
    EXPECT_EQ(response.error().find("secret-key-42"), std::string::npos) << response.error();
    EXPECT_FALSE(response.error().empty());
  }
}

TEST_F(HttpTest, AsyncRunsOnTheBlockingPool) {
  auto task = send_async({.method = Method::Put, .url = url("/echo"), .body = "x"});
  auto response =
      boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ((*response->json())["body"], "x");
}

}  // namespace
}  // namespace corvane::http
