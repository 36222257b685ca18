#include "commands/obs/obs_connection.hpp"

#include <atomic>
#include <future>
#include <thread>
#include <variant>


#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/background.hpp"
#include "commands/obs/obs_message.hpp"
#include "commands/obs/obs_meters.hpp"
#include "commands/obs/obs_stream_watch.hpp"
#include "fw/hop_trace.hpp"
#include "fw/platform/thread_name.hpp"
#include "fw/runtime.hpp"
#include "obs_json.hpp"
#include "obs_log.hpp"

namespace corvane::obs {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Slot {
  std::mutex mutex;
  std::shared_ptr<ObsConnection> connection;
};
Slot& slot() {
  static auto* s = new Slot();
  return *s;
}

std::atomic<std::int64_t> g_request_timeout_ms{5000};

std::mutex lost_mutex;
std::function<void()>& lost_notice() {
  static auto* n = new std::function<void()>();
  return *n;
}

std::shared_ptr<ObsConnection> exchange_slot(std::shared_ptr<ObsConnection> next) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  std::swap(s.connection, next);
  return next;
}

// Empties the slot only if it still holds `c`.
bool release_slot_if(const ObsConnection* c) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.connection.get() != c) return false;
  s.connection.reset();
  return true;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The thread every OBS connection runs on, a loop of its own: a request, its
// answer and what the caller does with it stay on one thread, as in a
// single-threaded client, and the loop needs no strand to order a
// connection's work.
class ConnectionThread {
 public:
  // Calls `start(loop executor)` while the loop runs (started on first use);
  // false, without calling it, once stopped.
  template <class Start>
  bool run(Start&& start) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      if (!running_) {
        if (stopping_ || background::stopped()) return false;
        begin();
        first = true;
      }
      start(io_.get_executor());
    }
    // Outside the lock: once the exit has run, the stop runs here at once.
    if (first) background::add(kName, [this] { stop_and_wait(); });
    return true;
  }

  // True on the loop's own thread, while it runs.
  bool here() { return io_.get_executor().running_in_this_thread(); }

  // Keeps the loop awake, polling instead of sleeping, for `span` from now:
  // an answer or the caller's next request due soon then runs at once, where
  // a sleeping thread would first have to be woken (tens of microseconds on an
  // idle core, more in a virtual machine).
  void stay_awake_for(std::chrono::microseconds span) {
    const auto until = (std::chrono::steady_clock::now() + span).time_since_epoch().count();
    if (until > awake_until_.load(std::memory_order_relaxed)) awake_until_.store(until, std::memory_order_relaxed);
  }

  asio::any_io_executor executor() { return io_.get_executor(); }

  // Drops the connection, which fails every waiting request, lets what is
  // queued run out and joins the thread. Requests from here on fail at once.
  void stop_and_wait() {
    std::future<void> ended;
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
      stopping_ = true;
      ended = std::move(ended_);
      asio::post(io_, [] { obs_drop_connection(); });
      guard_.reset();
    }
    // A close handshake or a connect under way has deadlines of seconds: the
    // exit does not wait for them.
    if (ended.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) io_.stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }

  static constexpr const char* kName = "the OBS connection thread";

 private:
  void begin() {
    io_.restart();
    guard_.emplace(asio::make_work_guard(io_));
    std::promise<void> done;
    ended_ = done.get_future();
    thread_ = std::thread([this, done = std::move(done)]() mutable {
      fw::platform::name_this_thread("obs-connection");
      serve();
      done.set_value();
    });
    running_ = true;
  }

  // io_context::run, but polling while the loop is to stay awake.
  void serve() {
    while (!io_.stopped()) {
      if (io_.poll_one() > 0) continue;
      // Yielding, not spinning: OBS itself, on a machine of few cores, may
      // need this one to make the answer.
      if (std::chrono::steady_clock::now().time_since_epoch().count() < awake_until_.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
        continue;
      }
      io_.run_one();
    }
  }

  asio::io_context io_{1};
  std::atomic<std::chrono::steady_clock::rep> awake_until_{0};
  std::mutex mutex_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread thread_;
  std::future<void> ended_;
  bool running_ = false;
  bool stopping_ = false;  // until the thread is joined
};

ConnectionThread& connection_thread() {
  // Never destroyed: connections hold its loop's executor.
  static auto* t = new ConnectionThread();
  return *t;
}

