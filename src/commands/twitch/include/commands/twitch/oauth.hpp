#pragma once
// The loopback side of the browser sign-in (implicit grant): a listener on
// 127.0.0.1 (and ::1 where it exists) serves the callback page, whose script
// sends the token from the address fragment back in "/complete?token=…&state=…".
// Each sign-in owns its server: the token goes only to the sign-in whose
// random state came back with it, and every way a sign-in ends stops its server.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/loopback_listener.hpp"

namespace corvane::twitch {

inline constexpr std::array<std::uint16_t, 10> OAUTH_CALLBACK_PORTS{17849, 17850, 17851, 17852, 17853,
                                                                    28491, 28492, 28493, 38271, 38272};

// The fixed answers of the redirect server, byte for byte.
inline constexpr std::string_view kCompletionAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\nOK";
inline constexpr std::string_view kNotFoundAnswer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The callback page (UTF-8 HTML with its inline script).
extern const std::string_view OAUTH_CALLBACK_PAGE;
// "HTTP/1.1 200 OK…" with the page.
std::string oauth_page_answer();

// Per-connection read limits: a silent or endless client cannot hold the server.
inline constexpr std::size_t kOAuthLineLimit = 8192;
inline constexpr std::chrono::seconds kOAuthReadDeadline{10};

// 127.0.0.1 and, where the machine has it, [::1] on the same port.
using OAuthListener = net::LoopbackListener;

// The first free port of OAUTH_CALLBACK_PORTS (a port whose ::1 side is held
// counts as taken), else one the system assigns; nothing when none binds.
boost::asio::awaitable<std::optional<OAuthListener>> bind_oauth_listener();

// The one-shot token channel of one sign-in.
using TokenChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// OAUTH_TOKEN_SENDER: the channel of the sign-in that registered last.
// Registering closes the one before it, which ends that sign-in with "OAuth cancelled".
void register_oauth_sender(std::shared_ptr<TokenChannel> channel);
// Empties the slot when it still holds `channel`.
void release_oauth_sender(const std::shared_ptr<TokenChannel>& channel);

// Extraction of one completion request line; nothing when it must get the not-found answer.
std::optional<std::string> completion_token(std::string_view line, std::string_view expected_state);
// The line with the token's value replaced, for the log.
std::string redact_token(std::string_view line);
// A random 128-bit value as 32 lower-case hexadecimal digits.
std::string new_oauth_state();

// A running redirect server; stop() ends it at its next wait and frees its port.
class OAuthServer {
 public:
  virtual ~OAuthServer() = default;
  virtual void stop() = 0;
};

// run_oauth_redirect_server, spawned on the runtime: serves the page to the
// first connection, then answers completion requests until one carries the
// sign-in's state and a well-formed token, which goes into `channel`.
std::shared_ptr<OAuthServer> start_oauth_redirect_server(OAuthListener listener, std::string state,
                                                         std::shared_ptr<TokenChannel> channel);

}  // namespace corvane::twitch
