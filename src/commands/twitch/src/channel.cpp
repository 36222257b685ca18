// Stream and channel queries, the channel update, the stream delay and clips.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/twitch/twitch.hpp"
#include "text/unicode.hpp"
#include "twitch_log.hpp"
#include "failure.hpp"

namespace corvane::twitch {
namespace {

using nlohmann::json;

// A query of White_Space alone searches nothing.
bool blank(std::string_view text) { return text::trim(text).empty(); }

// Debug renderings that tell an absent argument from an empty one.
std::string debug_list(const std::vector<std::string>& v) { return fmt::format("{::?}", v); }
// An absent list gives None, an empty one Some([]), and the tags a and b give Some(["a", "b"]).
std::string debug_list(const std::optional<std::vector<std::string>>& v) {
  return v ? "Some(" + debug_list(*v) + ")" : std::string("None");
}

// The reads, both channel updates and the clip request name the broadcaster in the query, so their
// bodies hold nothing but the values to change.
std::string channel_query(const HelixAccess& access) { return helix_query({{"broadcaster_id", access.user_id}}); }

// The broadcaster's channel as get_channel_info and get_stream_delay read it.
Task<http::Response> channels_reply(AppState& state) {
  auto access = helix_access(state, "Not authenticated with Twitch");
  if (!access) co_return fail(access.error());
  auto reply_task = helix_send(access->access_token, {http::Method::Get, "/helix/channels", channel_query(*access), {}},
                               "Failed to get channel info: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  // Refused replies end here, so both callers can go straight to decoding, each into its own type.
  if (auto failure = helix_status_failure(*reply)) co_return fail(*failure);
  co_return std::move(*reply);
}

}  // namespace

// Asks for the streams of the signed-in user and lets stream_info turn the decoded list into the
// result.
Task<StreamInfo> get_stream_info(AppState& state) {
  auto access = helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  // Initializer lists stay out of co_await expressions (g++ 12 copies their arrays into the frame).
  std::string query = helix_query({{"user_id", access->user_id}});
  auto reply_task = helix_send(access->access_token, {http::Method::Get, "/helix/streams", std::move(query), {}},
                                   "Failed to get stream info: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  // No status check: an error reply fails as an undecodable one.
  auto streams = helix_decode<TwitchStreamResponse>(*reply, "Failed to parse stream response: ");
  if (!streams) co_return fail(streams.error());
  co_return stream_info(*streams);
}

// Hands on the first entry of "data" as Twitch sent it, without a record type:
// {"data":[{"delay":0}]} gives {"delay":0}. Valid JSON of another shape gives an empty object and
// no error; only a reply that cannot be decoded fails.
Task<json> get_channel_info(AppState& state) {
  auto reply_task = channels_reply(state);
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  auto value = helix_decode<json>(*reply, "Failed to parse channel response: ");
  if (!value) co_return fail(value.error());
  if (value->is_object()) {
    auto data = value->find("data");
    // The test for an empty array has to come before front(), which is undefined on one.
    if (data != value->end() && data->is_array() && !data->empty()) co_return data->front();
  }
  co_return json::object();
}

Task<std::vector<json>> search_categories(AppState& state, std::string query) {
  // The request carries no user id, so nullopt stands where create_twitch_clip passes its text for
  // a missing one.
  auto access = helix_access(state, "Not authenticated with Twitch", std::nullopt);
  if (!access) co_return fail(access.error());
  // Tested after the sign-in, so a signed-out user gets the failure even for a blank query, and a
  // signed-in one gets an empty list without a request.
  if (blank(query)) co_return std::vector<json>{};
  std::string parameters = helix_query({{"query", query}, {"first", "10"}});
  auto reply_task = helix_send(access->access_token,
                                   {http::Method::Get, "/helix/search/categories", std::move(parameters), {}},
                                   "Failed to search categories: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  if (auto failure = helix_status_failure(*reply)) co_return fail(*failure);
  auto categories = helix_decode<CategoryResponse>(*reply, "Failed to parse categories response: ");
  if (!categories) co_return fail(categories.error());
  co_return std::move(categories->data);
}

// Sends only the fields that have content. An empty title, game id or tag list counts as not
// given, so the channel keeps its present value and this call cannot clear one.
Task<void> update_channel_info(AppState& state, std::optional<std::string> title, std::optional<std::string> game_id,
                               std::optional<std::vector<std::string>> tags) {
  auto log = twitch_log();
  // Logged before the first check, so that calls which are then refused also leave a trace.
  log->info("[UpdateChannel] Called with title={}, game_id={}, tags={}", log::outside_some(title),
            log::outside_some(game_id), debug_list(tags));
  auto access = helix_access(state, "Not authenticated with Twitch");
  if (!access) co_return fail(access.error());

  json body = json::object();  // keys come out in byte order
  if (title && !title->empty()) {
    log->info("[UpdateChannel] Setting title to: {}", log::outside(*title));
    body["title"] = *title;
  }
  if (game_id && !game_id->empty()) {
    log->info("[UpdateChannel] Setting game_id to: {}", *game_id);
    body["game_id"] = *game_id;
  }
  if (tags && !tags->empty()) {
    log->info("[UpdateChannel] Setting tags to: {}", debug_list(*tags));
    json cut = json::array();
    // Cuts without an error: 12 tags of 30 characters go out as the first 10, each with its first
    // 25 code points. Counting code points and not bytes keeps a multi-byte character whole. The
    // line logged above shows the tags uncut.
    for (std::size_t i = 0; i < tags->size() && i < 10; ++i) cut.emplace_back(text::first_code_points((*tags)[i], 25));
    body["tags"] = std::move(cut);
  }
  // Reached, for example, with an empty title and the other two absent; no request is sent.
  if (body.empty()) {
    log->warn("[UpdateChannel] No fields to update - body is empty");
    co_return fail("No fields to update");
  }
  // The dump has to come before the body is moved into the request below.
  log->info("[UpdateChannel] Sending update to Twitch API: {}", body.dump());
  auto reply_task = helix_send(access->access_token,
                                   {http::Method::Patch, "/helix/channels", channel_query(*access), std::move(body)},
                                   "Failed to update channel info: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  // Success is judged by the status alone; the reply's body is read only for the error log.
  if (reply->ok()) {
    log->info("[UpdateChannel] Channel info updated successfully!");
    co_return std::expected<void, std::string>{};
  }
  log->error("[UpdateChannel] API error {}: {}", reply->standard_status_line(), log::outside(reply->body));
  // Dereferenced without a test, which relies on helix_status_failure returning a text for any
  // reply that is not ok().
  co_return fail(*helix_status_failure(*reply));
}

Task<std::uint32_t> get_stream_delay(AppState& state) {
  auto reply_task = channels_reply(state);
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  auto channels = helix_decode<ChannelResponse>(*reply, "Failed to parse channel response: ");
  if (!channels) co_return fail(channels.error());
  // No channel in the reply counts as no delay, not as a failure.
  co_return channels->data.empty() ? 0u : channels->data.front().delay;
}

// The checks run from cheapest to dearest: range, sign-in, partner status, then the request. 900
// passes and 901 is refused, even when signed out.
Task<void> set_stream_delay(AppState& state, std::uint32_t delay_seconds) {
  if (delay_seconds > 900) co_return fail("Stream delay cannot exceed 900 seconds (15 minutes)");
  auto access = helix_access(state, "Not authenticated with Twitch");
  if (!access) co_return fail(access.error());
  // Decided from the stored account data, so other broadcasters are told the reason without a
  // round trip to Twitch.
  if (access->broadcaster_type != "partner") co_return fail("Stream delay is only available for Twitch Partners");
  json body = json::object();
  body["delay"] = delay_seconds;
  // Uses the same endpoint as update_channel_info, but with the delay as the only key, so title,
  // game and tags stay as they are.
  auto reply_task = helix_send(access->access_token,
                                   {http::Method::Patch, "/helix/channels", channel_query(*access), std::move(body)},
                                   "Failed to set stream delay: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  if (auto failure = helix_status_failure(*reply)) co_return fail(*failure);
  twitch_log()->info("Stream delay set to {} seconds", delay_seconds);
  co_return std::expected<void, std::string>{};
}

// Reports failure in two ways. A missing sign-in, a failed send and an undecodable reply are
// errors of the task; a refusal by Twitch or an empty answer is a ClipResult whose first field is
// false and whose last holds the text. Callers have to look at both.
Task<ClipResult> create_twitch_clip(AppState& state) {
  auto access = helix_access(state, "Not authenticated with Twitch", "No user ID available");
  if (!access) co_return fail(access.error());
  auto log = twitch_log();
  log->info("Creating Twitch clip for broadcaster: {}", access->user_id);
  // The POST has no body at all; the query says whose stream to clip.
  auto reply_task = helix_send(access->access_token,
                                   {http::Method::Post, "/helix/clips", channel_query(*access), std::nullopt},
                                   "Failed to create clip: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  if (!reply->ok()) {
    // An unreadable body is replaced here, so the user sees "Twitch API error: Unknown error" and
    // not a text that breaks off after the colon.
    const std::string body = reply->body_readable ? reply->body : std::string("Unknown error");
    log->error("Twitch clip creation failed: {} - {}", reply->standard_status_line(), log::outside(body));
    // For a 404 the user gets the likely cause in place of Twitch's own text, which then stands
    // only in the log.
    std::string error =
        reply->status == 404 ? std::string("You must be live on Twitch to create a clip") : "Twitch API error: " + body;
    co_return ClipResult{false, std::nullopt, std::nullopt, std::move(error)};
  }
  auto clips = helix_decode<CreateClipResponse>(*reply, "Failed to parse clip response: ");
  if (!clips) co_return fail(clips.error());
  // A good status does not guarantee an entry, and front() below needs one.
  if (clips->data.empty())
    co_return ClipResult{false, std::nullopt, std::nullopt, std::string("No clip data returned from Twitch")};
  const auto& clip = clips->data.front();
  log->info("Twitch clip created: {} - {}", clip.id, clip.edit_url);
  co_return ClipResult{true, clip.id, clip.edit_url, std::nullopt};
}

}  // namespace corvane::twitch