// Runs `task` on the connection thread and resumes the caller with its result
// (`failed` when the thread has stopped or the task threw). A task of the loop
// itself runs in place, with no post before or after. The caller goes on in
// place, on the thread that finished the task, when its executor does not
// order its tasks (the runtime's pool, the loop itself); otherwise through its
// executor. A plain function: no coroutine frame holds the task.
template <class T>
asio::awaitable<T> on_connection_thread(asio::awaitable<T> task, T failed) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [](auto handler, asio::awaitable<T> task, T failed) {
        auto caller = asio::get_associated_executor(handler);
        auto& thread = connection_thread();
        if (thread.here() && caller == thread.executor()) {
          fw::launch_here(
              caller, [task = std::move(task)]() mutable { return std::move(task); },
              [handler = std::move(handler), failed = std::move(failed)](std::exception_ptr e, auto... result) mutable {
                if constexpr (sizeof...(result) == 1)
                  if (!e) return std::move(handler)(std::move(result)...);
                std::move(handler)(std::move(failed));
              });
          return;
        }
        const bool started = thread.run([&](asio::any_io_executor loop) {
          const bool in_place = caller == loop || caller == fw::Runtime::global().executor();
          auto done = [handler = std::move(handler), caller, in_place, failed](std::exception_ptr e, T result) mutable {
            if (e) result = std::move(failed);
            if (in_place) return std::move(handler)(std::move(result));
            asio::dispatch(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          };
          // Posted, never run here under the thread's lock: on the loop's own
          // thread the task would run at once, and what it resumes (a request
          // its close fails) could ask for the lock again.
          asio::post(loop, [loop, task = std::move(task), done = std::move(done)]() mutable {
            asio::co_spawn(loop, std::move(task), std::move(done));
          });
        });
        if (!started)
          asio::post(caller, [handler = std::move(handler), failed = std::move(failed)]() mutable {
            std::move(handler)(std::move(failed));
          });
      },
      asio::use_awaitable, std::move(task), std::move(failed));
}

}  // namespace

void start_on_connection_thread(std::move_only_function<void(const asio::any_io_executor&)> job) {
  // Posted under the thread's lock: a job is never left on a loop that has stopped.
  const bool started = connection_thread().run([&](asio::any_io_executor loop) {
    asio::post(loop, [job = std::move(job), loop]() mutable { job(loop); });
  });
  if (started) return;
  auto ex = fw::Runtime::global().executor();
  asio::post(ex, [job = std::move(job), ex]() mutable { job(ex); });
}

ObsConnection::ObsConnection(std::shared_ptr<websocket::Client> socket) : socket_(std::move(socket)) {}

void ObsConnection::start_reader(std::function<void()> on_lost, std::function<void(const json&)> on_event) {
  obs_reset_stream_watch();
  // On the connection thread, like every request exchange: a response reaches
  // its waiting request on the thread that read it.
  asio::co_spawn(socket_->executor(), reader(std::move(on_lost), std::move(on_event)), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      obs_log()->error("OBS WebSocket reader failed: {}", ex.what());
    } catch (...) {
      obs_log()->error("OBS WebSocket reader failed");
    }
  });
}

asio::any_io_executor ObsConnection::executor() const { return socket_->executor(); }

bool ObsConnection::expect(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  pending_[id];
  return true;
}

bool ObsConnection::first_input_refusal(std::string_view request_type, const std::string& input_name) {
  std::string key(request_type);
  key += '\n';
  key += input_name;
  std::lock_guard lock(mutex_);
  return refused_inputs_.insert(std::move(key)).second;
}

void ObsConnection::forget(const std::string& id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

asio::awaitable<std::expected<void, std::string>> ObsConnection::send(std::string text) {
  auto sent = co_await socket_->write_text(std::move(text));
  if (!sent) co_return std::unexpected(sent.error().text);
  co_return std::expected<void, std::string>{};
}

bool ObsConnection::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

asio::awaitable<ObsConnection::Answer> ObsConnection::response(const std::string& id, Millis timeout) {
  // The deadline answers like the reader does: the first answer wins.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  timer.async_wait([self = shared_from_this(), id](boost::system::error_code ec) {
    if (!ec) self->answer(id, {asio::error::timed_out, json()});
  });
  auto wait = asio::async_initiate<decltype(use_tuple), void(boost::system::error_code, json)>(
      [this, &id](auto handler) {
        Answer ready{asio::error::operation_aborted, json()};
        {
          std::lock_guard lock(mutex_);
          auto it = pending_.find(id);
          if (it != pending_.end() && !it->second.early) {
            Waiter(std::move(handler)).swap(it->second.waiter);
            return;
          }
          if (it != pending_.end()) {
            ready = std::move(*it->second.early);
            pending_.erase(it);
          }
        }
        resume(std::move(handler), std::move(ready));
      },
      use_tuple);
  auto [ec, d] = co_await std::move(wait);
  timer.cancel();
  co_return Answer{ec, std::move(d)};
}

