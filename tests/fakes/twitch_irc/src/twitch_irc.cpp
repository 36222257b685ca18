/*
 * Runs a small TLS chat server on one io thread: an accepted socket is handshaken, given an index,
 * and then read line by line, with each line recorded before it is answered through a
 * per-connection write queue. Recorded lines, tokens, badges, delays and open flags sit behind a
 * mutex, so callers' threads reach them directly. Connections, timers and the mute and hold
 * switches belong to the io thread, so the public methods that touch them post a handler and
 * return before it has run. Waiters sleep on a condition variable that is notified when a line,
 * connection or close is recorded.
 */
#include "fakes/twitch_irc.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "throwaway_ca.hpp"

namespace corvane::fakes {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// State of one client, touched on the io thread. Pending handlers share ownership, which keeps the
// stream and `chunk` alive while an operation uses them. `index` is its position in `conns`,
// `lines` and `open_flags`.
struct Conn {
  Conn(asio::io_context& io, ssl::context& ctx) : stream(io, ctx) {}
  ssl::stream<tcp::socket> stream;
  std::size_t index = 0;
  std::string buffer;
  std::deque<std::string> out;
  bool writing = false;
  bool open = true;
  // Set after a failed login: the FIN waits until the queue has drained, so the client still gets
  // the notice.
  bool close_after_write = false;
  bool tags = false, commands = false;
  std::string token, nick;
  bool welcomed = false;
  // Stored without the '#'; empty until a JOIN is answered, and replaced by a later JOIN.
  std::optional<std::string> channel;
  std::optional<Clock::time_point> ping_sent;  // awaiting a PONG
  char chunk[4096];
};

// Splits at the first " :", so later colons stay in the text: "#amy :a :b" gives "a :b". Without a
// match the result is empty.
std::string after_colon(const std::string& s) {
  auto c = s.find(" :");
  return c == std::string::npos ? std::string() : s.substr(c + 2);
}

}  // namespace

// Handlers and coroutines hold a plain pointer: the io thread ends before Impl
// does, and a shared one left in a pending handler would keep Impl (and the
// io_context that holds the handler) alive for ever.
struct TwitchIrc::Impl {
  asio::io_context io;
  ssl::context ctx{ssl::context::tls_server};
  std::optional<tcp::acceptor> acceptor;
  int port = 0;
  std::filesystem::path dir;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::string> tokens{{"tok", "amy"}};
  std::map<std::string, std::string> badges;  // login → badges tag, under `mutex`
  // Takes the mutex itself, so it must not be called with the mutex held: std::mutex is not
  // recursive.
  std::string badges_of(const std::string& login) {
    std::lock_guard lock(mutex);
    auto it = badges.find(login);
    return it == badges.end() ? std::string() : it->second;
  }
  std::vector<std::vector<IrcLine>> lines;    // per connection
  std::vector<std::chrono::milliseconds> delays;  // of delay_lines, under `mutex`
  std::vector<std::size_t> delayed_from;          // per connection: its line count at delay_lines
  // Closed connections stay in the list until shutdown, so an index keeps naming the same
  // connection.
  std::vector<std::shared_ptr<Conn>> conns;   // io thread only
  std::vector<bool> open_flags;
  std::chrono::milliseconds pong_deadline{0};
  std::chrono::milliseconds ping_period{0};
  bool held = false;
  bool muted = false;
  std::string address;
  bool accepting = false;
  asio::steady_timer ping_timer{io};

  // Called after the mutex is released, so a woken waiter can take it at once.
  void touched() { changed.notify_all(); }

  // Keeps at most one accept pending; `accepting` makes repeated calls harmless. It does nothing
  // while held or while the port is closed.
  void start_accept() {
    if (held || !acceptor || accepting) return;
    accepting = true;
    auto* self = this;
    auto conn = std::make_shared<Conn>(io, ctx);
    acceptor->async_accept(conn->stream.lowest_layer(), [self, conn](boost::system::error_code ec) {
      self->accepting = false;
      if (ec) {
        // operation_aborted means the accept was cancelled or its acceptor closed on purpose, so
        // it is not retried here; releasing the hold or reopening the port starts it again.
        if (ec != asio::error::operation_aborted && self->acceptor) self->start_accept();
        return;
      }
      // The next accept starts before this handshake, so a client that stalls in TLS does not
      // block others.
      self->start_accept();
      conn->stream.async_handshake(ssl::stream_base::server, [self, conn](boost::system::error_code hec) {
        if (hec) return;
        {
          // Registration comes after the handshake, so a failed one uses up no index. The three
          // vectors grow together under the lock, which keeps them aligned.
          std::lock_guard lock(self->mutex);
          conn->index = self->conns.size();
          self->conns.push_back(conn);
          self->lines.emplace_back();
          self->open_flags.push_back(true);
        }
        self->touched();
        self->read(conn);
      });
    });
  }

