/*
 * Runs a scripted WebSocket server on one io thread while the caller's threads set replies and
 * read what arrived. Each accepted connection becomes a Session whose coroutine sends Hello and
 * then reads messages; each Request starts a coroutine of its own that looks up the script, waits
 * while its type is held, and sends the reply. Script, logs and counters are shared under Impl's
 * mutex, and note() wakes the waiting calls after a change. Session flags have no lock because
 * only the io thread touches them, so outside calls that act on clients are posted to that thread.
 */
#include "fakes/obs_server.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "commands/obs/obs_message.hpp"

namespace corvane::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Hands a failure back as a value to test, where a plain use_awaitable would throw; a client that
// leaves or a cancelled timer is ordinary here.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket)
      : ws_(std::move(socket)), lock_(ws_.get_executor(), 1) {}

  ws::stream<beast::tcp_stream> ws_;
  // Used as a mutex that coroutines can wait on: with room for one element, the first async_send
  // fills it and the next waits until try_receive empties it. Beast allows one write at a time on
  // a stream, while answers and events for one client may overlap.
  asio::experimental::channel<void(error_code)> lock_;
  bool identified = false;
  bool closed = false;

  asio::awaitable<void> send(std::string text) {
    co_await lock_.async_send(error_code{}, asio::use_awaitable);
    // Tested only once the lock is held, since the connection may have closed while this send was
    // queued.
    if (!closed) {
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(asio::buffer(text), use_tuple);
      if (ec) closed = true;
    }
    lock_.try_receive([](error_code) {});
  }

  asio::awaitable<void> close(ws::close_reason reason) {
    co_await lock_.async_send(error_code{}, asio::use_awaitable);
    if (!closed) {
      // Set before the close frame goes out, so sends queued behind the lock write nothing after
      // it.
      closed = true;
      auto [ec] = co_await ws_.async_close(reason, use_tuple);
      (void)ec;
    }
    lock_.try_receive([](error_code) {});
  }
};

std::string envelope(int op, const json& d) { return obs::write_obs_message({op, d}); }

}  // namespace

// Handlers and coroutines hold a plain pointer: the io thread ends before Impl
// does, and a shared one left in a pending handler would keep Impl (and the
// io_context that holds the handler) alive for ever.
struct ObsServer::Impl {
  ObsServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::function<ObsReply(const json&)>> script;
  std::vector<json> requests;
  std::vector<json> identifies;
  std::vector<std::weak_ptr<Session>> sessions;
  std::set<std::string> held;  // request types whose answers wait
  std::vector<std::shared_ptr<asio::steady_timer>> held_answers;  // waited on and cancelled on `io`
  int accepted = 0;
  int open = 0;
  int close_frames = 0;

  // Changes shared state under the lock and wakes the waiting calls once it is free. fn must not
  // lock the mutex itself.
  void note(auto fn) {
    {
      std::lock_guard lock(mutex);
      fn();
    }
    changed.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      auto session = std::make_shared<Session>(std::move(socket));
      note([&] {
        ++accepted;
        // Counted before the WebSocket handshake; serve() takes it back whether or not the
        // handshake succeeds.
        ++open;
        sessions.push_back(session);
      });
      asio::co_spawn(io, serve(session), asio::detached);
    }
  }

  json response(const json& request, const ObsReply& r) {
    json d;
    if (r.raw) {
      d = *r.raw;
      if (!r.raw_keeps_id && d.is_object() && !d.contains("requestId")) d["requestId"] = request.value("requestId", "");
      return d;
    }
    d["requestType"] = request.value("requestType", "");
    d["requestId"] = request.value("requestId", "");
    if (r.with_status) {
      // Without a code, success gives 100 and failure 600; a code from the script is kept as it
      // is.
      json status = {{"result", r.result}, {"code", r.code.value_or(r.result ? 100 : 600)}};
      if (r.comment) status["comment"] = *r.comment;
      d["requestStatus"] = status;
    }
    if (r.data) d["responseData"] = *r.data;
    return d;
  }

  asio::awaitable<void> answer(std::shared_ptr<Session> s, json request) {
    std::function<ObsReply(const json&)> fn;
    {
      std::lock_guard lock(mutex);
      auto it = script.find(request.value("requestType", ""));
      // Copied so that it runs with the mutex free and may call ObsServer methods that lock it. An
      // unscripted type gets a default ObsReply: success, code 100, no data.
      if (it != script.end()) fn = it->second;
    }
    ObsReply r = fn ? fn(request.value("requestData", json::object())) : ObsReply{};
    if (!r.answer) co_return;
    for (;;) {
      std::shared_ptr<asio::steady_timer> wait;
      {
        std::lock_guard lock(mutex);
        // Tested again after every wake, because a release wakes the held answers of all types.
        // With A and B held, releasing A cancels both timers: A's answers leave the loop, B's wait
        // on a new timer.
        if (!held.contains(request.value("requestType", ""))) break;
        // This timer is ended by cancel(), not by time. On the single io thread nothing runs
        // between push_back and async_wait, so a posted cancel always finds the wait begun.
        wait = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        held_answers.push_back(wait);
      }
      co_await wait->async_wait(use_tuple);
    }
    if (r.delay.count() > 0) {
      // Starts after any hold has ended, so the delay comes on top of it.
      asio::steady_timer t(io, r.delay);
      co_await t.async_wait(use_tuple);
    }
    auto text = envelope(obs::op::request_response, response(request, r));
    for (int i = 0; i < r.copies; ++i) co_await s->send(text);
  }

  asio::awaitable<void> serve(std::shared_ptr<Session> s) {
    auto [hec] = co_await s->ws_.async_accept(use_tuple);
    if (!hec) co_await run(s);
    note([&] { --open; });
  }

  asio::awaitable<void> end(std::shared_ptr<Session> s) {
    if (options.close_with_frame) co_await s->close(ws::close_code::going_away);
    s->closed = true;
    error_code ignored;
    beast::get_lowest_layer(s->ws_).socket().close(ignored);
  }

  // Built outside the coroutines: g++ 12 mishandles braced JSON literals in them.
  std::string hello_message() const {
    json hello = {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}};
    if (options.password) hello["authentication"] = {{"challenge", options.challenge}, {"salt", options.salt}};
    return envelope(obs::op::hello, hello);
  }
  static std::string identified_message() { return envelope(obs::op::identified, {{"negotiatedRpcVersion", 1}}); }

  asio::awaitable<void> run(std::shared_ptr<Session> s) {
    if (options.send_hello) {
      std::string hello = options.hello_text.value_or(hello_message());
      co_await s->send(std::move(hello));
    }
    int received = 0;
    // The client still gets the Hello, if that is on; the read below then fails and ends the loop.
    if (options.close_after_messages == 0) co_await end(s);
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await s->ws_.async_read(buffer, use_tuple);
      if (ec == ws::error::closed) note([&] { ++close_frames; });
      if (ec) break;
      // Identify and unreadable messages count too. With a limit of 2, Identify is handled and the
      // first Request after it closes the connection without being recorded.
      ++received;
      // The message that reaches the limit is not handled.
      if (options.close_after_messages >= 0 && received >= options.close_after_messages) {
        co_await end(s);
        break;
      }
      auto message = obs::read_obs_message(beast::buffers_to_string(buffer.data()));
      if (message && message->op == obs::op::identify) {
        // Recorded before the password check, so a refused Identify is listed as well.
        note([&] { identifies.push_back(message->d); });
        if (options.password) {
          auto given = message->d.value("authentication", std::string());
          if (given != obs::obs_auth_string(*options.password, options.salt, options.challenge)) {
            ws::close_reason reason;
            reason.code = 4009;
            reason.reason = "Authentication failed.";
            co_await s->close(reason);
            break;
          }
        }
        if (options.answer_identify) {
          std::string identified = options.identified_text.value_or(identified_message());
          s->identified = true;  // before the client can see it, so events pushed next reach it
          co_await s->send(std::move(identified));
        }
      } else if (message && message->op == obs::op::request) {
        note([&] { requests.push_back(message->d); });
        // Not awaited: a held or delayed answer must not stop the reading, and later requests may
        // be answered first.
        asio::co_spawn(io, answer(s, message->d), asio::detached);
      }
    }
    // Answers still waiting keep the Session alive through their shared pointer; this flag turns
    // their sends into nothing.
    s->closed = true;
    error_code ignored;
    beast::get_lowest_layer(s->ws_).socket().close(ignored);
  }
};

