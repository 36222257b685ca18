// The one-click sign-in: the loopback listener, with a fake opener playing the browser.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "commands/settings/system.hpp"
#include "net/http.hpp"
#include "spotify_fixture.hpp"

namespace corvane::spotify {
namespace {

// Each row gives a request target and the three results expected from it: code and state on
// success, or a failure text with both of them absent.
TEST(CallbackQuery, DecodingTable) {
  struct Case {
    std::string target;
    std::optional<std::string> code, state, failure;
  };
  // The rows fix the decoding rules. "%20" becomes a space but "+" stays; a broken escape such as
  // "%ZZ" is kept as it stands; a lone FF byte, which is not UTF-8, gives an empty value. A value
  // ends at a second "=", so "x=y" reads as "x". The last of two codes wins, and text after a
  // second "?" is dropped. "code=" is present but empty, while "code" without "=" counts as
  // missing.
  for (const Case& c : std::vector<Case>{
           {"/callback?code=abc&state=xyz", "abc", "xyz", std::nullopt},
           {"/callback?code=a%20b&state=s", "a b", "s", std::nullopt},
           {"/callback?code=a+b&state=s", "a+b", "s", std::nullopt},
           {"/callback?code=%ZZ&state=s", "%ZZ", "s", std::nullopt},
           {"/callback?code=%FF&state=s", "", "s", std::nullopt},
           {"/callback?code=x=y&state=s", "x", "s", std::nullopt},
           {"/callback?code=1&code=2&state=s?more", "2", "s", std::nullopt},
           {"/callback?code=&state=", "", "", std::nullopt},
           {"/callback?code&state=s", std::nullopt, std::nullopt, "Missing code or state in callback"},
           {"/callback", std::nullopt, std::nullopt, "Missing code or state in callback"},
           {"/callback?error=access_denied&state=xyz", std::nullopt, std::nullopt,
            "Spotify authorization denied: access_denied"},
       }) {
    auto got = parse_callback_target(c.target);
    EXPECT_EQ(got.code, c.code) << c.target;
    EXPECT_EQ(got.state, c.state) << c.target;
    EXPECT_EQ(got.failure, c.failure) << c.target;
  }
}

// The browser's first step: asks the fake's sign-in address and returns where it redirects,
// without going there. The test can then send other requests to the listener before the real
// callback.
std::string location_of(const std::string& url) {
  auto reply = http::send({.url = url});
  return reply ? reply->header("Location").value_or("") : "";
}

// A socket connected to 127.0.0.1:`port`.
int connected(std::uint16_t port) {
  // The caller owns the returned descriptor and has to close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is recorded as a test failure, but the descriptor is still returned.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  return fd;
}

// Connects and closes without a word, as speculative browser connections do.
void empty_connection(std::uint16_t port) { ::close(connected(port)); }

// A port nothing holds now.
std::uint16_t free_port() {
  // Binding to port 0 makes the system pick a number. The acceptor closes on return, which frees
  // the port for the caller.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

// Expects an address beginning with exactly this prefix. stoi stops at the first character that is
// not a digit, so "19847/callback" after the prefix gives 19847.
std::uint16_t port_of(const std::string& redirect) {
  const std::string prefix = "http://127.0.0.1:";
  return static_cast<std::uint16_t>(std::stoi(redirect.substr(prefix.size())));
}

// Plays the browser on a thread of its own: `visit` gets the sign-in address.
class Browser : public fw::platform::Opener {
 public:
  // Set before the sign-in starts. When it is empty the address is just recorded and nobody visits
  // it.
  std::function<void(const std::string&)> visit;
  // When set, opening fails with this text and no visit is started.
  std::optional<std::string> failure;

  // The sign-in address carries its state: it must come the private way.
  std::expected<void, std::string> open_url(const std::string& url) override {
    // Records a test failure but answers success, so the flow carries on and the test reports the
    // wrong road by itself.
    ADD_FAILURE() << "opened on a command line: " << url;
    return {};
  }
  std::expected<std::unique_ptr<fw::platform::PrivatePage>, std::string> open_url_privately(
      const std::string& url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so opened() also counts attempts that were then refused.
    opened_.push_back(url);
    cv_.notify_all();
    if (failure) return std::unexpected(*failure);
    // The thread gets its own copies of the function and the address, so a test may replace
    // `visit` later. It has to be a separate thread: the visit talks to the listener of the very
    // flow that is waiting for this call to return.
    if (visit) threads_.emplace_back(visit, url);
    return std::make_unique<fw::platform::PrivatePage>();
  }
  std::expected<void, std::string> reveal(const std::string&) override { return {}; }
  // Blocks until at least n addresses have been handed over, which shows that a flow has got as
  // far as the browser. There is no time limit.
  void wait_opened(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return opened_.size() >= n; });
  }
  std::size_t opened() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }
  ~Browser() override {
    // Destroying a thread that is still joinable would end the whole process, so the visits are
    // waited for here.
    for (auto& t : threads_) t.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
  std::vector<std::thread> threads_;
};

class SignInTest : public SpotifyTest {
 protected:
  void SetUp() override {
    SpotifyTest::SetUp();
    set_builtin_client_id("cid");
    // With port 0 the system chooses a free port for each flow, so tests do not collide on a fixed
    // one. The visits learn the number from the redirect.
    set_callback_port(0);
    set_callback_wait(std::chrono::seconds(60));
    browser = std::make_shared<Browser>();
    settings::set_opener(browser);
  }
  void TearDown() override {
    // The opener is taken out before the browser is released, and the port and wait go back to
    // their usual values, because these settings outlive the test object.
    settings::set_opener(nullptr);
    browser.reset();
    set_callback_port(kCallbackPort);
    set_callback_wait(std::chrono::seconds(300));
    SpotifyTest::TearDown();
  }
  std::shared_ptr<Browser> browser;
};

// The promises carry status and body out of the visiting thread. Status 0 stands for a request
// that got no answer, with the error text in place of the body.
TEST_F(SignInTest, OneClickSignInIgnoresStrayRequests) {
  std::promise<std::pair<long, std::string>> favicon, callback;
  browser->visit = [&](const std::string& url) {
    const std::string redirect = location_of(url);
    const std::uint16_t port = port_of(redirect);
    auto icon = http::send({.url = fmt::format("http://127.0.0.1:{}/favicon.ico", port)});
    favicon.set_value(std::pair<long, std::string>(icon ? icon->status : 0, icon ? icon->body : icon.error()));
    // Neither the unknown path nor a connection that sends nothing may end the wait: the genuine
    // callback comes third and must still be served.
    empty_connection(port);
    auto page = http::send({.url = redirect});
    callback.set_value(std::pair<long, std::string>(page ? page->status : 0, page ? page->body : page.error()));
  };
  auto state = run(spotify_connect());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->connected);
  EXPECT_EQ(state->user_name, "Ann");
  // get() blocks until the visiting thread has delivered, so the result is there even if the
  // sign-in returned before the page was read.
  EXPECT_EQ(favicon.get_future().get().first, 404);
  auto [status, body] = callback.get_future().get();
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("<h1>Spotify Connected!</h1>"), std::string::npos) << body;
  EXPECT_NE(body.find("\u2713"), std::string::npos);
}