void ObsConnection::answer(const std::string& id, Answer a) {
  Waiter waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // late, duplicate or never awaited
    if (!it->second.waiter) {
      if (!it->second.early) it->second.early = std::move(a);
      return;
    }
    waiter.swap(it->second.waiter);
    pending_.erase(it);
  }
  resume(std::move(waiter), std::move(a));
}

void ObsConnection::resume(Waiter waiter, Answer a) {
  // In place on the connection's executor (the reader, the deadline); from
  // anywhere else through it.
  asio::dispatch(socket_->executor(), [waiter = std::move(waiter), a = std::move(a)]() mutable {
    std::move(waiter)(a.first, std::move(a.second));
  });
}

void ObsConnection::fail_pending() {
  std::unordered_map<std::string, Awaited> failed;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    failed.swap(pending_);
  }
  for (auto& [id, awaited] : failed)
    if (awaited.waiter) resume(std::move(awaited.waiter), {asio::error::operation_aborted, json()});
}

asio::awaitable<void> ObsConnection::shutdown() {
  fail_pending();
  co_await socket_->close();
}

void ObsConnection::drop() {
  fail_pending();
  socket_->abort();
}

asio::awaitable<void> ObsConnection::reader(std::function<void()> on_lost,
                                           std::function<void(const json&)> on_event) {
  auto self = shared_from_this();  // the reader owns its connection until it ends
  // The start checks of this connection, ended with it.
  std::vector<std::weak_ptr<asio::steady_timer>> checks;
  for (;;) {
    auto next = co_await socket_->read();
    // A read error ends the reader like the end of the stream: reading on
    // would only spin on a dead socket.
    if (!next || !*next) break;
    const auto& message = **next;
    if (message.kind == websocket::Message::Kind::close) break;
    if (message.kind != websocket::Message::Kind::text) continue;
    auto decoded = read_obs_message(message.data);
    if (!decoded) continue;
    if (decoded->op == op::request_response) {
      auto request_id = text_of(decoded->d, "requestId");
      if (!request_id) continue;
      fw::hops::mark("resolved");
      if (auto check = obs_watch_stream_answer(decoded->d)) {
        auto timer = std::make_shared<asio::steady_timer>(socket_->executor());
        std::erase_if(checks, [](const auto& t) { return t.expired(); });
        checks.push_back(timer);
        asio::co_spawn(socket_->executor(), obs_check_start(*check, std::move(timer)), asio::detached);
      }
      answer(*request_id, {boost::system::error_code{}, std::move(decoded->d)});
    } else if (decoded->op == op::event) {
      // OBS is closing: it ends the socket only seconds later.
      if (text_of(decoded->d, "eventType") == "ExitStarted") {
        obs_log()->info("OBS is closing");
        break;
      }
      obs_watch_stream_event(decoded->d);
      obs_watch_output_event(decoded->d);
      obs_apply_event(decoded->d);
      if (on_event) on_event(decoded->d);
    }
  }
  obs_log()->info("OBS WebSocket reader ended");
  for (auto& t : checks)
    if (auto timer = t.lock()) obs_end_start_check(*timer);
  fail_pending();
  socket_->abort();
  if (release_slot_if(this)) {
    obs_clear_audio_levels();
    if (on_lost) on_lost();
    std::function<void()> notice;
    {
      std::lock_guard lock(lost_mutex);
      notice = lost_notice();
    }
    if (notice) notice();
  }
}

std::shared_ptr<ObsConnection> obs_current_connection() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.connection;
}

namespace {
// On the connection thread, so that a stopped thread cannot hold the caller.
asio::awaitable<bool> shut_down(std::shared_ptr<ObsConnection> connection) {
  co_await connection->shutdown();
  co_return true;
}
}  // namespace

asio::awaitable<void> obs_install_connection(std::shared_ptr<ObsConnection> connection) {
  auto old = exchange_slot(std::move(connection));
  if (!old) co_return;
  auto op = on_connection_thread(shut_down(old), false);
  co_await std::move(op);
}

asio::awaitable<bool> obs_close_connection() {
  auto old = exchange_slot(nullptr);
  obs_clear_audio_levels();
  if (!old) co_return false;
  auto op = on_connection_thread(shut_down(old), false);
  co_await std::move(op);
  co_return true;
}