  // Reads in a loop, cutting `buffer` at each LF. A partial line stays there for the next read:
  // "PI" then "NG\r\n" is handled once, as "PING\r\n". Complete lines are handled before the error
  // check, so bytes already received are not lost when the connection ends.
  void read(std::shared_ptr<Conn> c) {
    auto* self = this;
    c->stream.async_read_some(asio::buffer(c->chunk), [self, c](boost::system::error_code ec, std::size_t n) {
      c->buffer.append(c->chunk, n);
      for (auto lf = c->buffer.find('\n'); lf != std::string::npos; lf = c->buffer.find('\n')) {
        std::string line = c->buffer.substr(0, lf + 1);
        c->buffer.erase(0, lf + 1);
        self->handle(c, line);
      }
      if (ec || !c->open) {
        self->closed(c);
        return;
      }
      self->read(c);
    });
  }

  // Reached from the read loop when it ends, whether the peer closed or reset_conn closed the
  // socket and aborted the pending read. This is where is_open() turns false.
  void closed(const std::shared_ptr<Conn>& c) {
    c->open = false;
    boost::system::error_code ec;
    c->stream.lowest_layer().close(ec);
    {
      std::lock_guard lock(mutex);
      if (c->index < open_flags.size()) open_flags[c->index] = false;
    }
    touched();
  }

  // Queues bytes in order and starts the writer if it is idle. Writes must not overlap on one TLS
  // stream, so `writing` admits one at a time and write_next chains the rest.
  void send(const std::shared_ptr<Conn>& c, std::string bytes) {
    if (!c->open) return;
    c->out.push_back(std::move(bytes));
    if (!c->writing) write_next(c);
  }

  void write_next(std::shared_ptr<Conn> c) {
    if (c->out.empty()) {
      c->writing = false;
      if (c->close_after_write) finish_conn(c);
      return;
    }
    c->writing = true;
    auto* self = this;
    // The handler holds this string as well, because async_write needs the bytes to stay valid
    // until it completes.
    auto data = std::make_shared<std::string>(std::move(c->out.front()));
    c->out.pop_front();
    asio::async_write(c->stream, asio::buffer(*data), [self, c, data](boost::system::error_code ec, std::size_t) {
      if (ec) {
        c->writing = false;
        return;
      }
      self->write_next(c);
    });
  }