TEST_F(SignInTest, ADeniedSignInShowsTheEscapedReason) {
  std::promise<std::pair<long, std::string>> callback;
  browser->visit = [&](const std::string& url) {
    const std::uint16_t port = port_of(location_of(url));
    // "%3Cb%3E" decodes to "<b>". The reason has to reach the caller in that plain form, while the
    // page must show it escaped so that the browser does not take it for markup.
    auto page = http::send({.url = fmt::format("http://127.0.0.1:{}/callback?error=%3Cb%3E&state=x", port)});
    callback.set_value(std::pair<long, std::string>(page ? page->status : 0, page ? page->body : page.error()));
  };
  EXPECT_EQ(run(spotify_connect()).error(), "Spotify authorization denied: <b>");
  auto [status, body] = callback.get_future().get();
  EXPECT_EQ(status, 400);
  EXPECT_NE(body.find("<p>Spotify authorization denied: &lt;b&gt;</p>"), std::string::npos) << body;
  EXPECT_FALSE(is_spotify_connected());
}

TEST_F(SignInTest, ABrowserFailureEndsTheListenerAndTheFlow) {
  // A known port instead of 0, so that the test can try to take it afterwards.
  const std::uint16_t port = free_port();
  set_callback_port(port);
  browser->failure = "no browser";
  EXPECT_EQ(run(spotify_connect()).error(), "Failed to open browser: no browser");
  {
    boost::asio::io_context io;
    boost::system::error_code ec;
    // Opened by hand without the reuse option, so the bind succeeds only if the flow has really
    // let the port go. No browser connected in this test, so no old connection lingers on it
    // either.
    boost::asio::ip::tcp::acceptor again(io);
    again.open(boost::asio::ip::tcp::v4());
    again.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    EXPECT_FALSE(ec) << "the port is still held: " << ec.message();
  }
  // A second click starts a new flow.
  EXPECT_EQ(run(spotify_connect()).error(), "Failed to open browser: no browser");
  EXPECT_EQ(browser->opened(), 2u);
}

