/*
 * Runs a TLS websocket server on one io thread while a test steers it from another. An accepted
 * socket goes to serve(), which picks a script, does the TLS and websocket handshakes, queues the
 * scripted texts and reads until the connection ends. Outgoing frames wait in the connection's
 * outbox, filled by enqueue() or by serve() itself, and writer() sends them in order. The mutex
 * guards what both threads touch; streams, outboxes and their timers belong to the io thread. The
 * constructor binds the port before it starts that thread, and the destructor joins it before
 * freeing the certificates.
 */
#include "fakes/eventsub_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvane::fakes {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using boost::system::error_code;
// Awaits made with this token hand back the error code in a tuple instead of throwing, so a failed
// read or a cancelled timer is an ordinary result to test or ignore.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// --- Certificates made with the OpenSSL API ---

struct KeyPair {
  // Both pointers are owned but have no destructor: a copy shares them, and free_pair() must run
  // once for the original.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// Builds the extension from OpenSSL's text syntax. X509_add_ext stores a copy (-1 appends it), so
// the local one is freed here.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Makes a P-256 key and a certificate for it. Without an issuer the result is a self-signed
// authority and alt_names is not read; with one it is a server certificate signed by the issuer's
// key.
KeyPair make_certificate(const char* common_name, const KeyPair* issuer, const char* alt_names) {
  static std::atomic<long> serial{1};
  KeyPair out;
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
  // Validity starts an hour in the past, so a small clock difference does not make the certificate
  // "not yet valid"; it ends 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 30L * 24 * 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  // For the authority, issuer and subject are the same name, so the common name has to be filled
  // in before this copy.
  X509_set_issuer_name(out.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells the extension code which certificates it works on. The "hash" key identifier
  // below is computed from the subject's public key, so X509_set_pubkey must come earlier.
  X509V3_set_ctx(&ctx, issuer ? issuer->cert : out.cert, out.cert, nullptr, nullptr, 0);
  if (!issuer) {
    add_extension(out.cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(out.cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(out.cert, &ctx, NID_basic_constraints, "CA:FALSE");
    add_extension(out.cert, &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(out.cert, &ctx, NID_subject_alt_name, alt_names);
  }
  add_extension(out.cert, &ctx, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
  return out;
}

void free_pair(KeyPair& p) {
  X509_free(p.cert);
  EVP_PKEY_free(p.key);
}

// The SSL context takes its own references to both objects, so free_pair() may run while the
// context still exists.
void use_pair(ssl::context& ctx, const KeyPair& p) {
  SSL_CTX_use_certificate(ctx.native_handle(), p.cert);
  SSL_CTX_use_PrivateKey(ctx.native_handle(), p.key);
}

// Gives 32 random hex digits with dashes before digits 8, 12, 16 and 20, the 8-4-4-4-12 layout of
// a UUID. The lock is needed because the test's thread and the io thread share the generator.
std::string random_id() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard g(m);
  const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += hex[rng() % 16];
  }
  return s;
}

using Stream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

// One queued action for writer(). The data is the text, the ping payload or the close reason,
// depending on kind; code matters for a close alone.
struct Send {
  enum class Kind { text, ping, close, reset, end } kind = Kind::text;
  std::string data;
  std::uint16_t code = 1000;
};

}  // namespace

// Handlers and coroutines hold a plain pointer: the io thread ends before Impl
// does, and a shared one left in a pending handler would keep Impl (and the
// io_context that holds the handler) alive for ever.
struct EventSubServer::Impl {
  // State of one accepted socket, shared by the list and the coroutines that serve it. The mutex
  // covers session, open, subscribed, texts and pongs, which tests read; stream, outbox and wake
  // are used on the io thread without it.
  struct Conn {
    std::size_t index = 0;
    std::string session;
    EventSubScript script;
    std::unique_ptr<Stream> stream;
    bool open = false;
    bool subscribed = false;
    std::vector<std::string> texts, pongs;
    std::deque<Send> outbox;
    std::unique_ptr<asio::steady_timer> wake;
    std::optional<std::size_t> replaced_by_wait;  // reconnect pending on this connection
  };

  // Declared first and therefore destroyed last, because the acceptor, the streams and the timers
  // are all built on it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  ssl::context good{ssl::context::tls_server};
  ssl::context wrong{ssl::context::tls_server};
  KeyPair ca, leaf, other;
  std::filesystem::path dir;
  // Set before the io thread starts and only read afterwards, so it needs no lock.
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards everything below (the io thread and the test's thread)
  EventSubScript script;
  std::deque<EventSubScript> next_scripts;
  std::vector<std::shared_ptr<Conn>> conns;
  // Gets one entry together with each entry of conns, so the same index fits both.
  std::vector<std::chrono::steady_clock::time_point> times;
  // Reconnect target: the session a "?reconnect=" connection takes over.
  std::map<std::string, std::size_t> reconnecting;  // session -> old connection

  // Can be called from either thread: the work is posted to the io thread, which alone touches the
  // outbox. An unknown index is dropped silently. An item queued while the handshakes still run
  // stays in the outbox until the writer starts. Cancelling the timer wakes a sleeping writer.
  void enqueue(std::size_t i, Send s) {
    asio::post(io, [self = this, i, s = std::move(s)]() mutable {
      std::shared_ptr<Conn> c;
      {
        std::lock_guard g(self->mutex);
        if (i >= self->conns.size()) return;
        c = self->conns[i];
      }
      c->outbox.push_back(std::move(s));
      if (c->wake) c->wake->cancel();
    });
  }

  // The one place that sends texts, pings and closes, so a write is finished before the next
  // begins, as Beast requires. It ends after a failed write, a close, a reset or an end, and
  // whatever is still queued then is not sent.
  asio::awaitable<void> writer(std::shared_ptr<Conn> c) {
    for (;;) {
      while (!c->outbox.empty()) {
        Send s = std::move(c->outbox.front());
        c->outbox.pop_front();
        if (!c->stream->is_open()) co_return;
        if (s.kind == Send::Kind::text) {
          c->stream->text(true);
          auto [ec, n] = co_await c->stream->async_write(asio::buffer(s.data), use_tuple);
          if (ec) co_return;
        } else if (s.kind == Send::Kind::ping) {
          // The payload goes through c_str(), so it stops at the first zero byte; a ping payload
          // can hold at most 125 bytes.
          auto [ec] = co_await c->stream->async_ping(ws::ping_data(s.data.c_str()), use_tuple);
          if (ec) co_return;
        } else if (s.kind == Send::Kind::close) {
          ws::close_reason reason;
          reason.code = s.code;
          reason.reason = s.data;
          (void)co_await c->stream->async_close(reason, use_tuple);
          co_return;
        } else {
          // Works on the TCP socket beneath TLS and websocket, so the client sees neither a close
          // frame nor a TLS shutdown. Linger with a zero timeout makes close() send a reset; the
          // other branch shuts the stream down normally.
          auto& sock = beast::get_lowest_layer(*c->stream).socket();
          error_code ec;
          if (s.kind == Send::Kind::reset) sock.set_option(asio::socket_base::linger(true, 0), ec);
          else sock.shutdown(tcp::socket::shutdown_both, ec);
          sock.close(ec);
          co_return;
        }
      }
      // With no real expiry the timer serves as a wake-up signal: the wait ends when someone
      // cancels it. No wake-up is lost, since nothing else runs on the io thread between the
      // empty-outbox test and the wait.
      c->wake->expires_at(asio::steady_timer::time_point::max());
      (void)co_await c->wake->async_wait(use_tuple);
      // serve() also cancels the timer when its read loop ends, which lets an idle writer finish
      // here.
      if (!c->stream->is_open() && c->outbox.empty()) co_return;
    }
  }

  // Sends the first keep-alive after one full interval and stops at the first tick that finds the
  // connection closed. It does not wait for the welcome: with a 100 ms interval and a 250 ms
  // welcome delay, two keep-alives go out before it.
  asio::awaitable<void> keepalives(std::shared_ptr<Conn> c, Millis every) {
    asio::steady_timer t(io);
    for (;;) {
      t.expires_after(every);
      co_await t.async_wait(use_tuple);
      {
        std::lock_guard g(mutex);
        if (!c->open) co_return;
      }
      enqueue(c->index, {Send::Kind::text, frame("session_keepalive", json::object()).dump()});
    }
  }

  // Runs fn on the io thread once the delay is over. It has no link to a connection, so fn must
  // check for itself whether its action still applies.
  asio::awaitable<void> after(Millis delay, std::function<void()> fn) {
    asio::steady_timer t(io);
    t.expires_after(delay);
    co_await t.async_wait(use_tuple);
    fn();
  }

  // Wraps a payload in the metadata that the messages share. A missing id or timestamp is filled
  // with a fresh one, and the subscription keys appear only when a type is given.
  static json frame(const std::string& type, json payload, std::optional<std::string> sub_type = std::nullopt,
                    std::optional<std::string> id = std::nullopt, std::optional<std::string> ts = std::nullopt) {
    json meta{{"message_id", id.value_or(random_id())},
              {"message_type", type},
              {"message_timestamp", ts.value_or(twitch_time(std::chrono::system_clock::now()))}};
    if (sub_type) {
      meta["subscription_type"] = *sub_type;
      meta["subscription_version"] = "1";
    }
    return json{{"metadata", meta}, {"payload", std::move(payload)}};
  }

  // The keep-alive timeout is merely announced to the client; the real pace comes from
  // keepalive_every in the script.
  json welcome(const std::string& session, std::uint32_t keepalive) const {
    return frame("session_welcome",
                 {{"session",
                   {{"id", session},
                    {"status", "connected"},
                    {"connected_at", twitch_time(std::chrono::system_clock::now())},
                    {"keepalive_timeout_seconds", keepalive},
                    {"reconnect_url", nullptr},
                    {"recovery_url", nullptr}}}});
  }

  // Handles one connection from accept to end. It is entered in the list before the TLS handshake,
  // so a client that rejects the certificate still counts as a connection, uses up a queued script
  // and has a recorded time.
  asio::awaitable<void> serve(tcp::socket socket) {
    auto* self = this;
    auto c = std::make_shared<Conn>();
    {
      std::lock_guard g(mutex);
      if (!next_scripts.empty()) {
        c->script = std::move(next_scripts.front());
        next_scripts.pop_front();
      } else {
        c->script = script;
      }
      // Entries are not removed from conns, so an index stays valid after the connection closes.
      c->index = conns.size();
      conns.push_back(c);
      times.push_back(std::chrono::steady_clock::now());
    }
    c->stream = std::make_unique<Stream>(std::move(socket), c->script.wrong_host_certificate ? wrong : good);
    c->wake = std::make_unique<asio::steady_timer>(io);
    auto [hec] = co_await c->stream->next_layer().async_handshake(ssl::stream_base::server, use_tuple);
    if (hec) co_return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // The upgrade request is read by hand because its target is needed below; async_accept then
    // continues from the parsed request.
    auto [rec, rn] = co_await http::async_read(c->stream->next_layer(), buffer, req, use_tuple);
    if (rec) co_return;
    const std::string target(req.target());
    // A prefix test, since a reconnect target carries a query after the path.
    if (!target.starts_with("/ws")) co_return;
    auto [aec] = co_await c->stream->async_accept(req, use_tuple);
    if (aec) co_return;
    // The stream belongs to the connection: a shared pointer here would be a cycle.
    c->stream->control_callback([conn = c.get(), self](ws::frame_type kind, beast::string_view payload) {
      // Pings and closes reach this callback too. Beast calls it while a read is in progress, so
      // pongs are recorded thanks to the read loop below.
      if (kind != ws::frame_type::pong) return;
      std::lock_guard g(self->mutex);
      conn->pongs.emplace_back(payload);
    });

    // A "?reconnect=<session>" connection takes over that session.
    std::optional<std::size_t> replaces;
    {
      std::lock_guard g(mutex);
      c->open = true;
      const auto at = target.find("reconnect=");
      if (at != std::string::npos) {
        // "reconnect=" has 10 characters: in "/ws?reconnect=ab-12" it is found at 4, so the
        // session is everything from 14 on, "ab-12".
        const std::string session = target.substr(at + 10);
        if (auto it = reconnecting.find(session); it != reconnecting.end()) {
          replaces = it->second;
          // Removing the entry tells the grace timer in send_reconnect() that the takeover
          // happened. A second connection with the same session finds nothing and gets a new id.
          reconnecting.erase(it);
          c->session = session;
          c->subscribed = true;  // subscriptions carry over
        }
      }
      if (c->session.empty()) c->session = random_id();
    }
    asio::co_spawn(io, writer(c), asio::detached);
    // Pushed directly, as this already runs on the io thread, and ahead of the welcome so that
    // these texts go out first.
    for (auto& text : c->script.before_welcome) c->outbox.push_back({Send::Kind::text, text});
    // Holds the connection by shared pointer so that it outlives a delayed welcome.
    auto send_welcome = [self, c] {
      if (!c->script.send_welcome) return;
      c->outbox.push_back(
          {Send::Kind::text, c->script.welcome_text.value_or(self->welcome(c->session, c->script.keepalive_timeout_seconds).dump())});
      c->wake->cancel();
    };
    if (c->script.welcome_delay > Millis::zero()) {
      asio::co_spawn(io, after(c->script.welcome_delay, send_welcome), asio::detached);
    } else {
      send_welcome();
    }
    // Wakes the writer if it already sleeps on an empty outbox. If it has not started yet, it
    // finds the texts by itself.
    c->wake->cancel();
    if (replaces) {
      const std::size_t old = *replaces;
      // The old connection is closed with 1000 as soon as the takeover is accepted, without
      // waiting for a delayed welcome.
      enqueue(old, {Send::Kind::close, "", 1000});
    }
    if (c->script.keepalive_every) asio::co_spawn(io, keepalives(c, *c->script.keepalive_every), asio::detached);
    if (c->script.subscription_deadline) {
      asio::co_spawn(io,
                     after(*c->script.subscription_deadline,
                           [self, c] {
                             // The deadline counts from the websocket accept, not from the
                             // welcome. A connection that took over a session starts out
                             // subscribed, so it passes this test.
                             bool close;
                             {
                               std::lock_guard g(self->mutex);
                               close = c->open && !c->subscribed;
                             }
                             if (close) self->enqueue(c->index, {Send::Kind::close, "connection unused", 4003});
                           }),
                     asio::detached);
    }

    for (;;) {
      beast::flat_buffer in;
      // This read also drives the control frames: without a pending read, pings would go
      // unanswered and a client's close would go unnoticed.
      auto [ec, n] = co_await c->stream->async_read(in, use_tuple);
      if (ec) break;
      {
        std::lock_guard g(mutex);
        c->texts.push_back(beast::buffers_to_string(in.data()));
      }
      // The loop goes on reading after queuing the close, so further messages are recorded until
      // the closing handshake or an error ends it.
      enqueue(c->index, {Send::Kind::close, "client sent inbound traffic", 4001});
    }
    {
      std::lock_guard g(mutex);
      // Recorded texts and pongs stay readable after this; only the open flag changes.
      c->open = false;
    }
    c->wake->cancel();
  }

  // Gives each socket its own coroutine, so a slow or silent client does not hold up the next one.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// When this returns the port is listening and the authority file is written, so a client can
// connect at once.
EventSubServer::EventSubServer() : impl_(std::make_unique<Impl>()) {
  auto& i = *impl_;
  i.ca = make_certificate("Corvane Test CA", nullptr, nullptr);
  i.leaf = make_certificate("127.0.0.1", &i.ca, "IP:127.0.0.1,DNS:localhost");
  i.other = make_certificate("other.invalid", &i.ca, "DNS:other.invalid");
  use_pair(i.good, i.leaf);
  use_pair(i.wrong, i.other);
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/fake-eventsub-XXXXXX";
  i.dir = ::mkdtemp(tmpl);
  FILE* f = std::fopen((i.dir / "ca.pem").c_str(), "w");
  PEM_write_X509(f, i.ca.cert);
  std::fclose(f);

  // Port 0 lets the system choose a free port, which is read back after the bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  i.acceptor.open(ep.protocol());
  i.acceptor.set_option(tcp::acceptor::reuse_address(true));
  i.acceptor.bind(ep);
  i.acceptor.listen();
  i.port = i.acceptor.local_endpoint().port();
  // Spawned before run() is called, because an io_context without work returns from run()
  // immediately.
  asio::co_spawn(i.io, i.accept_loop(), asio::detached);
  i.thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

EventSubServer::~EventSubServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
    std::lock_guard g(impl->mutex);
    for (auto& c : impl->conns) {
      if (c->stream) beast::get_lowest_layer(*c->stream).socket().close(ec);
      if (c->wake) c->wake->cancel();
    }
  });
  // After stop() and join() no handler can run any more, so the directory and the key pairs can
  // go. Coroutines still suspended are destroyed with the io_context and do not resume.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::error_code ec;
  std::filesystem::remove_all(impl_->dir, ec);
  free_pair(impl_->leaf);
  free_pair(impl_->other);
  free_pair(impl_->ca);
}

std::uint16_t EventSubServer::port() const { return impl_->port; }
std::string EventSubServer::url() const { return "wss://127.0.0.1:" + std::to_string(impl_->port) + "/ws"; }
std::string EventSubServer::ca_file() const { return (impl_->dir / "ca.pem").string(); }

// Open connections keep the copy they took when accepted; queued scripts are used before this one.
void EventSubServer::set_script(EventSubScript script) {
  std::lock_guard g(impl_->mutex);
  impl_->script = std::move(script);
}
void EventSubServer::script_next(EventSubScript script) {
  std::lock_guard g(impl_->mutex);
  impl_->next_scripts.push_back(std::move(script));
}

// During a takeover two connections can carry the same session, and one open one is enough.
bool EventSubServer::session_live(const std::string& session_id) const {
  std::lock_guard g(impl_->mutex);
  for (auto& c : impl_->conns)
    if (c->open && c->session == session_id) return true;
  return false;
}

// Marks every connection with this session, so a pending deadline check finds the flag set; an
// unknown id changes nothing.
void EventSubServer::subscribed(const std::string& session_id) {
  std::lock_guard g(impl_->mutex);
  for (auto& c : impl_->conns)
    if (c->session == session_id) c->subscribed = true;
}

std::size_t EventSubServer::connection_count() const {
  std::lock_guard g(impl_->mutex);
  return impl_->conns.size();
}
// An index that does not exist yet answers false, and the getters below answer empty values, so a
// test can poll before the client has connected.
bool EventSubServer::is_open(std::size_t i) const {
  std::lock_guard g(impl_->mutex);
  return i < impl_->conns.size() && impl_->conns[i]->open;
}
std::string EventSubServer::session_id(std::size_t i) const {
  std::lock_guard g(impl_->mutex);
  return i < impl_->conns.size() ? impl_->conns[i]->session : "";
}
std::vector<std::string> EventSubServer::client_texts(std::size_t i) const {
  std::lock_guard g(impl_->mutex);
  return i < impl_->conns.size() ? impl_->conns[i]->texts : std::vector<std::string>{};
}
std::vector<std::string> EventSubServer::pongs(std::size_t i) const {
  std::lock_guard g(impl_->mutex);
  return i < impl_->conns.size() ? impl_->conns[i]->pongs : std::vector<std::string>{};
}
std::vector<std::chrono::steady_clock::time_point> EventSubServer::connection_times() const {
  std::lock_guard g(impl_->mutex);
  return impl_->times;
}

void EventSubServer::send_text(std::size_t i, std::string text) { impl_->enqueue(i, {Send::Kind::text, std::move(text)}); }

// The frame is only queued when this returns. Passing the id of an earlier message lets a test
// deliver a duplicate.
std::string EventSubServer::send_notification(std::size_t i, const std::string& subscription_type, json event,
                                              std::optional<std::string> message_id,
                                              std::optional<std::string> timestamp) {
  const std::string id = message_id.value_or(random_id());
  // session_id() takes the mutex itself, and the mutex is not recursive, so this must not be built
  // while holding it.
  json payload{{"subscription",
                {{"id", random_id()},
                 {"status", "enabled"},
                 {"type", subscription_type},
                 {"version", "1"},
                 {"cost", 0},
                 {"transport", {{"method", "websocket"}, {"session_id", session_id(i)}}},
                 {"created_at", twitch_time(std::chrono::system_clock::now())}}},
               {"event", std::move(event)}};
  send_text(i, Impl::frame("notification", std::move(payload), subscription_type, id, std::move(timestamp)).dump());
  return id;
}

void EventSubServer::send_revocation(std::size_t i, const std::string& subscription_type) {
  json payload{{"subscription", {{"id", random_id()}, {"status", "authorization_revoked"}, {"type", subscription_type}}}};
  send_text(i, Impl::frame("revocation", std::move(payload), subscription_type).dump());
}

void EventSubServer::send_reconnect(std::size_t i, Millis grace) {
  const std::string session = session_id(i);
  {
    std::lock_guard g(impl_->mutex);
    // Registered before the message is queued, so that a client which reconnects at once already
    // finds its session.
    impl_->reconnecting[session] = i;
  }
  json payload{{"session",
                {{"id", session},
                 {"status", "reconnecting"},
                 {"keepalive_timeout_seconds", nullptr},
                 {"reconnect_url", url() + "?reconnect=" + session},
                 {"connected_at", twitch_time(std::chrono::system_clock::now())}}}};
  send_text(i, Impl::frame("session_reconnect", std::move(payload)).dump());
  auto* impl = impl_.get();
  asio::co_spawn(impl_->io,
                 impl_->after(grace,
                              [impl, session, i] {
                                bool still;
                                {
                                  std::lock_guard g(impl->mutex);
                                  // Whoever erases the entry first decides: if the new connection
                                  // did, erase returns 0 and nothing happens; otherwise the old
                                  // connection is closed with 4004.
                                  still = impl->reconnecting.erase(session) > 0;
                                }
                                if (still) impl->enqueue(i, {Send::Kind::close, "reconnect grace time expired", 4004});
                              }),
                 asio::detached);
}

void EventSubServer::ping(std::size_t i, std::string payload) { impl_->enqueue(i, {Send::Kind::ping, std::move(payload)}); }
void EventSubServer::close(std::size_t i, std::uint16_t code, std::string reason) {
  impl_->enqueue(i, {Send::Kind::close, std::move(reason), code});
}
void EventSubServer::reset(std::size_t i) { impl_->enqueue(i, {Send::Kind::reset}); }
void EventSubServer::end(std::size_t i) { impl_->enqueue(i, {Send::Kind::end}); }

json EventSubServer::redemption_event(const std::string& id, const std::string& reward_id,
                                      const std::string& reward_title, const std::string& user_name,
                                      std::optional<std::string> user_input, std::string status) {
  // A missing user_input becomes an empty string, not null.
  return {{"id", id},
          {"broadcaster_user_id", "1"},
          {"broadcaster_user_login", "amy"},
          {"broadcaster_user_name", "Amy"},
          {"user_id", "77"},
          {"user_login", "viewer"},
          {"user_name", user_name},
          {"user_input", user_input ? json(*user_input) : json("")},
          {"status", status},
          {"reward", {{"id", reward_id}, {"title", reward_title}, {"cost", 100}, {"prompt", ""}}},
          {"redeemed_at", twitch_time(std::chrono::system_clock::now())}};
}

json EventSubServer::raid_event(const std::string& from_id, const std::string& from_name, std::uint32_t viewers) {
  std::string login = from_name;
  // The login is the lower-case name: "BigRaid" gives "bigraid". The cast is needed because
  // tolower is undefined for negative char values.
  for (auto& ch : login) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return {{"from_broadcaster_user_id", from_id},
          {"from_broadcaster_user_login", login},
          {"from_broadcaster_user_name", from_name},
          {"to_broadcaster_user_id", "1"},
          {"to_broadcaster_user_login", "amy"},
          {"to_broadcaster_user_name", "Amy"},
          {"viewers", viewers}};
}

std::string EventSubServer::twitch_time(std::chrono::system_clock::time_point at) {
  // Rounding down keeps the fraction non-negative even before 1970: a quarter second before the
  // epoch gives second -1 and 750000000 ns. Padding to nine digits turns 5 ms into ".005000000".
  const auto secs = std::chrono::floor<std::chrono::seconds>(at);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at - secs).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(nanos));
  return buf;
}

// Calls pred on the caller's thread without holding the mutex, so pred may use the locking
// getters. It is tested before the deadline, so a zero timeout still tests it once.
bool EventSubServer::wait_until(const std::function<bool()>& pred, Millis timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(5));
  }
  return true;
}

}  // namespace corvane::fakes
