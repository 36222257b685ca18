/*
 * Plays back scripted JSON answers for four API paths over plain HTTP. Each request is logged,
 * then takes the oldest queued reply for its path or, with none queued, the default. One mutex
 * guards the queues, defaults, log and stop flag, and one condition variable serves both tests
 * waiting for requests and handlers holding back an answer. The static builders only make replies
 * and messages; nothing is served until a reply is passed to script() or set_default().
 */
#include "fakes/youtube_api.hpp"

#include <httplib.h>

namespace corvane::fakes {

using nlohmann::json;

YouTubeApi::YouTubeApi() : server_(std::make_unique<httplib::Server>()) {
  // Defaults are filled before the server starts, so an unscripted path answers 200 with an empty
  // items list.
  for (auto p : {YouTubePath::Search, YouTubePath::Channels, YouTubePath::Videos, YouTubePath::Messages})
    defaults_[p] = ok(json{{"items", json::array()}});
  route();
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

YouTubeApi::~YouTubeApi() {
  {
    std::lock_guard g(mutex_);
    // Raised before stop() so that silent and delayed handlers wake and the join can finish.
    // Setting it under the mutex keeps a handler about to wait from missing the wake-up.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string YouTubeApi::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

const char* YouTubeApi::path_of(YouTubePath path) {
  switch (path) {
    case YouTubePath::Search: return "/youtube/v3/search";
    case YouTubePath::Channels: return "/youtube/v3/channels";
    case YouTubePath::Videos: return "/youtube/v3/videos";
    case YouTubePath::Messages: return "/youtube/v3/liveChat/messages";
  }
  // Reached only by a value outside the enum.
  return "";
}

void YouTubeApi::route() {
  for (auto p : {YouTubePath::Search, YouTubePath::Channels, YouTubePath::Videos, YouTubePath::Messages}) {
    server_->Get(path_of(p), [this, p](const httplib::Request& req, httplib::Response& res) {
      // Logging the request and choosing its reply happen under one lock, so concurrent requests
      // take queued replies in the order they are logged.
      std::unique_lock g(mutex_);
      targets_.emplace_back(p, req.target);
      YouTubeReply reply = defaults_[p];
      // With two replies queued, the first two requests use them up and the third gets the
      // default.
      if (auto& queue = scripted_[p]; !queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      }
      // Sent before any hold or delay, so wait_for() sees a request on arrival, not when it is
      // answered.
      changed_.notify_all();
      if (reply.silent) {
        changed_.wait(g, [&] { return stopping_; });
        return;
      }
      // A timed wait, unlike a sleep, releases the mutex for other requests and ends early on
      // shutdown. The reply is filled in either way.
      if (reply.delay.count() > 0) changed_.wait_for(g, reply.delay, [&] { return stopping_; });
      res.status = reply.status;
      res.set_content(reply.body, "application/json; charset=UTF-8");
    });
  }
}

void YouTubeApi::script(YouTubePath path, YouTubeReply reply) {
  std::lock_guard g(mutex_);
  scripted_[path].push_back(std::move(reply));
}

void YouTubeApi::set_default(YouTubePath path, YouTubeReply reply) {
  std::lock_guard g(mutex_);
  // Queued replies still go first; this one answers once they run out.
  defaults_[path] = std::move(reply);
}

std::vector<std::string> YouTubeApi::targets() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  for (const auto& [p, t] : targets_) out.push_back(t);
  return out;
}

std::vector<std::string> YouTubeApi::targets(YouTubePath path) const {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  for (const auto& [p, t] : targets_)
    if (p == path) out.push_back(t);
  return out;
}

bool YouTubeApi::wait_for(YouTubePath path, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock g(mutex_);
  // Counts requests since the fake was made, not since this call. If one was already logged, a
  // count of 2 waits for just one more, and a count of 0 returns true at once.
  return changed_.wait_for(g, limit, [&] {
    std::size_t n = 0;
    for (const auto& [p, t] : targets_) n += p == path;
    return n >= count;
  });
}

// The fields left out keep their defaults, so the reply is neither silent nor delayed. dump()
// throws if a string is not valid UTF-8.
YouTubeReply YouTubeApi::ok(const json& body) { return {200, body.dump()}; }

YouTubeReply YouTubeApi::live_video(const std::string& live_chat_id) {
  return ok(json{{"kind", "youtube#videoListResponse"},
                 {"items", json::array({json{{"kind", "youtube#video"},
                                             {"id", "VID"},
                                             {"liveStreamingDetails",
                                              {{"actualStartTime", "2026-01-01T00:00:00Z"},
                                               {"activeLiveChatId", live_chat_id}}}}})}});
}

// The video is found but has no liveStreamingDetails, which differs from the default reply, where
// items is empty.
YouTubeReply YouTubeApi::video_without_live_details() {
  return ok(json{{"items", json::array({json{{"kind", "youtube#video"}, {"id", "VID"}}})}});
}

YouTubeReply YouTubeApi::page(const json& items, std::optional<std::string> next_token,
                              std::optional<std::uint64_t> interval_ms) {
  json body{{"kind", "youtube#liveChatMessageListResponse"}, {"items", items}};
  // An absent value leaves its key out altogether instead of writing null, so a reader's
  // missing-key path is exercised.
  if (next_token) body["nextPageToken"] = *next_token;
  if (interval_ms) body["pollingIntervalMillis"] = *interval_ms;
  return ok(body);
}

YouTubeReply YouTubeApi::error(int status, const std::string& reason, const std::string& message) {
  // The domain follows from the reason: "quotaExceeded" gives youtube.quota, and any reason but
  // the two named here gives youtube.liveChat.
  const std::string domain = reason == "quotaExceeded" || reason == "rateLimitExceeded" ? "youtube.quota" : "youtube.liveChat";
  json body{{"error",
             {{"code", status},
              {"message", message},
              {"errors", json::array({json{{"domain", domain}, {"reason", reason}, {"message", message}}})}}}};
  // The same status is sent as the HTTP status and as error.code, so the two agree.
  return {status, body.dump()};
}

// Cut off inside the array under status 200, so the failure shows up in JSON parsing and not in
// the status check.
YouTubeReply YouTubeApi::unreadable() { return {200, "{\"items\": ["}; }
// The handler returns before it reads status or body, so those two values have no effect here.
YouTubeReply YouTubeApi::no_answer() { return {200, "", true, {}}; }

namespace {
// The identity derives from the name alone: "Ann" always gets channel "UCAnn", so equal names mean
// the same author.
json author(const std::string& name) {
  return {{"channelId", "UC" + name}, {"channelUrl", "http://www.youtube.com/channel/UC" + name},
          {"displayName", name},      {"isVerified", false},
          {"isChatOwner", false},     {"isChatSponsor", false},
          {"isChatModerator", false}};
}
// Shared by the three message builders and every fake in the process. Ids run m1, m2 and so on
// without restarting, so a test should read an id from the message and not assume it.
int next_id = 0;
}  // namespace

// The text appears both as displayMessage and as messageText, so a reader of either field gets the
// same string.
json YouTubeApi::text_message(const std::string& who, const std::string& text) {
  return {{"kind", "youtube#liveChatMessage"},
          {"id", "m" + std::to_string(++next_id)},
          {"snippet",
           {{"type", "textMessageEvent"},
            {"publishedAt", "2026-01-01T00:00:00.000Z"},
            {"hasDisplayContent", true},
            {"displayMessage", text},
            {"textMessageDetails", {{"messageText", text}}}}},
          {"authorDetails", author(who)}};
}

// Here the two texts differ: for "Ann" and "hi", displayMessage is "$5.00 from Ann: hi" while
// userComment is just "hi".
json YouTubeApi::super_chat(const std::string& who, const std::string& text) {
  return {{"kind", "youtube#liveChatMessage"},
          {"id", "m" + std::to_string(++next_id)},
          {"snippet",
           {{"type", "superChatEvent"},
            {"publishedAt", "2026-01-01T00:00:00.000Z"},
            {"displayMessage", "$5.00 from " + who + ": " + text},
            {"superChatDetails", {{"amountDisplayString", "$5.00"}, {"userComment", text}}}}},
          {"authorDetails", author(who)}};
}

// Keeps the ordinary text type but has neither displayMessage nor textMessageDetails, so the type
// alone does not promise a text.
json YouTubeApi::textless_message(const std::string& who) {
  return {{"kind", "youtube#liveChatMessage"},
          {"id", "m" + std::to_string(++next_id)},
          {"snippet", {{"type", "textMessageEvent"}, {"publishedAt", "2026-01-01T00:00:00.000Z"}, {"hasDisplayContent", false}}},
          {"authorDetails", author(who)}};
}

}  // namespace corvane::fakes
