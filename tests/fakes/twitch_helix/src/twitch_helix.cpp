// Served with Boost.Beast: it keeps the request's header order and raw
// target, which the tests compare byte for byte.
#include "fakes/twitch_helix.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <set>

#include <sys/socket.h>

#include "config/twitch.hpp"
#include "query.hpp"

namespace corvane::fakes {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using nlohmann::json;

namespace {

// One body for every way the token check can fail: no header, a wrong client id or an unknown
// token.
const json kUnauthorized = {{"error", "Unauthorized"}, {"status", 401}, {"message", "Invalid OAuth token"}};

const std::vector<std::string> kBroadcasterScopes = {
    "user:read:email",          "channel:read:redemptions", "channel:manage:redemptions", "channel:read:subscriptions",
    "channel:read:polls",       "channel:manage:polls",     "channel:read:predictions",   "channel:manage:predictions",
    "channel:manage:broadcast", "channel:manage:raids",     "moderator:read:chatters",    "moderator:read:followers",
    "user:read:follows",        "bits:read",                "chat:read",                  "chat:edit",
    "clips:edit"};


}  // namespace

// What serve is to do with one request. kind selects between a normal reply and the staged
// failures, and delay comes before either. The defaults let most routes give just status, body and
// headers.
struct TwitchHelix::Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  ScriptedReply::Kind kind = ScriptedReply::Kind::Normal;
  std::chrono::milliseconds delay{0};
  static Answer of(int status, const json& body) { return {status, body.dump(), {{"Content-Type", "application/json"}}}; }
};

// The network side, with a mutex of its own for open and threads; the outer mutex_ guards the
// model that the requests read and change. io is declared first because the acceptor and the
// sockets are built on it and must be destroyed before it.
struct TwitchHelix::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex mutex;
  std::set<std::shared_ptr<tcp::socket>> open;
  std::vector<std::thread> threads;
};

std::optional<std::string> HelixRecord::header(std::string_view name) const {
  // Names compare without regard to case, as HTTP asks, and the first match wins.
  for (const auto& [k, v] : headers)
    if (boost::beast::iequals(k, name)) return v;
  return std::nullopt;
}

