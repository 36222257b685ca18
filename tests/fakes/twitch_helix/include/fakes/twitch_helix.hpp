#pragma once
// Twitch's Helix API and its OAuth authorize page on 127.0.0.1, for tests and
// the headless driver. One server answers both (helix_url() == auth_url()).
//
// Helix: tokens map to users; every /helix/ request needs "Authorization:
// Bearer <known token>" and the expected "Client-Id", else 401. Each route
// answers from a small channel model (stream, channel, categories, polls,
// predictions, clips) unless a reply is scripted for its method and path.
// Every request is recorded as it arrived (method, path, raw query, headers in
// order, raw body).
//
// Authorize: GET /oauth2/authorize checks client_id, response_type=token, the
// scopes and a localhost redirect, then answers 302 to
// <redirect_uri>#access_token=<token>&scope=…&state=<state>&token_type=bearer
// (or the scripted denial / a wrong state).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/twitch_helix_raids.hpp"

namespace corvane::fakes {

struct HelixRecord {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;   // raw
  std::optional<std::string> header(std::string_view name) const;
};

struct HelixUser {
  std::string id;
  std::string login;
  std::string display_name;
  std::string broadcaster_type;
};

struct ScriptedReply {
  enum class Kind {
    Normal,      // status and body as given
    Unreadable,  // the status, "Content-Length: 100", 10 bytes, then the connection closes
    Stall,       // reads the request and never answers
    Close,       // reads the request and closes the connection without answering
  };
  int status = 200;
  std::string body;
  Kind kind = Kind::Normal;
  std::chrono::milliseconds delay{0};  // waited before the answer (or the close)
};

// A channel-point redemption as the fake keeps it.
struct FakeRedemption {
  std::string id;
  std::string reward_id;
  std::string user_name;
  std::optional<std::string> user_input;
  std::string status = "UNFULFILLED";
  std::string redeemed_at;  // RFC 3339, as Helix writes it
};

// Bodies a 2xx reply may carry that no Helix reader accepts.
inline const std::vector<std::string> kMalformedHelixBodies = {
    "", "not json", "[]", "{}", "{\"data\":null}", "{\"data\":{}}", "{\"data\":[{\"id\":1}]}"};

class TwitchHelix {
 public:
  // Starts serving at once with the demo account: token "tok" → user "1",
  // "amy"/"Amy", affiliate, live with 5 viewers ("T" in "G" since 2024-01-01).
  explicit TwitchHelix(std::string client_id = "");
  ~TwitchHelix();
  TwitchHelix(const TwitchHelix&) = delete;
  TwitchHelix& operator=(const TwitchHelix&) = delete;

  std::string helix_url() const;  // "http://127.0.0.1:PORT"
  std::string auth_url() const;   // the same server
  int port() const { return port_; }
  const std::string& client_id() const { return client_id_; }

  void add_user(const std::string& token, HelixUser user);
  void revoke_token(const std::string& token);

  // Replies for one route ("GET", "/helix/streams") until cleared.
  void script(const std::string& method, const std::string& path, ScriptedReply reply);
  void clear_scripts();

  // The channel model.
  void set_live(std::optional<nlohmann::json> stream);  // nullopt: offline
  nlohmann::json channel() const;
  void set_channel(nlohmann::json channel);

  // The authorize page.
  void set_authorize_token(std::string token);
  void deny_authorization(bool deny = true);
  void answer_wrong_state(bool wrong = true);

  // The raid finder's channels, follows and pending raid.
  HelixRaids& raids() { return *raids_; }

  // Channel points (src/channel_points.cpp): rewards with the 8 fields the
  // interface sees plus the extra members of real replies; redemptions per
  // reward, listed by reward_id and status, sorted (OLDEST unless
  // sort=NEWEST), cut to `first`. An unknown reward answers 404; a status
  // change is accepted only from UNFULFILLED.
  std::string add_reward(nlohmann::json settings);  // answers the new id
  std::string add_redemption(FakeRedemption redemption);  // id filled in when empty
  nlohmann::json rewards() const;
  std::vector<FakeRedemption> redemptions() const;
  // `at` as Helix writes it, with `fraction_digits` digits (0: none).
  static std::string helix_time(std::chrono::system_clock::time_point at, int fraction_digits = 0);

  // EventSub subscriptions (POST /helix/eventsub/subscriptions): 202 with
  // Twitch's reply for a session `live` calls open, else 400; 409 for a type
  // and condition already subscribed on that session (they carry over a
  // reconnect). `subscribed` hears the session of each accepted one.
  void set_eventsub_sessions(std::function<bool(const std::string&)> live,
                             std::function<void(const std::string&)> subscribed = {});
  // A reply for one subscription type instead of the model, until cleared.
  void script_subscription(const std::string& type, ScriptedReply reply);
  nlohmann::json subscriptions() const;  // the accepted ones, in order

  // The next request on this route waits, once recorded, until release_held();
  // it is then answered as it would be at that moment.
  void hold_next(const std::string& method, const std::string& path);
  bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void release_held();

  std::vector<HelixRecord> requests() const;
  // Requests under /helix/ only.
  std::vector<HelixRecord> helix_requests() const;
  void clear_requests();

 private:
  struct Answer;
  void accept_loop();
  void serve(std::shared_ptr<void> socket);
  Answer answer(const HelixRecord& request);
  Answer helix(const HelixRecord& request, const HelixUser& user);
  Answer authorize(const HelixRecord& request);
  // Under mutex_: the status and the JSON text (empty: no body).
  std::pair<int, std::string> channel_points(const HelixRecord& request, const HelixUser& user);

  std::string client_id_;
  int port_ = 0;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::string, HelixUser> users_;
  std::map<std::pair<std::string, std::string>, ScriptedReply> scripts_;
  std::optional<nlohmann::json> stream_;
  nlohmann::json channel_;
  nlohmann::json polls_ = nlohmann::json::array();
  nlohmann::json predictions_ = nlohmann::json::array();
  int next_id_ = 1;
  std::string authorize_token_ = "tok";
  bool deny_ = false;
  bool wrong_state_ = false;
  std::optional<std::pair<std::string, std::string>> hold_next_;
  bool held_ = false;
  std::vector<HelixRecord> requests_;
  std::unique_ptr<HelixRaids> raids_ = std::make_unique<HelixRaids>();
  nlohmann::json rewards_ = nlohmann::json::array();
  std::vector<FakeRedemption> redemptions_;
  std::function<bool(const std::string&)> eventsub_live_;
  std::function<void(const std::string&)> eventsub_subscribed_;
  std::map<std::string, ScriptedReply> subscription_scripts_;
  nlohmann::json subscriptions_ = nlohmann::json::array();
};

}  // namespace corvane::fakes
