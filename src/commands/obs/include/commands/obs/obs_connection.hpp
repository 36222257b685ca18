#pragma once
// The one shared connection to OBS: the process-wide slot, the request
// exchange matched by request id, the reader task and the handshake.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/websocket_client.hpp"

namespace corvane::obs {

namespace asio = boost::asio;
using json = nlohmann::json;
using Millis = std::chrono::milliseconds;
using RequestResult = std::expected<json, std::string>;

inline constexpr const char* kNotConnected = "OBS is not connected";
inline constexpr const char* kTimedOut = "Request timed out";
inline constexpr const char* kChannelClosed = "Response channel closed";

class ObsConnection : public std::enable_shared_from_this<ObsConnection> {
 public:
  // A response, or why there is none: timed_out, or operation_aborted when
  // the connection ended first.
  using Answer = std::pair<boost::system::error_code, json>;

  explicit ObsConnection(std::shared_ptr<websocket::Client> socket);

  // Starts the reader on the connection thread. `on_lost` runs once when the reader
  // ends while this connection is still the installed one; `on_event` sees
  // the `d` of every event.
  void start_reader(std::function<void()> on_lost, std::function<void(const json&)> on_event = {});

  // Registers `id` as awaited (before its request is sent); false once the
  // connection has ended.
  bool expect(const std::string& id);
  void forget(const std::string& id);
  // Waits, on the connection's executor, for the response to an expected `id`
  // or for `timeout`. The reader resumes the waiting request in place, on the
  // thread that read the response.
  asio::awaitable<Answer> response(const std::string& id, Millis timeout);
  asio::awaitable<std::expected<void, std::string>> send(std::string text);
  // The connection thread's loop, where the reader and every exchange run.
  asio::any_io_executor executor() const;

  // Closes the socket, which ends the reader, and fails what is pending.
  asio::awaitable<void> shutdown();
  // Drops the socket at once, sending OBS no close message (a stalled OBS
  // cannot hold the caller), and fails what is pending.
  void drop();
  bool ended() const;

  // True the first time on this connection that OBS refused `request_type`
  // for the input `input_name` because of what the input is (an audio request
  // to a video-only input): such a refusal repeats on every poll.
  bool first_input_refusal(std::string_view request_type, const std::string& input_name);

 private:
  asio::awaitable<void> reader(std::function<void()> on_lost, std::function<void(const json&)> on_event);
  // Moved by construction and swap only: Boost 1.81's move assignment of a
  // type-erased handler recurses without end.
  using Waiter = asio::any_completion_handler<void(boost::system::error_code, json)>;
  struct Awaited {
    std::optional<Answer> early;  // came before the request began to wait
    Waiter waiter;
  };
  void answer(const std::string& id, Answer a);
  void resume(Waiter waiter, Answer a);
  void fail_pending();

  std::shared_ptr<websocket::Client> socket_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Awaited> pending_;
  // Bounded by OBS's inputs: the refusal names one that exists.
  std::unordered_set<std::string> refused_inputs_;
  bool ended_ = false;
};

// The slot. Installing closes the connection it replaces; taking empties it.
std::shared_ptr<ObsConnection> obs_current_connection();
asio::awaitable<void> obs_install_connection(std::shared_ptr<ObsConnection> connection);
// True when a connection was held.
asio::awaitable<bool> obs_close_connection();
// The same without the close handshake (the exit): true when a connection was held.
bool obs_drop_connection();

// Told when the connection in the slot ends on its own (OBS killed, or closing:
// its ExitStarted ends the connection at once), so the page shows it lost
// without waiting for its next status poll.
inline constexpr const char* kConnectionLostEvent = "obs-connection-lost";
void set_obs_connection_lost(std::function<void()> notice);

// Sends one request and waits for its response (the whole `d`), up to the
// request time-out. A response whose requestStatus says OBS refused the
// request is a failure: "OBS error (code): comment", also logged (an input's
// lasting refusal at warn level once per connection, its repeats at debug).
asio::awaitable<RequestResult> obs_request(std::string_view request_type, std::optional<json> request_data = {});
// Sends without waiting; the response reaches nobody.
asio::awaitable<std::expected<void, std::string>> obs_send_request(std::string_view request_type,
                                                                   std::optional<json> request_data = {});

// 5 s unless a test shortens it.
Millis obs_request_timeout();
void set_obs_request_timeout(Millis timeout);

struct HandshakeOptions {
  Millis connect_timeout{5000};
  Millis message_timeout{5000};  // each of Hello and Identified
};

// Opens ws://host:port, runs Hello -> Identify -> Identified and answers the
// identified connection (reader not started yet) or the failure text. Every
// connection lives on one thread of its own, started here on first use and
// stopped on the exit road; a request that finds it stopped fails at once.
asio::awaitable<std::expected<std::shared_ptr<ObsConnection>, std::string>> obs_open_connection(
    std::string host, std::uint16_t port, std::optional<std::string> password, HandshakeOptions options = {});

// Calls `job(executor)` on the connection thread's loop (started on first
// use), or on a worker of the runtime once the thread has stopped. A command
// that only makes requests starts there and sends with no hop on the way.
void start_on_connection_thread(std::move_only_function<void(const asio::any_io_executor&)> job);

// The text for a refused connection.
std::string unreachable_obs_message(std::string_view host, std::uint16_t port);

}  // namespace corvane::obs
