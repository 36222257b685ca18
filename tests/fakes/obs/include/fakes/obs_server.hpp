#pragma once
// A scriptable obs-websocket 5 server on 127.0.0.1 for tests: Hello with or
// without authentication, Identify checked, requests answered from a script
// (status, comment, data, delay, held answers, no answer, duplicates, raw answers), events
// pushed on demand, and closing after a number of messages.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::fakes {

using json = nlohmann::json;
using Millis = std::chrono::milliseconds;

struct ObsReply {
  bool with_status = true;  // false: the response has no requestStatus
  bool result = true;
  std::optional<std::int64_t> code;  // default: 100 on success, 600 on failure
  std::optional<std::string> comment;
  std::optional<json> data;  // responseData
  Millis delay{0};
  bool answer = true;  // false: never answered
  int copies = 1;      // 2 sends the same response twice
  // When set, sent as the whole `d` (a "requestId" member is added unless present).
  std::optional<json> raw;
  bool raw_keeps_id = false;  // true: send `raw` without touching its requestId

  static ObsReply ok(json data = nullptr) {
    ObsReply r;
    if (!data.is_null()) r.data = std::move(data);
    return r;
  }
  static ObsReply fail(std::int64_t code, std::optional<std::string> comment = std::nullopt) {
    ObsReply r;
    r.result = false;
    r.code = code;
    r.comment = std::move(comment);
    return r;
  }
};

struct ObsServerOptions {
  std::optional<std::string> password;  // set: Hello asks for authentication
  std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
  std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
  bool send_hello = true;
  std::optional<std::string> hello_text;       // replaces the Hello
  std::optional<std::string> identified_text;  // replaces the Identified
  bool answer_identify = true;                 // false: silence after Identify
  int close_after_messages = -1;               // close on receiving this many messages, the last unhandled (0: at once)
  bool close_with_frame = true;                // false: drop the TCP connection instead
};

class ObsServer {
 public:
  explicit ObsServer(ObsServerOptions options = {});
  ~ObsServer();
  ObsServer(const ObsServer&) = delete;
  ObsServer& operator=(const ObsServer&) = delete;

  std::uint16_t port() const;

  void reply(const std::string& request_type, ObsReply reply);
  void handler(const std::string& request_type, std::function<ObsReply(const json& request_data)> fn);
  // Requests of this type are handled when they arrive, but answered only
  // after release_answers.
  void hold_answers(const std::string& request_type);
  void release_answers(const std::string& request_type);

  // op 5 to every identified client.
  void send_event(json d);
  // A close frame to every client.
  void close_clients();

  std::vector<json> requests() const;    // the `d` of every Request, in arrival order
  std::vector<json> identifies() const;  // the `d` of every Identify
  std::vector<std::string> request_types() const;
  bool wait_for_requests(std::size_t n, Millis timeout = Millis(3000)) const;
  int connections_accepted() const;
  int open_connections() const;
  // Close frames the clients sent (a dropped connection sends none).
  int close_frames_received() const;
  bool wait_for_open_connections(int n, Millis timeout = Millis(3000)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // handlers on its loop hold plain pointers into it
};

}  // namespace corvane::fakes
