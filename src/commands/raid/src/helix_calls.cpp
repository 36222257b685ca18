// The Helix requests of the raid features: followed live channels, profile
// images, the own stream's uptime, starting and cancelling a raid. Every
// query value goes through helix_query, so an id cannot add parameters.
#include "commands/raid/raid.hpp"
#include "raid_helix.hpp"
#include "raid_log.hpp"
#include "records/rfc3339.hpp"

namespace corvane::raid {
namespace {

// Wraps a text as the error side of a Task's result, so `co_return fail(...)` ends a coroutine
// with a failure and needs no mention of the result type.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::vector<std::pair<std::string, std::string>> repeated(std::string_view key, const std::vector<std::string>& values,
                                                          std::size_t limit) {
  std::vector<std::pair<std::string, std::string>> out;
  // The loop ends at whichever bound comes first, and values past `limit` are left out: 130 ids
  // with a limit of 100 give 100 pairs. An empty list gives no pairs.
  for (std::size_t i = 0; i < values.size() && i < limit; ++i) out.emplace_back(std::string(key), values[i]);
  return out;
}

Task<http::Response> helix_get(const std::string& token, std::string path, std::string query, std::string failure) {
  return twitch::helix_send(token, {http::Method::Get, std::move(path), std::move(query), {}}, std::move(failure));
}

// Makes two requests, one after the other: the streams, which must succeed, then the profile
// images, which may fail without failing the call. No page cursor is followed, so one call sees
// one page of up to 50 streams.
Task<std::vector<RaidCandidate>> fetch_followed_streams(AppState& state) {
  auto access = twitch::helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  auto reply_task = helix_get(access->access_token, "/helix/streams/followed",
                              twitch::helix_query({{"user_id", access->user_id}, {"first", "50"}}),
                              "Failed to get followed streams: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  // `reply` holds a value as soon as Helix answered at all, so the status needs its own check; the
  // body of a refusal becomes the failure text.
  if (!reply->ok()) co_return fail("Failed to get followed streams: " + reply->body);
  auto streams = twitch::helix_decode<TwitchFollowedStreamsResponse>(*reply, "Failed to parse followed streams: ");
  if (!streams) co_return fail(streams.error());
  RaidHistory history = get_raid_history();
  std::vector<std::string> ids;
  for (const auto& s : streams->data) ids.push_back(s.user_id);
  // The result is a plain map with no error to test: when the lookup fails it is empty and the
  // candidates are still built. The 50 streams asked for stay below the 100 ids one lookup sends.
  auto images_task = fetch_users_by_ids(access->access_token, std::move(ids));
  ProfileImageMap images = co_await std::move(images_task);
  std::vector<RaidCandidate> out;
  for (const auto& s : streams->data) out.push_back(score_followed_candidate(s, history, images));
  raid_log()->info("[Raid] Found {} followed streams", out.size());
  co_return out;
}

Task<std::vector<RaidCandidate>> get_followed_streams(AppState& state) {
  auto task = fetch_followed_streams(state);
  co_return co_await std::move(task);
}

boost::asio::awaitable<ProfileImageMap> fetch_users_by_ids(std::string token, std::vector<std::string> user_ids) {
  ProfileImageMap images;
  if (user_ids.empty()) co_return images;
  auto reply_task = helix_get(token, "/helix/users", twitch::helix_query(repeated("id", user_ids, 100)), "");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return images;
  // Any status: the body is read as a users reply or ignored.
  auto users = twitch::helix_decode<TwitchUsersResponse>(*reply, "");
  if (!users) co_return images;
  // Keyed by user id, so a caller can find an image whatever order the reply came in; an id the
  // reply leaves out has no entry.
  for (auto& u : users->data) images[u.id] = std::move(u.profile_image_url);
  co_return images;
}

// Sorts the outcome into four kinds: Failed for a transfer failure or an unreadable body, Refused
// for a status that is not ok, NotLive, and Live with the hours. `now` comes from the caller and
// is the end of the measured span.
boost::asio::awaitable<UptimeCheck> check_stream_uptime(std::string token, std::string user_id,
                                                        std::chrono::system_clock::time_point now) {
  auto reply_task = helix_get(token, "/helix/streams", twitch::helix_query({{"user_id", user_id}}),
                              "Failed to get stream info: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return UptimeCheck{UptimeCheck::Failed, 0, reply.error()};
  if (!reply->ok()) co_return UptimeCheck{UptimeCheck::Refused, 0, reply->standard_status_line()};
  auto streams = twitch::helix_decode<StreamResponse>(*reply, "Failed to parse stream info: ");
  if (!streams) co_return UptimeCheck{UptimeCheck::Failed, 0, streams.error()};
  // An ok reply with an empty list means that the user is not streaming; this also guards the
  // `front()` below.
  if (streams->data.empty()) co_return UptimeCheck{UptimeCheck::NotLive, 0, {}};
  auto started = records::parse_rfc3339(streams->data.front().started_at);
  if (!started) co_return UptimeCheck{UptimeCheck::NotLive, 0, {}};
  // The cast drops the seconds before the division: a stream begun 95 minutes and 50 seconds ago
  // counts 95 minutes, 95 / 60.0, or about 1.58 hours.
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *started).count();
  co_return UptimeCheck{UptimeCheck::Live, static_cast<double>(minutes) / 60.0, {}};
}

Task<std::optional<double>> fetch_stream_uptime_hours(std::string token, std::string user_id,
                                                      std::chrono::system_clock::time_point now) {
  auto task = check_stream_uptime(std::move(token), std::move(user_id), now);
  UptimeCheck check = co_await std::move(task);
  // Only a Failed check becomes an error. NotLive and Refused both take the default branch, so an
  // empty optional does not prove that the stream is offline.
  switch (check.kind) {
    case UptimeCheck::Live: co_return check.hours;
    case UptimeCheck::Failed: co_return fail(std::move(check.text));
    default: co_return std::nullopt;
  }
}

Task<bool> start_raid(AppState& state, std::string to_broadcaster_id) {
  auto access = twitch::helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  auto query = twitch::helix_query({{"from_broadcaster_id", access->user_id}, {"to_broadcaster_id", to_broadcaster_id}});
  auto reply_task = twitch::helix_send(access->access_token, {http::Method::Post, "/helix/raids", query, {}},
                                       "Network error: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  if (reply->ok()) {
    raid_log()->info("[Raid] Started raid to broadcaster: {}", to_broadcaster_id);
    co_return true;
  }
  const std::string status = reply->standard_status_line();
  const std::string& body = reply->body;  // empty when unreadable
  raid_log()->error("[Raid] Failed to start raid: {} - {}", status, log::outside(body));
  switch (reply->status) {
    case 400:
      // A 400 has several causes, told apart by words in the body. The search is case-sensitive
      // and "offline" is tried first; a body with neither word is quoted whole.
      if (body.find("offline") != std::string::npos) co_return fail("Target streamer is offline.");
      if (body.find("yourself") != std::string::npos) co_return fail("You cannot raid yourself.");
      co_return fail("Bad request: " + body);
    case 401: co_return fail("Authentication expired. Please re-login.");
    case 404: co_return fail("Target streamer not found or not live.");
    case 409: co_return fail("You already have a raid in progress. Cancel it first or wait for it to complete.");
    case 429: co_return fail("Rate limited. Please wait a moment and try again.");
    default: co_return fail("Failed to start raid: " + status + " - " + body);
  }
}

Task<bool> cancel_raid(AppState& state) {
  auto access = twitch::helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  auto reply_task = twitch::helix_send(access->access_token,
                                       {http::Method::Delete, "/helix/raids",
                                        twitch::helix_query({{"broadcaster_id", access->user_id}}), {}},
                                       "Failed to cancel raid: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  // A 404 counts as success: there was no raid to cancel, so the wanted state holds already and a
  // repeated cancel also returns true.
  if (reply->ok() || reply->status == 404) {
    raid_log()->info("[Raid] Cancelled raid");
    co_return true;
  }
  co_return fail("Failed to cancel raid: " + reply->standard_status_line() + " - " + reply->body);
}

}  // namespace corvane::raid
