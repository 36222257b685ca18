// The raid routes of the fake Helix (see fakes/twitch_helix_raids.hpp).
#include "fakes/twitch_helix_raids.hpp"

#include <algorithm>
#include <thread>
#include <variant>

#include "fakes/twitch_helix.hpp"
#include "query.hpp"

namespace corvane::fakes {
namespace {

using nlohmann::json;
using Reply = std::optional<std::pair<int, json>>;

// Every value of `name`, in order.
std::vector<std::string> values(std::string_view query, std::string_view name) {
  // The strings can be moved out, because the parsed list is a temporary that ends with the loop.
  std::vector<std::string> out;
  for (auto& [k, v] : parameters(query))
    if (k == name) out.push_back(std::move(v));
  return out;
}

// The first value wins when the name is repeated. An absent name gives nullopt, which differs from
// the empty string of "name=".
std::optional<std::string> value(std::string_view query, std::string_view name) {
  auto all = values(query, name);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// The status goes out twice, as the HTTP status and inside the JSON body.
std::pair<int, json> error(int status, const char* name, std::string message) {
  return {status, {{"error", name}, {"status", status}, {"message", std::move(message)}}};
}
std::pair<int, json> bad(std::string message) { return error(400, "Bad Request", std::move(message)); }

// `first` (default `fallback`, 1..100) or a 400 reply.
std::variant<std::size_t, std::pair<int, json>> page_size(std::string_view query, std::size_t fallback) {
  auto first = value(query, "first");
  if (!first) return fallback;
  try {
    std::size_t used = 0;
    long n = std::stol(*first, &used);
    // used must cover the whole text, so "20x" is refused although stol reads 20 from it. Text
    // without a number, or one too large for long, throws, and it ends in the same 400 reply as 0
    // or 101.
    if (used == first->size() && n >= 1 && n <= 100) return static_cast<std::size_t>(n);
  } catch (...) {
  }
  return bad("The parameter \"first\" was malformed: the value must be between 1 and 100");
}

// One page of `items` from the `after` cursor; the cursor is the next offset.
Reply page(std::string_view query, const json& items, std::size_t fallback, json extra = json::object()) {
  // The variant holds either the size or a finished refusal, which goes back to the client as it
  // is.
  auto size = page_size(query, fallback);
  if (auto* refusal = std::get_if<std::pair<int, json>>(&size)) return *refusal;
  std::size_t offset = 0;
  if (auto after = value(query, "after")) {
    try {
      // Accepts the cursor with or without its leading c. An empty or non-numeric cursor makes
      // stoul throw and gets the 400 below.
      offset = std::stoul(after->substr(after->starts_with("c") ? 1 : 0));
    } catch (...) {
      return bad("invalid cursor");
    }
  }
  const std::size_t n = std::get<std::size_t>(size);
  json data = json::array();
  for (std::size_t i = offset; i < items.size() && i < offset + n; ++i) data.push_back(items[i]);
  json pagination = json::object();
  // A cursor is given just when items remain. With 45 items and pages of 20, the first page ends
  // with c20 and the second with c40; the third starts at 40, holds 5 items and has no cursor,
  // since 60 is not below 45.
  if (offset + n < items.size()) pagination["cursor"] = "c" + std::to_string(offset + n);
  json body = std::move(extra);
  body["data"] = std::move(data);
  body["pagination"] = std::move(pagination);
  return std::pair<int, json>{200, std::move(body)};
}

}  // namespace

void HelixRaids::add_channel(FakeChannel channel) {
  std::lock_guard g(mutex_);
  // An id occurs once in the list: adding it again replaces the old channel and moves it to the
  // end, which also changes its place in the stream listing.
  std::erase_if(channels_, [&](const FakeChannel& c) { return c.id == channel.id; });
  channels_.push_back(std::move(channel));
}
void HelixRaids::set_followed(std::vector<std::string> ids) {
  std::lock_guard g(mutex_);
  followed_ = std::move(ids);
}
void HelixRaids::set_followers(std::vector<std::string> ids) {
  std::lock_guard g(mutex_);
  followers_ = std::move(ids);
}
void HelixRaids::delay(const std::string& method, const std::string& path, std::chrono::milliseconds wait) {
  std::lock_guard g(mutex_);
  // Applies to each later request with this method and path until it is overwritten or cleared; a
  // wait of zero turns it off.
  delays_[{method, path}] = wait;
}
std::optional<std::string> HelixRaids::pending_raid() const {
  std::lock_guard g(mutex_);
  return pending_;
}
void HelixRaids::clear() {
  std::lock_guard g(mutex_);
  channels_.clear();
  followed_.clear();
  followers_.clear();
  delays_.clear();
  pending_.reset();
}

// Copies the wait under the lock and sleeps after releasing it, so one slow route does not hold up
// requests on other connections. TwitchHelix::answer calls this before it takes its own lock, for
// the same reason.
void HelixRaids::wait_before(const HelixRecord& r) const {
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard g(mutex_);
    auto it = delays_.find({r.method, r.path});
    if (it != delays_.end()) wait = it->second;
  }
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

// Takes no lock: the caller must hold mutex_, and may use the pointer just as long as it does,
// because it points into channels_.
const FakeChannel* HelixRaids::find(const std::string& id) const {
  for (const auto& c : channels_)
    if (c.id == id) return &c;
  return nullptr;
}

// Reads c.live without a test, so callers check it first.
json HelixRaids::stream_item(const FakeChannel& c) const {
  const FakeLiveStream& s = *c.live;
  return {{"id", "s" + c.id},          {"user_id", c.id},
          {"user_login", c.login},     {"user_name", c.display_name},
          {"game_id", s.game_id},      {"game_name", s.game_name},
          {"type", "live"},            {"title", s.title},
          {"viewer_count", s.viewer_count}, {"started_at", s.started_at},
          {"language", s.language},    {"thumbnail_url", "https://example.invalid/" + c.login + "-{width}x{height}.jpg"},
          {"tags", s.tags},            {"is_mature", false}};
}

// nullopt means the route is not handled here and the core goes on with it. The core calls this
// with its own mutex held, so the lock order is the core's first, then this one; taking them the
// other way round could deadlock.
std::optional<std::pair<int, json>> HelixRaids::answer(const HelixRecord& r, const std::string& user_id,
                                                       const std::optional<json>& own_stream) {
  std::lock_guard g(mutex_);
  const std::string& q = r.query;
  if (r.path == "/helix/streams/followed" && r.method == "GET") {
    // value returns an optional, so a missing user_id also compares unequal and is refused.
    if (value(q, "user_id") != user_id) return bad("The ID in user_id must match the user ID found in the request's OAuth token.");
    json items = json::array();
    // Keeps the order given to set_followed, and skips ids that have no channel or whose channel
    // is offline.
    for (const auto& id : followed_)
      if (const auto* c = find(id); c && c->live) items.push_back(stream_item(*c));
    return page(q, items, 100);
  }
  if (r.path == "/helix/channels/followers" && r.method == "GET") {
    if (value(q, "broadcaster_id") != user_id) return bad("Missing required parameter \"broadcaster_id\"");
    json items = json::array();
    for (const auto& id : followers_)
      if (const auto* c = find(id))
        items.push_back({{"user_id", c->id}, {"user_login", c->login}, {"user_name", c->display_name},
                         {"followed_at", "2023-06-01T12:00:00Z"}});
    // total counts the followers that have a known channel, over all pages and not just this one.
    return page(q, items, 20, {{"total", items.size()}});
  }
  if (r.path == "/helix/streams" && r.method == "GET") {
    auto ids = values(q, "user_id");
    auto games = values(q, "game_id");
    if (ids.size() > 100 || games.size() > 100) return bad("The request may specify at most 100 user_id or game_id values");
    std::vector<json> live;
    // The user's own stream comes from the core and is put first; it then passes through the same
    // filters as the others.
    if (own_stream) live.push_back(*own_stream);
    for (const auto& c : channels_)
      if (c.live) live.push_back(stream_item(c));
    json items = json::array();
    for (const auto& s : live) {
      // An empty filter lets everything through. With both filters given, a stream has to match
      // one of the ids and also one of the games.
      if (!ids.empty() && std::find(ids.begin(), ids.end(), s.value("user_id", "")) == ids.end()) continue;
      if (!games.empty() && std::find(games.begin(), games.end(), s.value("game_id", "")) == games.end()) continue;
      items.push_back(s);
    }
    return page(q, items, 20);
  }
  if (r.path == "/helix/users" && r.method == "GET") {
    auto ids = values(q, "id");
    if (ids.empty()) return std::nullopt;  // the token's own user: the core answers
    if (ids.size() > 100) return bad("The request may specify at most 100 id values");
    json data = json::array();
    // Answers in the order of the request and leaves unknown ids out, so the reply can be shorter
    // than the question and is still a 200.
    for (const auto& id : ids)
      if (const auto* c = find(id))
        data.push_back({{"id", c->id}, {"login", c->login}, {"display_name", c->display_name}, {"type", ""},
                        {"broadcaster_type", ""}, {"description", ""}, {"profile_image_url", c->profile_image_url},
                        {"offline_image_url", ""}, {"view_count", 0}, {"created_at", "2016-12-14T20:32:28Z"}});
    return std::pair<int, json>{200, {{"data", data}}};
  }
  if (r.path == "/helix/raids") {
    if (r.method == "POST") {
      auto from = value(q, "from_broadcaster_id");
      auto to = value(q, "to_broadcaster_id");
      // The checks run from the caller's identity to the target and then to the state, so a
      // request with several faults gets the first one's reply. pending_ changes after the last of
      // them.
      if (from != user_id) return error(401, "Unauthorized", "The ID in from_broadcaster_id must match the user ID found in the request's OAuth token.");
      if (!to || to->empty()) return bad("Missing required parameter \"to_broadcaster_id\"");
      if (*to == user_id) return bad("The broadcaster may not raid yourself.");
      const FakeChannel* target = find(*to);
      if (!target) return error(404, "Not Found", "The targeted channel was not found.");
      if (!target->live) return bad("The targeted channel is offline.");
      if (pending_) return error(409, "Conflict", "The broadcaster is already in the process of raiding another channel.");
      // Stays set until a DELETE or clear; no timer ends the raid.
      pending_ = *to;
      return std::pair<int, json>{200, {{"data", {{{"created_at", "2024-01-01T00:00:00Z"}, {"is_mature", false}}}}}};
    }
    if (r.method == "DELETE") {
      if (value(q, "broadcaster_id") != user_id) return error(401, "Unauthorized", "The ID in broadcaster_id must match the user ID found in the request's OAuth token.");
      if (!pending_) return error(404, "Not Found", "The broadcaster doesn't have a pending raid to cancel.");
      pending_.reset();
      // The null body is a placeholder: the core sends a 204 with no body at all.
      return std::pair<int, json>{204, json()};
    }
  }
  return std::nullopt;
}

}  // namespace corvane::fakes