  // Shuts down the sending side at the TCP level, without a TLS close_notify. The read loop goes
  // on, so the connection counts as open until the client ends its side too.
  void finish_conn(const std::shared_ptr<Conn>& c) {
    boost::system::error_code ec;
    c->stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ec);
  }

  void reset_conn(const std::shared_ptr<Conn>& c) {
    boost::system::error_code ec;
    // Linger with a zero timeout makes close() drop unsent data and send RST instead of FIN.
    c->stream.lowest_layer().set_option(asio::socket_base::linger(true, 0), ec);
    c->stream.lowest_layer().close(ec);
  }

  void line_to(const std::shared_ptr<Conn>& c, const std::string& line) { send(c, line + "\r\n"); }

  // Records the raw line first, then answers it, so a line is in the record even when it is muted,
  // refused or not understood.
  void handle(const std::shared_ptr<Conn>& c, std::string line) {
    {
      std::lock_guard lock(mutex);
      auto& got = lines[c->index];
      auto at = Clock::now();
      if (!delays.empty()) {
        // Counts from the line total noted by delay_lines; a connection opened since then has no
        // entry and counts from 0. With 3 earlier lines and delays of 50 and 10 ms, line index 3
        // gets 50, index 4 gets 10 and index 5 gets 50 again.
        const std::size_t from = c->index < delayed_from.size() ? delayed_from[c->index] : 0;
        at += delays[(got.size() - from) % delays.size()];
        // A short delay after a long one could put this line before its predecessor, so it is
        // raised to that line's arrival time.
        if (!got.empty()) at = std::max(at, got.back().at);
      }
      got.push_back({line, at});
    }
    touched();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto space = line.find(' ');
    // With no space, find() gives npos and the whole line becomes the command.
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "CAP" && rest.starts_with("REQ")) {
      // Both flags are set afresh by each REQ, so a later request that leaves out tags turns them
      // off.
      const std::string caps = after_colon(line);
      c->tags = caps.find("twitch.tv/tags") != std::string::npos;
      c->commands = caps.find("twitch.tv/commands") != std::string::npos;
      line_to(c, ":tmi.twitch.tv CAP * ACK :" + caps);
    } else if ((command == "PASS" || command == "NICK" || command == "JOIN") && muted) {
      // A muted PASS is not stored either, so a client must send it again once muting ends.
      return;
    } else if (command == "PASS") {
      // Draws no answer; the token is checked when NICK arrives, so PASS has to come first.
      // "oauth:tok" and "tok" are stored alike.
      c->token = rest.starts_with("oauth:") ? rest.substr(6) : rest;
    } else if (command == "NICK") {
      c->nick = rest;
      std::string login;
      {
        std::lock_guard lock(mutex);
        auto it = tokens.find(c->token);
        if (it != tokens.end()) login = it->second;
      }
      // An unknown token leaves `login` empty; a known one must also belong to the nick given.
      if (login.empty() || login != c->nick) {
        line_to(c, ":tmi.twitch.tv NOTICE * :Login authentication failed");
        c->close_after_write = true;
        // Normally the notice is still being written and write_next sends the FIN once it is out;
        // this covers the case where no write is under way.
        if (!c->writing) finish_conn(c);
        return;
      }
      c->welcomed = true;
      const std::string& n = c->nick;
      for (std::string l : {"001 " + n + " :Welcome, GLHF!", "002 " + n + " :Your host is tmi.twitch.tv",
                            "003 " + n + " :This server is rather new", "004 " + n + " :-",
                            "375 " + n + " :-", "372 " + n + " :You are in a maze of twisty passages, all alike.",
                            "376 " + n + " :>"})
        line_to(c, ":tmi.twitch.tv " + l);
    } else if (command == "JOIN" && c->welcomed) {
      const std::string ch = rest.starts_with("#") ? rest.substr(1) : rest;
      c->channel = ch;
      const std::string& n = c->nick;
      line_to(c, ":" + n + "!" + n + "@" + n + ".tmi.twitch.tv JOIN #" + ch);
      line_to(c, ":" + n + ".tmi.twitch.tv 353 " + n + " = #" + ch + " :" + n);
      line_to(c, ":" + n + ".tmi.twitch.tv 366 " + n + " #" + ch + " :End of /NAMES list");
      if (c->commands) {
        // The commands capability decides whether ROOMSTATE and USERSTATE are sent, and the tags
        // capability whether they carry a tag prefix.
        std::string room = c->tags ? "@emote-only=0;followers-only=-1;r9k=0;room-id=1;slow=0;subs-only=0 " : "";
        const std::string b = badges_of(n);
        const std::string mod = b.find("moderator") != std::string::npos ? "1" : "0";
        std::string user = c->tags ? "@badge-info=;badges=" + b + ";color=;display-name=" + n + ";emote-sets=0;mod=" + mod +
                                         ";subscriber=0;user-type= "
                                   : "";
        line_to(c, room + ":tmi.twitch.tv ROOMSTATE #" + ch);
        line_to(c, user + ":tmi.twitch.tv USERSTATE #" + ch);
      }
    } else if (command == "PING") {
      line_to(c, ":tmi.twitch.tv PONG tmi.twitch.tv :" + (rest.starts_with(":") ? rest.substr(1) : rest));
    } else if (command == "PONG") {
      c->ping_sent.reset();
    } else if (command == "PRIVMSG" && c->welcomed) {
      // The length leaves out the '#': for "#amy :hi" the space is at 4, so 3 characters from
      // position 1 give "amy".
      const std::string ch = rest.substr(rest.starts_with("#") ? 1 : 0, rest.find(' ') - (rest.starts_with("#") ? 1 : 0));
      const std::string text = after_colon(" " + rest);
      for (auto& other : conns) {
        // The sender gets no echo. A connection that has not joined has an empty `channel`, which
        // never equals a name.
        if (other == c || !other->open || other->channel != ch) continue;
        const std::string& n = c->nick;
        std::string tags = other->tags ? "@badges=" + badges_of(n) + ";color=;display-name=" + n + ";mod=0;user-id=2 " : "";
        line_to(other, tags + ":" + n + "!" + n + "@" + n + ".tmi.twitch.tv PRIVMSG #" + ch + " :" + text);
      }
    }
  }

  void ping_all() {
    for (auto& c : conns) {
      if (!c->open) continue;
      line_to(c, "PING :tmi.twitch.tv");
      // One deadline runs at a time, counted from the oldest unanswered PING: with 500 ms and
      // PINGs at 0 and 300, a silent client is reset at 500.
      if (pong_deadline.count() > 0 && !c->ping_sent) {
        c->ping_sent = Clock::now();
        auto timer = std::make_shared<asio::steady_timer>(io, pong_deadline);
        auto* self = this;
        // The handler owns the timer; otherwise it would be destroyed on leaving this block and
        // its wait cancelled.
        timer->async_wait([self, c, timer](boost::system::error_code) {
          if (c->ping_sent && c->open) self->reset_conn(c);  // Twitch drops a connection that missed its PONG
        });
      }
    }
  }

  void schedule_ping() {
    if (ping_period.count() <= 0) return;
    auto* self = this;
    ping_timer.expires_after(ping_period);
    ping_timer.async_wait([self](boost::system::error_code ec) {
      // An error means the wait was cancelled by a new period or by shutdown, so this chain ends
      // here.
      if (ec) return;
      self->ping_all();
      self->schedule_ping();
    });
  }

  // On the first call `port` is 0 and the system picks one. The number is kept, so reopening after
  // refuse_for binds the same port and url() stays valid.
  void open_acceptor() {
    tcp::endpoint ep(asio::ip::make_address(address), static_cast<unsigned short>(port));
    acceptor.emplace(io);
    acceptor->open(ep.protocol());
    // Allows binding again while earlier connections on this port are still in TIME_WAIT.
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(ep);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
    start_accept();
  }

  template <class F>
  void on_io(F f) {
    // Hands work to the io thread, which owns the connections. Handlers posted by one thread run
    // in the order posted.
    asio::post(io, std::move(f));
  }

  template <class F>
  void each(std::size_t which, F f) {
    // Visits closed connections too, and an index with no connection does nothing.
    for (auto& c : conns)
      if (which == kAll || c->index == which) f(c);
  }
};

