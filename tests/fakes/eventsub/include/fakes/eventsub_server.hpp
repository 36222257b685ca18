#pragma once
// A scriptable Twitch EventSub websocket server on wss://127.0.0.1:PORT/ws for
// tests. It makes its own certificate authority at start (ca_file() holds it)
// with a server certificate for 127.0.0.1 and localhost, and one for another
// host that a connection can be scripted to present.
//
// Each connection follows a script: texts before the welcome, the welcome
// (late, missing, replaced), keep-alives or silence, a close 4003 when no
// subscription names its session in time. Tests then push notifications in
// Twitch's shapes, a session_reconnect (the new connection gets a welcome with
// the same session, then the old one is closed; 4004 when none comes within
// the grace time), pings, closes with any code and TCP resets. A client text
// frame is answered with close 4001. Client texts, pongs and connection times
// are recorded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::fakes {

using Millis = std::chrono::milliseconds;

struct EventSubScript {
  std::vector<std::string> before_welcome;  // texts sent first
  bool send_welcome = true;
  std::optional<std::string> welcome_text;  // replaces the welcome
  Millis welcome_delay{0};
  std::uint32_t keepalive_timeout_seconds = 10;
  std::optional<Millis> keepalive_every;  // none: no keep-alive messages
  bool wrong_host_certificate = false;    // presents the certificate of another host
  std::optional<Millis> subscription_deadline;  // close 4003 without a subscription by then
};

class EventSubServer {
 public:
  EventSubServer();
  ~EventSubServer();
  EventSubServer(const EventSubServer&) = delete;
  EventSubServer& operator=(const EventSubServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;      // "wss://127.0.0.1:PORT/ws"
  std::string ca_file() const;  // PEM of the fake's certificate authority

  void set_script(EventSubScript script);  // for every later connection
  void script_next(EventSubScript script);  // for the next connection only (queued)

  // For the fake Helix: a session that has an open connection, and a
  // subscription made for it (cancels its 4003 deadline).
  bool session_live(const std::string& session_id) const;
  void subscribed(const std::string& session_id);

  std::size_t connection_count() const;
  bool is_open(std::size_t connection) const;
  std::string session_id(std::size_t connection) const;
  std::vector<std::string> client_texts(std::size_t connection) const;
  std::vector<std::string> pongs(std::size_t connection) const;
  std::vector<std::chrono::steady_clock::time_point> connection_times() const;

  void send_text(std::size_t connection, std::string text);
  // A notification frame; answers its message id (a new one unless given).
  std::string send_notification(std::size_t connection, const std::string& subscription_type, nlohmann::json event,
                                std::optional<std::string> message_id = std::nullopt,
                                std::optional<std::string> timestamp = std::nullopt);
  void send_revocation(std::size_t connection, const std::string& subscription_type);
  // "session_reconnect" with a reconnect_url on this server.
  void send_reconnect(std::size_t connection, Millis grace = Millis(30000));
  void ping(std::size_t connection, std::string payload);
  void close(std::size_t connection, std::uint16_t code, std::string reason = "");
  void reset(std::size_t connection);  // TCP reset
  void end(std::size_t connection);    // the TCP stream ends, without a close frame

  // Twitch's event shapes.
  static nlohmann::json redemption_event(const std::string& id, const std::string& reward_id,
                                         const std::string& reward_title, const std::string& user_name,
                                         std::optional<std::string> user_input, std::string status = "unfulfilled");
  static nlohmann::json raid_event(const std::string& from_id, const std::string& from_name, std::uint32_t viewers);
  // "2026-01-01T10:00:00.123456789Z" for `at`.
  static std::string twitch_time(std::chrono::system_clock::time_point at);

  // Polls `pred` until it holds or `timeout` passes.
  bool wait_until(const std::function<bool()>& pred, Millis timeout = Millis(5000)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // handlers on its loop hold plain pointers into it
};

}  // namespace corvane::fakes