// The listener answers and closes first, so its side of each connection
// waits out TIME_WAIT: a click again right after a denied sign-in still
// takes the same port.
TEST_F(SignInTest, ASignInAgainRightAfterADeniedOneTakesTheSamePort) {
  const std::uint16_t port = free_port();
  set_callback_port(port);
  // The address is ignored, as the port is already known and the denial needs nothing from the
  // service.
  browser->visit = [&](const std::string&) {  // reads until the listener closes, so the listener closes first
    const int fd = connected(port);
    const std::string request = "GET /callback?error=access_denied&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    // read returns 0 once the listener has closed its side, which ends the loop; closing earlier
    // here would move the waiting state to this end of the connection.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  };
  EXPECT_EQ(run(spotify_connect()).error(), "Spotify authorization denied: access_denied");
  // The second flow needs no visitor. The listener is bound before the browser is opened, so
  // getting the browser's error proves that the port was taken again.
  browser->visit = nullptr;
  browser->failure = "no browser";
  EXPECT_EQ(run(spotify_connect()).error(), "Failed to open browser: no browser");
}

// Another program listening on the callback port keeps it, though both ask to
// reuse the address (Asio's own acceptor does): the sign-in says so and ends,
// and the next click tries again.
TEST_F(SignInTest, ACallbackPortAnotherProgramListensOnFailsTheSignIn) {
  // The other program listens once on the loopback address alone and once on all addresses; both
  // must count as a conflict.
  for (const auto& address : {boost::asio::ip::address(boost::asio::ip::address_v4::loopback()),
                              boost::asio::ip::address(boost::asio::ip::address_v4::any())}) {
    SCOPED_TRACE(address.to_string());
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor other(io, {address, free_port()});  // sets reuse_address
    set_callback_port(other.local_endpoint().port());
    // The second click must meet the same bind error, not a message about a flow still in
    // progress.
    for (int click = 0; click < 2; ++click)
      EXPECT_EQ(run(spotify_connect()).error(), "Failed to bind callback server: Address already in use");
  }
  // Binding comes before opening, so the user is not sent to a page whose callback could not
  // arrive.
  EXPECT_EQ(browser->opened(), 0u);
}

TEST_F(SignInTest, ASecondClickDuringAFlowIsRefused) {
  // No visit is set, so the first flow can only end by running out of time. The short wait keeps
  // that to 1.5 seconds.
  set_callback_wait(std::chrono::milliseconds(1500));
  auto first = boost::asio::co_spawn(fw::Runtime::global().executor(), spotify_connect(), boost::asio::use_future);
  // Without this wait the second click could arrive before the first flow has begun and be
  // accepted in its place.
  browser->wait_opened(1);
  EXPECT_EQ(run(spotify_connect()).error(), "OAuth flow already in progress");
  // The refused click must leave the first flow alone, which still runs to its own timeout.
  EXPECT_EQ(first.get().error(), "OAuth timed out - please try again");
  EXPECT_EQ(browser->opened(), 1u);
}

TEST_F(SignInTest, ThePlaceholderClientIdStartsNothing) {
  // Replaces the "cid" from SetUp. The check comes before anything visible happens: no browser is
  // opened and no credentials file is written.
  set_builtin_client_id(kUnconfiguredClientId);
  EXPECT_EQ(run(spotify_connect()).error(), "Spotify Client ID not configured. Please set up your Spotify app.");
  EXPECT_EQ(browser->opened(), 0u);
  EXPECT_FALSE(on_disk(home_file("spotify_credentials.json")));
}

}  // namespace
}  // namespace corvane::spotify