ObsServer::ObsServer(ObsServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // Port 0 lets the system pick a free one, which port() reads back.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Queued before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ObsServer::~ObsServer() {
  // Held and delayed answers still pending are dropped, not sent. The join makes sure that no
  // handler uses Impl while it is destroyed.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t ObsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void ObsServer::reply(const std::string& request_type, ObsReply reply) {
  handler(request_type, [reply](const json&) { return reply; });
}

void ObsServer::handler(const std::string& request_type, std::function<ObsReply(const json&)> fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->script[request_type] = std::move(fn);
}

void ObsServer::hold_answers(const std::string& request_type) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.insert(request_type);
}

void ObsServer::release_answers(const std::string& request_type) {
  std::vector<std::shared_ptr<asio::steady_timer>> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held.erase(request_type);
    waiting.swap(impl_->held_answers);  // the others look again and wait anew
  }
  // A timer is not safe to use from two threads, so the cancel runs where the waits do.
  asio::post(impl_->io, [waiting] {
    for (auto& t : waiting) t->cancel();
  });
}

void ObsServer::send_event(json d) {
  Impl* impl = impl_.get();
  // Returns before anything is sent; the clients that get the event are those identified when this
  // runs.
  asio::post(impl->io, [impl, d = std::move(d)] {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(impl->mutex);
      for (auto& w : impl->sessions)
        if (auto s = w.lock(); s && s->identified) live.push_back(s);
    }
    auto text = envelope(obs::op::event, d);
    for (auto& s : live) asio::co_spawn(impl->io, s->send(text), asio::detached);
  });
}

void ObsServer::close_clients() {
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(impl->mutex);
      // Clients that have not identified are closed too, unlike in send_event.
      for (auto& w : impl->sessions)
        if (auto s = w.lock()) live.push_back(s);
    }
    for (auto& s : live) asio::co_spawn(impl->io, s->close(ws::close_code::going_away), asio::detached);
  });
}

std::vector<json> ObsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<json> ObsServer::identifies() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->identifies;
}

std::vector<std::string> ObsServer::request_types() const {
  std::vector<std::string> out;
  // requests() takes the lock and returns a copy, so the lock must not be held here.
  for (const auto& r : requests()) out.push_back(r.value("requestType", ""));
  return out;
}

bool ObsServer::wait_for_requests(std::size_t n, Millis timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The list is never cleared, so n counts from the server's start: after two requests, wait for
  // the next with 3. Returns false on timeout.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

int ObsServer::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

int ObsServer::close_frames_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->close_frames;
}

int ObsServer::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

bool ObsServer::wait_for_open_connections(int n, Millis timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Needs the exact number. Waiting for 0 succeeds at once before the first client connects, so
  // wait for 1 first when checking that a connection ends.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->open == n; });
}

}  // namespace corvane::fakes