// An empty client_id selects the one from the configuration. The thread starts last, after the
// socket listens and port_ is known, so the URLs are right as soon as the constructor returns.
TwitchHelix::TwitchHelix(std::string client_id)
    : client_id_(client_id.empty() ? std::string(config::TWITCH_CLIENT_ID) : std::move(client_id)),
      impl_(std::make_unique<Impl>()) {
  users_["tok"] = {"1", "amy", "Amy", "affiliate"};
  // The stream and the channel carry the id of the user added above, so that user starts out live
  // and owns the channel.
  stream_ = json{{"id", "40952121085"}, {"user_id", "1"}, {"user_login", "amy"}, {"user_name", "Amy"},
                 {"game_id", "509658"}, {"game_name", "G"}, {"type", "live"}, {"title", "T"},
                 {"viewer_count", 5}, {"started_at", "2024-01-01T00:00:00Z"}, {"language", "en"},
                 {"thumbnail_url", "https://example.invalid/{width}x{height}.jpg"}, {"tags", {"English"}},
                 {"is_mature", false}};
  channel_ = json{{"broadcaster_id", "1"}, {"broadcaster_login", "amy"}, {"broadcaster_name", "Amy"},
                  {"broadcaster_language", "en"}, {"game_id", "509658"}, {"game_name", "G"}, {"title", "T"},
                  {"delay", 0}, {"tags", {"English"}}, {"content_classification_labels", json::array()},
                  {"is_branded_content", false}};
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  // Port 0 lets the system pick a free one, so several fakes can run side by side; the real number
  // is read back below.
  impl_->acceptor.bind({asio::ip::address_v4::loopback(), 0});
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: first wake the threads that wait on stopped_cv_, then end the accept loop and
// join it, so that no connection can be added, and then shut down the open sockets to end their
// blocking reads. Each serve thread has finished before the members go.
TwitchHelix::~TwitchHelix() {
  {
    std::lock_guard g(mutex_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  boost::system::error_code ec;
  // Closing from another thread does not wake a blocking accept; a shutdown does.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  impl_->acceptor.close(ec);
  std::vector<std::thread> threads;
  {
    std::lock_guard g(impl_->mutex);
    for (auto& s : impl_->open) s->shutdown(tcp::socket::shutdown_both, ec);
    // Moved out so that the joins run without the lock: each serve thread needs that mutex to
    // remove its socket, and joining under it would deadlock.
    threads = std::move(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

std::string TwitchHelix::helix_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string TwitchHelix::auth_url() const { return helix_url(); }

void TwitchHelix::add_user(const std::string& token, HelixUser user) {
  std::lock_guard g(mutex_);
  // Replaces the user if the token is already known.
  users_[token] = std::move(user);
}
void TwitchHelix::revoke_token(const std::string& token) {
  std::lock_guard g(mutex_);
  // Later requests with this token get the 401; one that has already passed the check still
  // completes.
  users_.erase(token);
}
void TwitchHelix::script(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard g(mutex_);
  // Replaces the normal reply for this method and path on each request until clear_scripts, but
  // the token check still comes first.
  scripts_[{method, path}] = std::move(reply);
}
void TwitchHelix::clear_scripts() {
  std::lock_guard g(mutex_);
  scripts_.clear();
  // Covers both kinds, so replies set by script_subscription go too.
  subscription_scripts_.clear();
}
void TwitchHelix::set_live(std::optional<json> stream) {
  std::lock_guard g(mutex_);
  // nullopt takes the stream offline, after which a clip request gets a 404.
  stream_ = std::move(stream);
}
json TwitchHelix::channel() const {
  std::lock_guard g(mutex_);
  return channel_;
}
void TwitchHelix::set_channel(json channel) {
  std::lock_guard g(mutex_);
  channel_ = std::move(channel);
}
void TwitchHelix::set_authorize_token(std::string token) {
  std::lock_guard g(mutex_);
  authorize_token_ = std::move(token);
}
void TwitchHelix::deny_authorization(bool deny) {
  std::lock_guard g(mutex_);
  deny_ = deny;
}
void TwitchHelix::answer_wrong_state(bool wrong) {
  std::lock_guard g(mutex_);
  wrong_state_ = wrong;
}
std::vector<HelixRecord> TwitchHelix::requests() const {
  std::lock_guard g(mutex_);
  // Returns a copy, so the caller can walk it while further requests come in.
  return requests_;
}
std::vector<HelixRecord> TwitchHelix::helix_requests() const {
  std::vector<HelixRecord> out;
  // Leaves out the authorize page and other paths outside /helix/.
  for (auto& r : requests())
    if (r.path.starts_with("/helix/")) out.push_back(r);
  return out;
}
void TwitchHelix::clear_requests() {
  std::lock_guard g(mutex_);
  requests_.clear();
}

void TwitchHelix::accept_loop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(*socket, ec);
    // The destructor's shutdown makes accept fail, and that ends the loop.
    if (ec) return;
    // Held over both steps, so the destructor finds the socket and its thread together. A
    // connection that ends at once waits for this lock in serve, so its erase cannot come before
    // the insert.
    std::lock_guard g(impl_->mutex);
    impl_->open.insert(socket);
    impl_->threads.emplace_back([this, socket] { serve(socket); });
  }
}

// Runs one connection on its own thread: read a request, record it, get the answer, then send it
// or act out the staged failure. Each break leads to the clean-up at the end. The cast is right
// because accept_loop passes a tcp::socket.
void TwitchHelix::serve(std::shared_ptr<void> erased) {
  auto socket = std::static_pointer_cast<tcp::socket>(erased);
  // Outlives the single request, because a read can already take in bytes of the next one on the
  // same connection.
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    // A parser takes one message, so each round needs a new one.
    http::request_parser<http::string_body> parser;
    // 1 << 20 is 1048576 bytes; a larger body makes the read fail, and the connection ends without
    // a reply.
    parser.body_limit(1 << 20);
    http::read(*socket, buffer, parser, ec);
    if (ec) break;
    auto& req = parser.get();
    HelixRecord record;
    record.method = std::string(req.method_string());
    std::string target(req.target());
    // Path and query are kept raw, without decoding: "/helix/users?id=2" gives "/helix/users" and
    // "id=2".
    auto q = target.find('?');
    record.path = target.substr(0, q);
    record.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (const auto& field : req) record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    record.body = req.body();
    {
      std::unique_lock g(mutex_);
      // Recorded before any hold, delay or staged failure, so a test can see a request that has
      // had no reply yet.
      requests_.push_back(record);
      if (hold_next_ == std::pair{record.method, record.path}) {
        // Cleared at once, so it holds a single request and the next one like it passes.
        hold_next_.reset();
        held_ = true;
        // Wakes wait_held. The same condition variable serves holds, delays, stalls and the
        // shutdown, which is why each waiter has its own predicate and notify_all is used.
        stopped_cv_.notify_all();
        // Gives up mutex_ while waiting, so other connections and the test's calls go on.
        stopped_cv_.wait(g, [&] { return stopping_ || !held_; });
        if (stopping_) break;
      }
    }
    Answer a = answer(record);
    if (a.delay.count() > 0) {
      std::unique_lock g(mutex_);
      // True means that the fake is stopping, and then the reply is dropped; false means that the
      // delay has run out.
      if (stopped_cv_.wait_for(g, a.delay, [&] { return stopping_; })) break;
    }
    if (a.kind == ScriptedReply::Kind::Close) break;
    if (a.kind == ScriptedReply::Kind::Stall) {
      std::unique_lock g(mutex_);
      // Sends nothing and keeps the connection open until the fake is destroyed, so the client
      // runs into its own timeout.
      stopped_cv_.wait(g, [&] { return stopping_; });
      break;
    }
    if (a.kind == ScriptedReply::Kind::Unreadable) {
      // Promises 100 bytes of body, sends 10 and closes, so the client gets a status and headers
      // but a body that breaks off.
      std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " +
                         std::string(http::obsolete_reason(static_cast<http::status>(a.status))) +
                         "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n0123456789";
      asio::write(*socket, asio::buffer(head), ec);
      break;
    }
    http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
    for (auto& [k, v] : a.headers) res.set(k, v);
    res.body() = a.body;
    res.keep_alive(req.keep_alive());
    // Sets Content-Length from the body, so it must come after the body is filled in.
    res.prepare_payload();
    http::write(*socket, res, ec);
    if (ec || !req.keep_alive()) break;
  }
  // Under the lock: the destructor shuts down every socket still open, and
  // one closed beside that shutdown could already be another's descriptor.
  std::lock_guard g(impl_->mutex);
  impl_->open.erase(socket);
  socket->shutdown(tcp::socket::shutdown_both, ec);
  socket->close(ec);
}

void TwitchHelix::hold_next(const std::string& method, const std::string& path) {
  std::lock_guard g(mutex_);
  // Takes effect on the next matching request. The usual order is hold_next, then the request,
  // wait_held, and release_held.
  hold_next_ = {method, path};
}

bool TwitchHelix::wait_held(std::chrono::milliseconds timeout) {
  std::unique_lock g(mutex_);
  // False when no request was held within the timeout. held_ stays set until release_held, so a
  // late call returns at once.
  return stopped_cv_.wait_for(g, timeout, [&] { return held_; });
}

void TwitchHelix::release_held() {
  {
    std::lock_guard g(mutex_);
    held_ = false;
  }
  stopped_cv_.notify_all();
}

// The authorize page needs no token, since it is where one is obtained. For the Helix paths the
// order is delay, token check, scripted reply, then the model, so a scripted route still answers
// 401 to a bad token.
TwitchHelix::Answer TwitchHelix::answer(const HelixRecord& r) {
  if (r.path == "/oauth2/authorize") return authorize(r);
  if (!r.path.starts_with("/helix/")) return Answer::of(404, {{"error", "Not Found"}, {"status", 404}, {"message", ""}});
  raids_->wait_before(r);
  std::optional<HelixUser> user;
  {
    std::lock_guard g(mutex_);
    auto auth = r.header("Authorization");
    auto cid = r.header("Client-Id");
    // Both headers must be right: the scheme word with its space, 7 characters long, and the exact
    // client id.
    if (auth && auth->starts_with("Bearer ") && cid && *cid == client_id_) {
      auto it = users_.find(auth->substr(7));
      // Copied, because the lock is released before helix runs and the entry could be erased in
      // between.
      if (it != users_.end()) user = it->second;
    }
    if (!user) return Answer::of(401, kUnauthorized);
    auto script = scripts_.find({r.method, r.path});
    if (script != scripts_.end()) {
      Answer a{script->second.status, script->second.body, {{"Content-Type", "application/json"}}, script->second.kind,
               script->second.delay};
      return a;
    }
  }
  // Called outside the block above, because helix takes mutex_ itself.
  return helix(r, *user);
}

// Holds mutex_ for the whole request, so each check and the change that follows it are one step
// for other connections. Helpers called from here must not take mutex_ again.
TwitchHelix::Answer TwitchHelix::helix(const HelixRecord& r, const HelixUser& user) {
  std::lock_guard g(mutex_);
  const auto bad = [](std::string message) {
    return Answer::of(400, {{"error", "Bad Request"}, {"status", 400}, {"message", std::move(message)}});
  };
  // No body gives null and unreadable text a discarded value; neither is an object, so the
  // is_object tests below refuse both without an exception.
  json body = r.body.empty() ? json() : json::parse(r.body, nullptr, false);
  auto own_channel = [&](const std::optional<std::string>& id) { return id && *id == user.id; };
  // The raid routes come first and may claim a path that is also handled below. A 204 is built by
  // hand, because dumping the null body would send the text "null".
  if (auto raid = raids_->answer(r, user.id, stream_))
    return raid->first == 204 ? Answer{204, "", {}} : Answer::of(raid->first, raid->second);

  // Reached when the query names no id; the user then comes from the token.
  if (r.path == "/helix/users" && r.method == "GET") {
    return Answer::of(200, {{"data", {{{"id", user.id}, {"login", user.login}, {"display_name", user.display_name},
                                       {"type", ""}, {"broadcaster_type", user.broadcaster_type},
                                       {"description", ""}, {"profile_image_url", "https://example.invalid/p.png"},
                                       {"offline_image_url", ""}, {"view_count", 0},
                                       {"created_at", "2016-12-14T20:32:28Z"}}}}});
  }
  if (r.path == "/helix/streams" && r.method == "GET") {
    auto id = parameter(r.query, "user_id");
    if (!id) return bad("Missing required parameter");
    json data = json::array();
    if (stream_ && (*stream_)["user_id"] == *id) data.push_back(*stream_);
    return Answer::of(200, {{"data", data}, {"pagination", json::object()}});
  }
  if (r.path == "/helix/channels") {
    auto id = parameter(r.query, "broadcaster_id");
    if (!id) return bad("Missing required parameter \"broadcaster_id\"");
    // Another broadcaster's id is no error: the list is just empty.
    if (r.method == "GET") return Answer::of(200, {{"data", *id == channel_["broadcaster_id"] ? json::array({channel_}) : json::array()}});
    if (r.method == "PATCH") {
      if (!own_channel(id)) return Answer::of(401, {{"error", "Unauthorized"}, {"status", 401}, {"message", "The ID in broadcaster_id must match the user ID found in the request's OAuth token."}});
      if (!body.is_object() || body.empty()) return bad("No fields to update");
      // Tested before the loop below, so a refused update changes none of the fields.
      if (body.contains("delay") && user.broadcaster_type != "partner") return Answer::of(403, {{"error", "Forbidden"}, {"status", 403}, {"message", "The broadcaster is not a partner"}});
      // Merges: fields missing from the body keep their value, and a later GET shows the result.
      for (auto& [k, v] : body.items()) channel_[k] = v;
      return {204, "", {}};
    }
  }
  if (r.path == "/helix/search/categories" && r.method == "GET") {
    auto query = parameter(r.query, "query").value_or("");
    json all = json::array({{{"id", "509658"}, {"name", "Just Chatting"}, {"box_art_url", "https://example.invalid/jc.jpg"}},
                            {{"id", "33214"}, {"name", "Fortnite"}, {"box_art_url", "https://example.invalid/f.jpg"}},
                            {{"id", "509660"}, {"name", "Art"}, {"box_art_url", "https://example.invalid/a.jpg"}}});
    json data = json::array();
    std::string needle = query;
    // Trims spaces at both ends. For a query of spaces alone, both searches return npos: the first
    // erase empties the text, and in the second npos + 1 wraps to 0, which is valid on an empty
    // string.
    needle.erase(0, needle.find_first_not_of(' '));
    needle.erase(needle.find_last_not_of(' ') + 1);
    for (auto& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : all) {
      std::string name = c["name"];
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A match anywhere in the lower-case name counts: " ART " becomes "art" and finds Art, "a"
      // finds Just Chatting and Art, and an empty needle finds all three.
      if (name.find(needle) != std::string::npos) data.push_back(c);
    }
    return Answer::of(200, {{"data", data}, {"pagination", json::object()}});
  }
  if (r.path == "/helix/clips" && r.method == "POST") {
    auto id = parameter(r.query, "broadcaster_id");
    if (!id) return bad("Missing required parameter \"broadcaster_id\"");
    if (!stream_ || (*stream_)["user_id"] != *id) return Answer::of(404, {{"error", "Not Found"}, {"status", 404}, {"message", "Clipping is not possible for an offline channel."}});
    // next_id_ is shared with the polls, predictions and subscriptions, so no number is used twice
    // among them.
    std::string clip = "Clip" + std::to_string(next_id_++);
    return Answer::of(202, {{"data", {{{"id", clip}, {"edit_url", "https://clips.twitch.tv/" + clip + "/edit"}}}}});
  }
  if (r.path == "/helix/polls" || r.path == "/helix/predictions") {
    const bool polls = r.path == "/helix/polls";
    // A reference, so the code below changes the stored list itself.
    json& list = polls ? polls_ : predictions_;
    if (r.method == "GET") {
      if (!own_channel(parameter(r.query, "broadcaster_id"))) return bad("Missing required parameter \"broadcaster_id\"");
      return Answer::of(200, {{"data", list}, {"pagination", json::object()}});
    }
    // POST and PATCH name the broadcaster in the body, while GET has it in the query.
    if (!body.is_object() || body.value("broadcaster_id", "") != user.id) return bad("Invalid broadcaster_id");
    if (r.method == "POST") {
      json item;
      // Taken before the choices or outcomes get theirs: with next_id_ at 7 a poll becomes poll-7
      // and its choices c8 and c9.
      const std::string id = std::to_string(next_id_++);
      if (polls) {
        json choices = json::array();
        for (auto& c : body.value("choices", json::array()))
          choices.push_back({{"id", "c" + std::to_string(next_id_++)}, {"title", c.value("title", "")}, {"votes", 0},
                             {"channel_points_votes", 0}, {"bits_votes", 0}});
        item = {{"id", "poll-" + id}, {"broadcaster_id", user.id}, {"broadcaster_name", user.display_name},
                {"broadcaster_login", user.login}, {"title", body.value("title", "")}, {"choices", choices},
                {"bits_voting_enabled", false}, {"bits_per_vote", 0}, {"channel_points_voting_enabled", false},
                {"channel_points_per_vote", 0}, {"status", "ACTIVE"}, {"duration", body.value("duration", 0)},
                {"started_at", "2024-01-01T00:00:00Z"}, {"ended_at", nullptr}};
      } else {
        json outcomes = json::array();
        // The first outcome is BLUE and each later one PINK, so the index stays in range for any
        // number of outcomes.
        const char* colors[] = {"BLUE", "PINK"};
        int n = 0;
        for (auto& o : body.value("outcomes", json::array()))
          outcomes.push_back({{"id", "o" + std::to_string(next_id_++)}, {"title", o.value("title", "")}, {"users", 0},
                              {"channel_points", 0}, {"top_predictors", nullptr}, {"color", colors[n++ ? 1 : 0]}});
        item = {{"id", "prediction-" + id}, {"broadcaster_id", user.id}, {"broadcaster_name", user.display_name},
                {"broadcaster_login", user.login}, {"title", body.value("title", "")}, {"winning_outcome_id", nullptr},
                {"outcomes", outcomes}, {"prediction_window", body.value("prediction_window", 0)},
                {"status", "ACTIVE"}, {"created_at", "2024-01-01T00:00:00Z"}, {"ended_at", nullptr},
                {"locked_at", nullptr}};
      }
      // Added at the front, so GET lists the newest first.
      list.insert(list.begin(), item);
      return Answer::of(200, {{"data", {item}}});
    }
    if (r.method == "PATCH") {
      for (auto& item : list) {
        if (item["id"] != body.value("id", "")) continue;
        item["status"] = body.value("status", "");
        item["ended_at"] = "2024-01-01T00:05:00Z";
        // Polls have no winner, so the field is taken over for predictions alone.
        if (!polls && body.contains("winning_outcome_id")) item["winning_outcome_id"] = body["winning_outcome_id"];
        return Answer::of(200, {{"data", {item}}});
      }
      return bad("The " + std::string(polls ? "poll" : "prediction") + " was not found");
    }
  }
  if (r.path == "/helix/eventsub/subscriptions" && r.method == "POST") {
    // is_object must come first, as [] with a key throws on an array or a string. On an object it
    // adds a missing key as null, which then fails its type test.
    if (!body.is_object() || !body["type"].is_string() || !body["condition"].is_object() ||
        !body["transport"].is_object())
      return bad("Invalid request body");
    const std::string type = body["type"];
    // Looked up before the session tests, so a scripted type gets its reply even without a live
    // session, and nothing is stored.
    if (auto s = subscription_scripts_.find(type); s != subscription_scripts_.end())
      return Answer{s->second.status, s->second.body, {{"Content-Type", "application/json"}}, s->second.kind,
                    s->second.delay};
    const std::string session = body["transport"].value("session_id", "");
    // An unset eventsub_live_ refuses each subscription that reaches this point; the test also
    // protects the call, since calling an empty std::function throws. It runs with mutex_ held, so
    // it must not call back into a method that takes it.
    if (body["transport"].value("method", "") != "websocket" || !eventsub_live_ || !eventsub_live_(session))
      return bad("websocket transport session does not exist or has already disconnected");
    // Type, condition and session must all agree to count as a duplicate; the same type with
    // another condition, or on a new session, is accepted.
    for (const auto& sub : subscriptions_)
      if (sub["type"] == type && sub["condition"] == body["condition"] && sub["transport"]["session_id"] == session)
        return Answer::of(409, {{"error", "Conflict"}, {"status", 409}, {"message", "subscription already exists"}});
    json sub{{"id", "sub-" + std::to_string(next_id_++)},
             {"status", "enabled"},
             {"type", type},
             {"version", body.value("version", "1")},
             {"condition", body["condition"]},
             {"created_at", "2024-01-01T00:00:00.000000000Z"},
             {"transport", {{"method", "websocket"}, {"session_id", session},
                            {"connected_at", "2024-01-01T00:00:00.000000000Z"}}},
             {"cost", 0}};
    subscriptions_.push_back(sub);
    // Reported after the subscription is stored, and also under mutex_.
    if (eventsub_subscribed_) eventsub_subscribed_(session);
    return Answer::of(202, {{"data", {sub}}, {"total", subscriptions_.size()}, {"total_cost", 0}, {"max_total_cost", 10}});
  }
  if (r.path.starts_with("/helix/channel_points/")) {
    auto [status, text] = channel_points(r, user);
    Answer a{status, std::move(text), {}};
    // An empty body, as with a 204, gets no Content-Type.
    if (!a.body.empty()) a.headers.emplace_back("Content-Type", "application/json");
    return a;
  }
  return Answer::of(404, {{"error", "Not Found"}, {"status", 404}, {"message", "no such route"}});
}

// Both functions are called later on the connection threads, so they have to be usable from there.
void TwitchHelix::set_eventsub_sessions(std::function<bool(const std::string&)> live,
                                        std::function<void(const std::string&)> subscribed) {
  std::lock_guard g(mutex_);
  eventsub_live_ = std::move(live);
  eventsub_subscribed_ = std::move(subscribed);
}

void TwitchHelix::script_subscription(const std::string& type, ScriptedReply reply) {
  std::lock_guard g(mutex_);
  subscription_scripts_[type] = std::move(reply);
}

json TwitchHelix::subscriptions() const {
  std::lock_guard g(mutex_);
  return subscriptions_;
}

// Stands in for the page where the user consents: a valid request is answered at once with a
// redirect, and a wrong one with a 400 that says why. No token exists yet, so the client id from
// the query is what gets checked.
TwitchHelix::Answer TwitchHelix::authorize(const HelixRecord& r) {
  const auto refuse = [](std::string why) { return Answer{400, why, {{"Content-Type", "text/plain"}}}; };
  if (r.method != "GET") return refuse("method");
  if (parameter(r.query, "client_id") != client_id_) return refuse("invalid client");
  if (parameter(r.query, "response_type") != "token") return refuse("unsupported response_type");
  auto redirect = parameter(r.query, "redirect_uri");
  // The port is left open, because the start of the address ends at the colon, and the callback
  // path may stand anywhere after it.
  if (!redirect || !redirect->starts_with("http://localhost:") || redirect->find("/auth/callback") == std::string::npos)
    return refuse("redirect_uri must be a localhost callback");
  auto scope = parameter(r.query, "scope").value_or("");
  if (scope.empty()) return refuse("missing scope");
  auto state = parameter(r.query, "state").value_or("");
  std::lock_guard g(mutex_);
  std::string fragment;
  // Denial comes before the wrong state: with both set, the error goes back with the correct
  // state.
  if (deny_) {
    fragment = "error=access_denied&error_description=" + encode("The user denied you access") + "&state=" + encode(state);
  } else {
    // One added character is enough for the client's comparison to fail, while the rest of the
    // answer stays valid.
    const std::string sent_state = wrong_state_ ? state + "x" : state;
    fragment = "access_token=" + encode(authorize_token_) + "&scope=" + encode(scope) + "&state=" + encode(sent_state) +
               "&token_type=bearer";
  }
  // The result follows a #, and browsers do not send that part to the server: the callback page
  // has to read it in a script.
  return {302, "", {{"Location", *redirect + "#" + fragment}}};
}

}  // namespace corvane::fakes