TwitchIrc::TwitchIrc(std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  auto certs = make_throwaway_certificates();
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/corvane-irc-XXXXXX";
  impl_->dir = ::mkdtemp(pattern);
  std::ofstream(impl_->dir / "ca.pem") << certs.ca_pem;
  impl_->ctx.use_certificate_chain(asio::buffer(certs.leaf_pem));
  impl_->ctx.use_private_key(asio::buffer(certs.leaf_key_pem), ssl::context::pem);
  // Listening starts before the thread does, so the port is known when the constructor returns and
  // early clients wait in the backlog.
  impl_->open_acceptor();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Sockets are closed on the io thread, and join() returns before Impl is destroyed, so no handler
// runs with a dangling pointer to it.
TwitchIrc::~TwitchIrc() {
  impl_->on_io([impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
    impl->acceptor.reset();
    impl->ping_timer.cancel();
    for (auto& c : impl->conns) {
      c->open = false;
      c->stream.lowest_layer().close(ec);
    }
    impl->conns.clear();
    impl->io.stop();
  });
  impl_->thread.join();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(impl_->dir, ec);
}

std::string TwitchIrc::url() const { return "ircs://" + impl_->address + ":" + std::to_string(impl_->port); }
int TwitchIrc::port() const { return impl_->port; }
std::string TwitchIrc::ca_file() const { return (impl_->dir / "ca.pem").string(); }

// Looked up at NICK, so it affects later sign-ins; a token given twice takes the newer login.
void TwitchIrc::accept_token(const std::string& token, const std::string& login) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens[token] = login;
}

// Read when a USERSTATE or relayed line is built; a change does not resend a USERSTATE already
// sent.
void TwitchIrc::set_badges(const std::string& login, const std::string& badges) {
  std::lock_guard lock(impl_->mutex);
  impl_->badges[login] = badges;
}

void TwitchIrc::mute_sign_in(bool mute) {
  impl_->on_io([impl = impl_.get(), mute] { impl->muted = mute; });
}

std::size_t TwitchIrc::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines.size();
}

void TwitchIrc::delay_lines(std::vector<std::chrono::milliseconds> delays) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays = std::move(delays);
  impl_->delayed_from.clear();
  // Notes how many lines each connection has so far, so the cycle starts with its next line;
  // recorded times are left alone.
  for (const auto& got : impl_->lines) impl_->delayed_from.push_back(got.size());
}

std::vector<IrcLine> TwitchIrc::lines(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  return connection < impl_->lines.size() ? impl_->lines[connection] : std::vector<IrcLine>{};
}

std::vector<IrcLine> TwitchIrc::chat_lines() const {
  std::vector<IrcLine> out;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& connection : impl_->lines)
      for (const auto& l : connection)
        if (l.text.starts_with("PRIVMSG ")) out.push_back(l);
  }
  // Sorts by arrival across connections; with equal times, the lower connection index comes first.
  std::stable_sort(out.begin(), out.end(), [](const IrcLine& a, const IrcLine& b) { return a.at < b.at; });
  return out;
}

