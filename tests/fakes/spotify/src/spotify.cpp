/*
 * Serves both halves of a sign-in and the player API from one loopback server, so a client can run
 * the whole path against it. /authorize ties a code to a challenge, /api/token trades that code
 * for tokens, and the /v1 handler accepts only the access token stored last. Handlers run on the
 * server's threads while tests call the setters from their own, so both sides take mutex_ around
 * the shared state. A scripted reply replaces the built-in answer only after the token check has
 * passed.
 */
#include "fakes/spotify.hpp"

#include <httplib.h>

#include "commands/spotify/pkce.hpp"

namespace corvane::fakes {
namespace {

using nlohmann::json;

using spotify::challenge_of;

// The form's pairs in the order sent, decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& body) {
  // Duplicates and order survive because the result is a list. "a=1&b" gives (a, 1) and (b, ""), a
  // trailing "&" adds one empty pair, and an empty body gives none.
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at <= body.size() && !body.empty()) {
    auto amp = body.find('&', at);
    std::string param = body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    auto eq = param.find('=');
    // Without "=", eq is npos and substr(0, eq) takes the whole parameter as the key. The true
    // flag turns "+" into a space.
    out.emplace_back(httplib::detail::decode_url(param.substr(0, eq), true),
                     eq == std::string::npos ? "" : httplib::detail::decode_url(param.substr(eq + 1), true));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return out;
}

// Comparing this list with a fixed one refuses missing, extra, repeated and reordered fields in a
// single test.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> keys;
  for (const auto& p : pairs) keys.push_back(p.first);
  return keys;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void invalid_grant(httplib::Response& res) { send_json(res, 400, {{"error", "invalid_grant"}}); }

json episode() {
  return {{"type", "episode"}, {"name", "Ep"}, {"duration_ms", 1000}, {"show", {{"name", "Show"}}},
          {"images", json::array()}, {"external_urls", {{"spotify", "https://open.spotify.com/episode/e"}}}};
}

}  // namespace

// The id and link derive from the name, so "Q1" becomes "id-Q1" and queue entries stay
// distinguishable. The second artist has no id, which makes readers cope with a missing member.
json fake_spotify_track(const std::string& name) {
  return {{"type", "track"},
          {"id", "id-" + name},
          {"popularity", 50},
          {"available_markets", {"DE", "US"}},
          {"name", name},
          {"duration_ms", 200000},
          {"artists", json::array({{{"name", "A1"}, {"id", "x"}}, {{"name", "A2"}}})},
          {"album", {{"name", "Al"}, {"images", json::array({{{"url", "https://i.scdn.co/image/1"}}, {{"url", "https://i.scdn.co/image/2"}}})}}},
          {"external_urls", {{"spotify", "https://open.spotify.com/track/" + name}}}};
}