bool obs_drop_connection() {
  auto old = exchange_slot(nullptr);
  obs_clear_audio_levels();
  if (!old) return false;
  old->drop();
  return true;
}

void set_obs_connection_lost(std::function<void()> notice) {
  std::lock_guard lock(lost_mutex);
  lost_notice() = std::move(notice);
}

Millis obs_request_timeout() { return Millis(g_request_timeout_ms.load()); }
void set_obs_request_timeout(Millis timeout) { g_request_timeout_ms.store(timeout.count()); }

namespace {

// What an exchange ended with; a request that was never sent is not logged.
struct Exchanged {
  RequestResult result;
  bool sent = false;
};

// How long the connection thread stays awake for an answer after its request
// went out (most come within a few hundred microseconds; a slow one is then
// waited for asleep), and after an answer for the next request, which a
// command or the window sends right after one.
constexpr std::chrono::microseconds kAwaitAwake{1000};
constexpr std::chrono::microseconds kNextRequestAwake{200};

// Send and wait, on the connection thread.
asio::awaitable<Exchanged> exchange(std::shared_ptr<ObsConnection> connection, std::string id, std::string text) {
  fw::hops::mark("connection thread");
  if (!connection->expect(id))
    co_return Exchanged{std::unexpected(std::string("Failed to send request: IO error: the connection is closed"))};
  auto sent = co_await connection->send(std::move(text));
  if (!sent) {
    connection->forget(id);
    co_return Exchanged{std::unexpected("Failed to send request: " + sent.error())};
  }
  connection_thread().stay_awake_for(kAwaitAwake);
  auto wait = connection->response(id, obs_request_timeout());
  auto [ec, d] = co_await std::move(wait);
  fw::hops::mark("request resumed");
  connection_thread().stay_awake_for(kNextRequestAwake);
  if (ec == asio::error::timed_out) co_return Exchanged{std::unexpected(std::string(kTimedOut)), true};
  if (ec) co_return Exchanged{std::unexpected(std::string(kChannelClosed)), true};
  co_return Exchanged{std::move(d), true};
}

// obs-websocket's InvalidResourceState: for a named input, what the input is
// does not allow the request (GetInputVolume of a colour source). It stays so
// as long as the input does, so only its first refusal is worth a warning.
inline constexpr std::int64_t kInvalidResourceState = 604;

bool repeated_input_refusal(ObsConnection& connection, std::string_view request_type,
                            const std::optional<json>& request_data, const json& d) {
  if (refusal_code(d) != kInvalidResourceState || !request_data) return false;
  auto input = text_of(*request_data, "inputName");
  return input && !connection.first_input_refusal(request_type, *input);
}

asio::awaitable<std::expected<void, std::string>> send_only(std::shared_ptr<ObsConnection> connection,
                                                            std::string text) {
  auto sent = co_await connection->send(std::move(text));
  if (!sent) co_return std::unexpected("Failed to send request: " + sent.error());
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<RequestResult> obs_request(std::string_view request_type, std::optional<json> request_data) {
  const auto start = std::chrono::steady_clock::now();
  auto id = make_request_id();
  auto connection = obs_current_connection();
  if (!connection) co_return std::unexpected(std::string(kNotConnected));
  // Named first: g++ 12 destroys braced temporaries inside co_await twice.
  std::string text = write_obs_message({op::request, obs::request_data(request_type, id, request_data)});
  auto op = on_connection_thread(exchange(connection, std::move(id), std::move(text)),
                                 Exchanged{std::unexpected(std::string(kNotConnected))});
  Exchanged done = co_await std::move(op);
  if (done.sent) obs_record_request(std::string(request_type), elapsed_ms(start));
  // Judged here, once for every operation: a refusal carries OBS's own code
  // and reason to the caller and to the log, instead of an empty answer.
  if (done.result)
    if (auto refusal = obs_error(*done.result)) {
      if (repeated_input_refusal(*connection, request_type, request_data, *done.result))
        CORVANE_LOG_DEBUG(obs_log(), "OBS refused {}: {}", request_type, *refusal);
      else
        obs_log()->warn("OBS refused {}: {}", request_type, *refusal);
      co_return std::unexpected(std::move(*refusal));
    }
  co_return std::move(done.result);
}

asio::awaitable<std::expected<void, std::string>> obs_send_request(std::string_view request_type,
                                                                   std::optional<json> request_data) {
  auto connection = obs_current_connection();
  if (!connection) co_return std::unexpected(std::string(kNotConnected));
  std::string text = write_obs_message({op::request, obs::request_data(request_type, make_request_id(), request_data)});
  auto op = on_connection_thread(send_only(std::move(connection), std::move(text)),
                                 std::expected<void, std::string>(std::unexpected(std::string(kNotConnected))));
  co_return co_await std::move(op);
}

std::string unreachable_obs_message(std::string_view host, std::uint16_t port) {
  return fmt::format(
      "Couldn't reach OBS at {}:{}. Make sure OBS is running and the WebSocket server is enabled: in OBS go to "
      "Tools → WebSocket Server Settings and check \"Enable WebSocket server\" (port {}). If you set a server "
      "password there, enter the same one here.",
      host, port, port);
}

namespace {

using Opened = std::expected<std::shared_ptr<ObsConnection>, std::string>;

inline constexpr std::uint16_t kAuthenticationFailed = 4009;

// A close frame during the handshake is the connection ending, with OBS's
// reason: after Identify, code 4009 means the password was wrong.
std::string closed_early(const char* missing, const websocket::Message& close) {
  std::string reason = close.close_code == 0 ? std::string()
                       : close.data.empty()  ? fmt::format(" ({})", close.close_code)
                                             : fmt::format(" ({}: {})", close.close_code, log::escaped_line(close.data));
  if (close.close_code == kAuthenticationFailed)
    return fmt::format("{}: OBS refused the password{}", missing, reason);
  return fmt::format("{}: OBS closed the connection{}", missing, reason);
}

// On the connection thread: the socket's every operation runs there.
asio::awaitable<Opened> open_here(std::string host, std::uint16_t port, std::optional<std::string> password,
                                  HandshakeOptions options) {
  using Failure = std::unexpected<std::string>;
  auto ex = co_await asio::this_coro::executor;
  websocket::ConnectOptions connect_options;
  connect_options.serial_executor = true;
  connect_options.connect_timeout = options.connect_timeout;
  connect_options.handshake_timeout = options.message_timeout;
  auto opened = co_await websocket::Client::connect(ex, host, port, connect_options);
  if (!opened) {
    if (opened.error().kind == websocket::ErrorKind::refused) co_return Failure(unreachable_obs_message(host, port));
    co_return Failure("Failed to connect to OBS: " + opened.error().text);
  }
  auto socket = *opened;
  // Every failure from here drops the socket without a close frame.
  auto fail = [&](std::string text) {
    socket->abort();
    return Failure(std::move(text));
  };

  auto hello_read = co_await socket->read(options.message_timeout);
  if (!hello_read) co_return fail("WebSocket error: " + hello_read.error().text);
  if (!*hello_read) co_return fail("No hello message received");
  if ((*hello_read)->kind == websocket::Message::Kind::close)
    co_return fail(closed_early("No hello message received", **hello_read));
  auto hello = read_obs_message((*hello_read)->data);
  if (!hello) co_return fail("Failed to parse hello: " + hello.error());
  CORVANE_LOG_DEBUG(obs_log(), "Received OBS Hello: {}", debug_form(*hello));

  std::optional<std::string> authentication;
  if (const json* a = member(hello->d, "authentication")) {
    if (!password) co_return fail("OBS requires authentication but no password provided");
    authentication = obs_auth_string(*password, text_of(*a, "salt").value_or(""), text_of(*a, "challenge").value_or(""));
  }

  std::string identify = write_obs_message({op::identify, identify_data(authentication)});
  auto sent = co_await socket->write_text(std::move(identify));
  if (!sent) co_return fail("Failed to send identify: " + sent.error().text);

  auto identified_read = co_await socket->read(options.message_timeout);
  if (!identified_read) co_return fail("WebSocket error: " + identified_read.error().text);
  if (!*identified_read) co_return fail("No identified message received");
  if ((*identified_read)->kind == websocket::Message::Kind::close)
    co_return fail(closed_early("No identified message received", **identified_read));
  auto identified = read_obs_message((*identified_read)->data);
  if (!identified) co_return fail("Failed to parse identified: " + identified.error());
  if (identified->op != op::identified)
    co_return fail(fmt::format("Expected Identified (op:{}), got op:{}", op::identified, identified->op));

  obs_log()->info("Successfully authenticated with OBS!");
  co_return std::make_shared<ObsConnection>(socket);
}

}  // namespace

asio::awaitable<Opened> obs_open_connection(std::string host, std::uint16_t port, std::optional<std::string> password,
                                            HandshakeOptions options) {
  return on_connection_thread(open_here(std::move(host), port, std::move(password), options),
                              Opened(std::unexpected(std::string("Failed to connect to OBS: the application is exiting"))));
}

}  // namespace corvane::obs