std::vector<std::string> TwitchIrc::texts(std::size_t connection) const {
  std::vector<std::string> out;
  for (auto& l : lines(connection)) out.push_back(l.text);
  return out;
}

// Compares whole lines, so `text` needs its line end: "PING\r\n" matches where "PING" would not.
std::size_t TwitchIrc::count_text(std::size_t connection, const std::string& text) const {
  std::lock_guard lock(impl_->mutex);
  if (connection >= impl_->lines.size()) return 0;
  const auto& got = impl_->lines[connection];
  return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [&](const IrcLine& l) { return l.text == text; }));
}

bool TwitchIrc::wait_for_text(std::size_t connection, const std::string& text, std::size_t times,
                              std::chrono::milliseconds timeout) const {
  return wait_until([&] { return count_text(connection, text) >= times; }, timeout);
}

bool TwitchIrc::is_open(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  return connection < impl_->open_flags.size() && impl_->open_flags[connection];
}

// The timeout becomes one fixed deadline, so frequent changes do not extend the wait.
bool TwitchIrc::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  std::unique_lock lock(impl_->mutex);
  for (;;) {
    // `ready` runs unlocked because it usually calls methods such as count_text, which take the
    // same mutex.
    lock.unlock();
    if (ready()) return true;
    lock.lock();
    if (impl_->changed.wait_until(lock, until) == std::cv_status::timeout) {
      lock.unlock();
      // One last check at the deadline, so a condition that came true late still counts.
      return ready();
    }
  }
}

// Each connection gets the line under its own joined channel. Empty `tags` leave out the prefix,
// even for clients that asked for tags.
void TwitchIrc::deliver(const std::string& tags, const std::string& nick, const std::string& text) {
  impl_->on_io([impl = impl_.get(), tags, nick, text] {
    for (auto& c : impl->conns) {
      if (!c->open || !c->channel) continue;
      std::string t = c->tags && !tags.empty() ? "@" + tags + " " : "";
      impl->line_to(c, t + ":" + nick + "!" + nick + "@" + nick + ".tmi.twitch.tv PRIVMSG #" + *c->channel + " :" + text);
    }
  });
}

void TwitchIrc::send_raw(const std::string& bytes, std::size_t connection) {
  impl_->on_io([impl = impl_.get(), bytes, connection] {
    // Goes through the same queue as the replies, so the bytes cannot land inside another line
    // being written.
    impl->each(connection, [&](auto& c) { impl->send(c, bytes); });
  });
}

void TwitchIrc::ping() {
  impl_->on_io([impl = impl_.get()] { impl->ping_all(); });
}

void TwitchIrc::set_pong_deadline(std::chrono::milliseconds deadline) {
  impl_->on_io([impl = impl_.get(), deadline] { impl->pong_deadline = deadline; });
}

void TwitchIrc::set_ping_period(std::chrono::milliseconds period) {
  impl_->on_io([impl = impl_.get(), period] {
    impl->ping_period = period;
    // Needed for a period of 0, where schedule_ping returns without touching the timer and the old
    // wait would still fire.
    impl->ping_timer.cancel();
    impl->schedule_ping();
  });
}

void TwitchIrc::finish(std::size_t connection) {
  impl_->on_io([impl = impl_.get(), connection] { impl->each(connection, [&](auto& c) { impl->finish_conn(c); }); });
}

void TwitchIrc::reset(std::size_t connection) {
  impl_->on_io([impl = impl_.get(), connection] { impl->each(connection, [&](auto& c) { impl->reset_conn(c); }); });
}

// Closes the listening socket, so new connects are refused, while established connections carry
// on.
void TwitchIrc::refuse_for(std::chrono::milliseconds period) {
  impl_->on_io([impl = impl_.get(), period] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
    impl->acceptor.reset();
    auto timer = std::make_shared<asio::steady_timer>(impl->io, period);
    timer->async_wait([impl, timer](boost::system::error_code) { impl->open_acceptor(); });
  });
}

void TwitchIrc::hold_accept(bool hold) {
  impl_->on_io([impl = impl_.get(), hold] {
    impl->held = hold;
    if (!hold) impl->start_accept();
    else if (impl->acceptor && impl->accepting) {
      boost::system::error_code ec;
      // The listening socket stays open, so the system still completes TCP connects and queues
      // them; cancelling the pending accept keeps the next one from being taken.
      impl->acceptor->cancel(ec);
    }
  });
}

}  // namespace corvane::fakes