FakeSpotify::FakeSpotify() : server_(std::make_unique<httplib::Server>()) {
  // Handlers are registered before the server thread starts, so the first request already finds
  // them.
  route();
  // Binding here, before the thread exists, fixes port_ for the object's lifetime; url() can
  // therefore read it without the lock.
  port_ = server_->bind_to_any_port("127.0.0.1");
  // listen_after_bind() blocks until stop(), hence the separate thread. The loop below holds the
  // constructor back until the server is running.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSpotify::~FakeSpotify() {
  // stop() makes listen_after_bind() return, which lets the join finish. Joining comes before the
  // members go away because the handlers use them through this.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeSpotify::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeSpotify::tie_code(const std::string& code, const std::string& challenge, const std::string& redirect_uri,
                           const std::string& client_id) {
  std::lock_guard lock(mutex_);
  // A second tie for the same code replaces the first. The counter behind /authorize does not
  // move, so a hand-tied "c1" is overwritten when that route issues its own "c1".
  codes_[code] = {challenge, redirect_uri, client_id};
}
void FakeSpotify::set_expires_in(long long seconds) {
  std::lock_guard lock(mutex_);
  // The number is only reported in later token replies; no token here stops working through the
  // passing of time.
  expires_in_ = seconds;
}
void FakeSpotify::set_refresh(Refresh mode) {
  std::lock_guard lock(mutex_);
  refresh_mode_ = mode;
}
std::string FakeSpotify::access_token() const {
  std::lock_guard lock(mutex_);
  return access_;
}
std::string FakeSpotify::refresh_token() const {
  std::lock_guard lock(mutex_);
  return refresh_;
}
void FakeSpotify::issue_tokens(const std::string& access, const std::string& refresh) {
  // Both tokens change under one lock, so no request sees a mixed pair. The token counter stays
  // where it is.
  std::lock_guard lock(mutex_);
  access_ = access;
  refresh_ = refresh;
}
void FakeSpotify::set_playing(Playing mode) {
  std::lock_guard lock(mutex_);
  playing_ = mode;
}
void FakeSpotify::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  // Scripts are keyed by path alone, so one entry answers GET, PUT and POST alike.
  scripts_[path] = std::move(reply);
}
std::vector<SpotifyRequest> FakeSpotify::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
void FakeSpotify::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeSpotify::route() {
  // Each handler records its request before it answers, so a client that
  // has its reply sees its request listed.
  auto record = [this](const httplib::Request& req) {
    // Takes no lock itself: the calling handler must already hold mutex_, which is not recursive.
    requests_.push_back({req.method, req.path, req.get_header_value("Authorization"), req.body});
  };

  server_->Get("/authorize", [this, record](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    record(req);
    // A refused request is still recorded, but uses up no code number.
    if (req.get_param_value("response_type") != "code" || req.get_param_value("code_challenge_method") != "S256" ||
        !req.has_param("redirect_uri") || !req.has_param("code_challenge")) {
      res.status = 400;
      return;
    }
    const std::string code = "c" + std::to_string(++issued_codes_);
    const std::string redirect = req.get_param_value("redirect_uri");
    codes_[code] = {req.get_param_value("code_challenge"), redirect, req.get_param_value("client_id")};
    res.status = 302;
    // get_param_value() returns the state decoded, so it has to be encoded again for the address.
    res.set_header("Location", redirect + "?code=" + code + "&state=" +
                                   httplib::detail::encode_query_param(req.get_param_value("state")));
  });

  server_->Post("/api/token", [this, record](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    record(req);
    auto pairs = form_pairs(req.body);
    auto value = [&](const std::string& key) {
      for (const auto& [k, v] : pairs)
        if (k == key) return v;
      return std::string();
    };
    json reply;
    if (keys_of(pairs) == std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier"} &&
        value("grant_type") == "authorization_code") {
      // The code must exist, and address, client and hashed verifier must match what was tied to
      // it. A mismatch leaves the code in place, so a corrected retry can succeed.
      auto it = codes_.find(value("code"));
      if (it == codes_.end() || it->second.redirect_uri != value("redirect_uri") ||
          it->second.client_id != value("client_id") || it->second.challenge != challenge_of(value("code_verifier")))
        return invalid_grant(res);
      // Erasing makes the code single-use: a second exchange gets invalid_grant.
      codes_.erase(it);
      ++issued_tokens_;
      access_ = "at-" + std::to_string(issued_tokens_);
      refresh_ = "rt-" + std::to_string(issued_tokens_);
      reply = {{"access_token", access_}, {"token_type", "Bearer"}, {"scope", "user-read-private"},
               {"expires_in", expires_in_}, {"refresh_token", refresh_}};
    } else if (keys_of(pairs) == std::vector<std::string>{"grant_type", "refresh_token", "client_id"} &&
               value("grant_type") == "refresh_token") {
      // Without the empty check, a blank refresh_token would match before any sign-in.
      if (refresh_.empty() || value("refresh_token") != refresh_) return invalid_grant(res);
      ++issued_tokens_;
      // Overwriting access_ ends the previous access token at once. After at-1/rt-1, a refresh
      // gives at-2/rt-2 under Rotate, but at-2 with rt-1 still valid under Omit.
      access_ = "at-" + std::to_string(issued_tokens_);
      reply = {{"access_token", access_}, {"token_type", "Bearer"}, {"expires_in", expires_in_}};
      if (refresh_mode_ == Refresh::Rotate) {
        refresh_ = "rt-" + std::to_string(issued_tokens_);
        reply["refresh_token"] = refresh_;
      }
    } else {
      return send_json(res, 400, {{"error", "invalid_request"}});
    }
    send_json(res, 200, reply);
  });

  auto api = [this, record](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    record(req);
    // The empty check keeps a bare "Bearer " from matching before tokens are issued.
    if (access_.empty() || req.get_header_value("Authorization") != "Bearer " + access_)
      return send_json(res, 401, {{"error", {{"status", 401}, {"message", "Invalid access token"}}}});
    if (auto s = scripts_.find(req.path); s != scripts_.end()) {
      res.status = s->second.status;
      for (const auto& [k, v] : s->second.headers) res.set_header(k, v);
      if (!s->second.body.empty()) res.set_content(s->second.body, "application/json");
      return;
    }
    if (req.path == "/v1/me" && req.method == "GET")
      return send_json(res, 200, {{"display_name", "Ann"}, {"id", "ann"}, {"images", json::array()},
                                  {"followers", {{"total", 3}}}});
    if (req.path == "/v1/me/player/currently-playing" && req.method == "GET") {
      switch (playing_) {
        case Playing::NoContent: res.status = 204; return;
        case Playing::NullItem: return send_json(res, 200, {{"is_playing", false}, {"item", nullptr}});
        case Playing::Episode:
          return send_json(res, 200, {{"is_playing", true}, {"progress_ms", 5}, {"item", episode()},
                                      {"currently_playing_type", "episode"}});
        case Playing::Track:
          return send_json(res, 200, {{"is_playing", true}, {"progress_ms", 1234}, {"item", fake_spotify_track("T")},
                                      {"currently_playing_type", "track"}});
      }
    }
    if (req.path == "/v1/me/player/queue" && req.method == "GET")
      return send_json(res, 200, {{"currently_playing", fake_spotify_track("T")},
                                  {"queue", json::array({fake_spotify_track("Q1"), episode(), fake_spotify_track("Q2")})}});
    // These commands are acknowledged without touching playing_, so currently-playing reports the
    // same thing afterwards.
    const bool put = req.method == "PUT" && (req.path == "/v1/me/player/play" || req.path == "/v1/me/player/pause");
    const bool post = req.method == "POST" && (req.path == "/v1/me/player/next" || req.path == "/v1/me/player/previous");
    if (put || post) {
      res.status = 204;
      return;
    }
    // A known path with the wrong method also ends here, such as GET on /v1/me/player/next.
    send_json(res, 404, {{"error", {{"status", 404}, {"message", "Service not found"}}}});
  };
  server_->Get("/v1/.*", api);
  server_->Put("/v1/.*", api);
  server_->Post("/v1/.*", api);
}

}  // namespace corvane::fakes
