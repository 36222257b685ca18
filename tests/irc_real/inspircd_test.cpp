// The chat bot's TLS client against a real IRC server: InspIRCd on its
// GnuTLS listener, with a certificate from the project's own script.
// InspIRCd is no Twitch: it refuses the twitch.tv capabilities and waits for
// USER and CAP END, so the sign-in ends in the welcome time-out.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/twitch_chat/chat.hpp"
#include "fw/runtime.hpp"
#include "net/endpoints.hpp"
#include "net/irc_connection.hpp"
#include "storage/folders.hpp"
#include "support/subprocess.hpp"
#include "log/print.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Starts a real IRC server for the test and checks the client's TLS handshake, its trust in the
// certificate and its sign-in lines. The fixture runs a start script on free ports and takes the
// process id and CA file from its output; the test then connects, first directly and then through
// the chat command. run() bridges the two worlds: it starts a coroutine on the global runtime and
// blocks the test thread until the result, or its exception, is there.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

// Port 0 lets the system choose a free port. The acceptor closes on return, so the server can bind
// the number.
int unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

class InspIRCd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/corvane-ircd-XXXXXX";
    dir = ::mkdtemp(pattern);
    // tls_port is set inside the argument list, so the script gets the very number the test
    // connects to later.
    const auto started = testing::run_program(CORVANE_START_IRCD,
                                              {"--dir", (dir / "peer").string(), "--port", std::to_string(unused_port()),
                                               "--tls-port", std::to_string(tls_port = unused_port())},
                                              "");
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    std::smatch m;
    // Both values must be on one line, as "." does not match a line break: "IRCD_PID=4711 x
    // CA_FILE=/a/ca.pem" gives 4711 and /a/ca.pem.
    ASSERT_TRUE(std::regex_search(started.out, m, std::regex("IRCD_PID=(\\d+) .*CA_FILE=(\\S+)"))) << started.out;
    pid = std::stoi(m[1]);
    ca_file = m[2];
  }
  void TearDown() override {
    // pid is still 0 if SetUp stopped early, and kill(0, ...) would signal the test's own process
    // group.
    if (pid > 0) ::kill(pid, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  int tls_port = 0;
  int pid = 0;
  std::string ca_file;
};

TEST_F(InspIRCd, TlsHandshakeHostNameAndTheSignInLines) {
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  const std::string port = std::to_string(tls_port);
  auto good = run(net::IrcConnection::connect(fw::Runtime::global().executor(), {"127.0.0.1", port}, 5s));
  EXPECT_TRUE(good) << good.error();
  // The same certificate has to be accepted for the name as well as for the address.
  auto by_name = run(net::IrcConnection::connect(fw::Runtime::global().executor(), {"localhost", port}, 5s));
  EXPECT_TRUE(by_name) << by_name.error();
  ::setenv("SSL_CERT_FILE", "/nonexistent-ca.pem", 1);
  // Only the variable has changed since the two successes, so the trusted certificates must be
  // read for each connection and not once per process.
  auto untrusted = run(net::IrcConnection::connect(fw::Runtime::global().executor(), {"127.0.0.1", port}, 5s));
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("certificate verify failed"), std::string::npos) << untrusted.error();

  // The four sign-in lines over TLS; InspIRCd answers the capability request
  // with NAK and never welcomes a client that sends no USER.
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  net::set_endpoint(twitch_chat::kIrcEndpoint, "ircs://127.0.0.1:" + port);
  twitch_chat::ChatTimings t;
  // The welcome never comes, so this wait always runs to its end; 1.5 seconds keeps the test
  // short.
  t.welcome_wait = 1500ms;
  twitch_chat::set_chat_timings(t);
  std::FILE* progress = std::tmpfile();
  // The progress output goes to a temporary file, where the server's replies can be looked up
  // afterwards.
  log::set_progress_stream(progress);
  auto state = AppState::create();
  ASSERT_TRUE(state->twitch_state.with([](TwitchState& s) {
    s.access_token = "tok";
    s.user_name = "Amy";
    s.extra_text = "amy";
  }));
  auto status = run(twitch_chat::open_twitch_chat(nullptr, *state));
  // Put back before the ASSERT, which may leave the test, and before the file is closed.
  log::set_progress_stream(stdout);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Twitch chat sign-in failed: no welcome from the chat service");
  std::rewind(progress);
  std::stringstream printed;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, progress)) printed.write(buf, static_cast<std::streamsize>(n));
  std::fclose(progress);
  // The server's refusal proves that the request reached it over TLS and that its answer was read.
  EXPECT_NE(printed.str().find("CAP * NAK :twitch.tv/tags twitch.tv/commands"), std::string::npos) << printed.str();
}

}  // namespace
}  // namespace corvane
