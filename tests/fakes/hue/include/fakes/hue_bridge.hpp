#pragma once
// A Hue bridge (local REST interface, API version 1) and the cloud discovery
// endpoint, served on 127.0.0.1 for tests and the headless driver.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace corvane::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  std::string path;    // decoded
  std::string body;
};

class HueBridge {
 public:
  HueBridge();  // starts serving at once, with a small demo home
  ~HueBridge();
  HueBridge(const HueBridge&) = delete;
  HueBridge& operator=(const HueBridge&) = delete;

  // "127.0.0.1:PORT", the way a bridge address is given.
  std::string address() const;
  int port() const { return port_; }

  // Lets the next pairing requests through until released.
  void press_link_button(bool pressed = true);
  // Adds a known user name (a key issued earlier) or withdraws one.
  void add_user(const std::string& username);
  void revoke_user(const std::string& username);
  bool knows_user(const std::string& username) const;

  // Replaces the bridge's resources (objects keyed by id, as the bridge lists them).
  void set_lights(nlohmann::json lights);
  void set_groups(nlohmann::json groups);
  void set_scenes(nlohmann::json scenes);
  nlohmann::json light(const std::string& id) const;
  nlohmann::json group(const std::string& id) const;

  // A silent bridge takes connections and never answers until released.
  void set_silent(bool silent);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  void route();
  bool wait_while_silent();
  void record(const std::string& method, const std::string& target, const std::string& path,
              const std::string& body);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable silence_ended_;
  bool silent_ = false;
  bool stopping_ = false;
  bool button_ = false;
  int issued_ = 0;
  std::set<std::string> users_;
  nlohmann::json lights_, groups_, scenes_;
  std::vector<RecordedRequest> requests_;
};

// The cloud discovery service: answers GET / with a fixed status and body.
class HueDiscovery {
 public:
  HueDiscovery();
  ~HueDiscovery();
  HueDiscovery(const HueDiscovery&) = delete;
  HueDiscovery& operator=(const HueDiscovery&) = delete;

  // "http://127.0.0.1:PORT/"
  std::string url() const;
  void set_reply(int status, std::string body);
  void set_bridges(const nlohmann::json& bridges) { set_reply(200, bridges.dump()); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "[]";
};

}  // namespace corvane::fakes
