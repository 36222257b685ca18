#pragma once
// The small HTTP servers on the loopback (overlay, watch, mouse tracker): one
// route table of exact paths, every method answered alike, served on an Asio
// event loop (a few threads, one strand per connection), so that no idle or
// hostile connection, nor a slow answer, stalls another page. Any local
// program can connect, so every connection is bounded: a deadline on its
// request head and on its idle keep-alive wait, a cap on the head and on the
// body (no route reads one), and a cap on open connections that closes the
// oldest idle ones first.
//
// Pages of these servers are read by OBS and by our own windows only, so
// requests from anywhere else are refused: a Host other than 127.0.0.1:P or
// localhost:P gets 403 (DNS rebinding), Access-Control-Allow-Origin names only
// those two origins, and guarded routes (those that act, or hand data out
// once) refuse requests that come from another site.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::net {

// The port of a local server ("overlay" ...), one process setting each:
// `fallback` until set_local_port; 0 means any free port.
std::uint16_t local_port(std::string_view server, std::uint16_t fallback);
void set_local_port(std::string_view server, std::uint16_t port);

// Whether a local server is running or starting: one atomic exchange decides
// which caller starts it; the server clears it when it ends.
class StartFlag {
 public:
  // True for the one caller that found it clear.
  bool claim() { return !set_.exchange(true); }
  void clear() { set_.store(false); }
  bool is_set() const { return set_.load(); }

 private:
  std::atomic<bool> set_{false};
};

struct LocalRequest {
  std::string_view method;
  std::string_view target;  // as sent, path and query
  std::string_view path;    // the target cut at "?" (or whole, see cut_query)
  std::uint16_t port = 0;   // the port the server listens on
  mutable int status = 200; // a route may answer another status
};

struct LocalRoute {
  std::string path;
  std::string content_type;
  std::function<std::string(const LocalRequest&)> body;
  bool guarded = false;  // refused to requests from other sites
  bool post_only = false;  // other methods get 405
  std::vector<std::pair<std::string, std::string>> headers;  // added to every answer
};

struct LocalServerOptions {
  std::uint16_t port = 0;
  bool cut_query = true;
  std::vector<LocalRoute> routes;
  // Called once after the first bind failed, with its error; then the server
  // pauses and binds once more.
  std::function<void(std::uint16_t port, const std::string& error)> on_bind_failure;
  std::chrono::milliseconds retry_pause{500};
  // Threads of the loop; a slow route holds only its own.
  std::size_t workers = 4;
  // How long an idle keep-alive connection waits for its next request head.
  std::chrono::milliseconds keep_alive{5000};
  // How long a new connection may take to send its head, a body to arrive, an answer to be read.
  std::chrono::milliseconds head_timeout{5000};
  // Above it the oldest idle connection (else the oldest of all) is closed.
  std::size_t max_connections = 1024;
  std::size_t max_head = 16 * 1024;  // larger heads get 431
  std::size_t max_body = 16 * 1024;  // larger bodies get 413
};

class LocalServer {
 public:
  explicit LocalServer(LocalServerOptions options);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds 127.0.0.1 and [::1] where the machine has it (net/loopback_listener.hpp;
  // two attempts, see on_bind_failure); the bound port.
  std::expected<std::uint16_t, std::string> bind();
  // Why the last bind failed, in the system's words ("Address already in use").
  std::string bind_failure_reason() const;
  // Answers requests until stop(); false when the loop ended on an error.
  bool serve();
  void stop();
  std::uint16_t port() const;
  // Connections waiting for their next head, as the server sees them: a client
  // that has read an answer may still be ahead of the server's bookkeeping.
  std::size_t idle_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One server on a detached thread of its own, started at most once at a
// time. The flag is cleared when binding gave up and when the loop ends, so
// a later start makes a new attempt.
struct ServerThreadSetup {
  std::function<LocalServerOptions()> options;
  std::function<void(std::uint16_t port)> on_started;
  std::function<void(const std::string& error)> on_gave_up;  // both binds failed, or no thread
  std::function<void()> on_ended;                            // the loop ended
};

class ServerThread {
 public:
  // False when one was already running or starting.
  bool start(ServerThreadSetup setup);
  bool started() const { return flag_.is_set(); }
  // The bound port while serving, else 0.
  std::uint16_t running_port();
  // Waits (up to `limit`) until the start under way has taken its port: the
  // port, or why it could not (bind_failure_reason), or that it stopped.
  std::expected<std::uint16_t, std::string> wait_bound(std::chrono::milliseconds limit);
  // Ends the serving loop (tests).
  void stop();
  // Ends the serving loop, or the start under way, and waits until its thread
  // has ended (the exit: nothing of the server runs after it).
  void stop_and_wait();

 private:
  void run(ServerThreadSetup setup);
  StartFlag flag_;
  std::mutex mutex_;
  std::condition_variable ended_;
  LocalServer* running_ = nullptr;
  bool live_ = false;      // our thread runs
  bool stopping_ = false;  // a server bound now does not serve
  std::optional<std::string> failure_;  // why the last start could not bind
};

// What the commands handing out a server's addresses answer when it could not
// take its port: "The overlay server is not running: port 9876 could not be
// taken (Address already in use). ..."
std::string not_running_text(std::string_view server, std::uint16_t port, std::string_view reason);

// For the exit, every local server of the process at once: from now on a
// request reaches no route and is answered 503 "the app is exiting".
void refuse_local_requests();
void take_local_requests_again();  // tests

}  // namespace corvane::net
