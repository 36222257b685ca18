#pragma once
// Twitch chat's IRC service over TLS on 127.0.0.1, for tests and the driver.
// A throwaway CA and a leaf for 127.0.0.1 and localhost are made at start;
// ca_file() names the CA's PEM file (point SSL_CERT_FILE at it).
//
// Per connection it records every raw line received, with its time, and
// answers as Twitch does: CAP REQ → ACK; PASS + NICK with an accepted token
// and its login → 001–004 and 375/372/376, else "Login authentication failed"
// and the connection closes; JOIN → JOIN, 353, 366 and, with the commands
// capability, ROOMSTATE/USERSTATE; PING → PONG. A PRIVMSG from one connection
// reaches every other connection joined to the channel; deliver() sends a
// viewer's line to every joined connection. Tags go only where asked for.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::fakes {

struct IrcLine {
  std::string text;  // as received, line end included
  std::chrono::steady_clock::time_point at;
};

class TwitchIrc {
 public:
  // Accepts the token "tok" for the login "amy". `address` is the loopback
  // address it listens on (its certificate names only 127.0.0.1 and localhost).
  explicit TwitchIrc(std::string address = "127.0.0.1");
  ~TwitchIrc();
  TwitchIrc(const TwitchIrc&) = delete;
  TwitchIrc& operator=(const TwitchIrc&) = delete;

  std::string url() const;  // "ircs://127.0.0.1:PORT"
  int port() const;
  std::string ca_file() const;

  void accept_token(const std::string& token, const std::string& login);
  // The badges tag of a login's USERSTATE and of its lines relayed to others
  // ("broadcaster/1", "moderator/1"); none by default.
  void set_badges(const std::string& login, const std::string& badges);
  // While muted, PASS, NICK and JOIN draw no answer at all.
  void mute_sign_in(bool mute);

  // From now on each connection's lines are taken as arriving these delays
  // later, in turn and over again, as over a link whose delay differs from
  // line to line; a line never arrives before the one before it. Their `at`
  // is that arrival, not the moment the line was read here.
  void delay_lines(std::vector<std::chrono::milliseconds> delays);

  // Connections that completed the TLS handshake, in order.
  std::size_t connection_count() const;
  std::vector<IrcLine> lines(std::size_t connection) const;
  std::vector<std::string> texts(std::size_t connection) const;
  // Every PRIVMSG line received on any connection, in the order they arrived.
  std::vector<IrcLine> chat_lines() const;
  bool is_open(std::size_t connection) const;
  // How many times `text` (line end included) has arrived on the connection.
  std::size_t count_text(std::size_t connection, const std::string& text) const;
  // Waits until `ready` holds (checked after every change), at most `timeout`.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `text` has arrived `times` times on the connection: a reply
  // the client has written may not have been read here yet.
  bool wait_for_text(std::size_t connection, const std::string& text, std::size_t times = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // A viewer's line in every joined channel: "@<tags> :<nick>!<nick>@<nick>.tmi.twitch.tv PRIVMSG #<c> :<text>".
  void deliver(const std::string& tags, const std::string& nick, const std::string& text);
  // Bytes as given, to one connection or (npos) to every open one.
  static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
  void send_raw(const std::string& bytes, std::size_t connection = kAll);
  // "PING :tmi.twitch.tv" to every open connection; one that has not answered
  // within the PONG deadline (when set) is closed, and a later PONG is dropped.
  void ping();
  void set_pong_deadline(std::chrono::milliseconds deadline);
  // PINGs on their own every `period` (0: none).
  void set_ping_period(std::chrono::milliseconds period);

  void finish(std::size_t connection = kAll);  // FIN
  void reset(std::size_t connection = kAll);   // RST
  // Refuses connections for `period` (the port is closed, then reopened).
  void refuse_for(std::chrono::milliseconds period);
  // While held, TCP connections wait in the backlog without a TLS handshake.
  void hold_accept(bool hold);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;  // handlers on its loop hold plain pointers into it
};

}  // namespace corvane::fakes
