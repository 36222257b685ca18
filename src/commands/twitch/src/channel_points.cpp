// Channel-point rewards and redemptions: one request per call, each failure
// worded by the operation that met it.
#include "commands/twitch/channel_points.hpp"

#include <algorithm>

#include "records/rfc3339.hpp"
#include "rules/rules.hpp"
#include "twitch_log.hpp"
#include "failure.hpp"

namespace corvane::twitch {
namespace {

using nlohmann::json;

// Rewards and redemptions have one path each; the method picks the operation and the query picks
// the item.
constexpr std::string_view kRewardsPath = "/helix/channel_points/custom_rewards";
constexpr std::string_view kRedemptionsPath = "/helix/channel_points/custom_rewards/redemptions";

// Starts a request with both body fields unset. A builder that needs a body then fills exactly one
// of them: body for a JSON value or body_text for finished text.
HelixRequest form(http::Method method, std::string_view path, std::string query) {
  return {method, std::string(path), std::move(query), std::nullopt, std::nullopt};
}

// "<prefix><404 Not Found> - <body>"; an unreadable body counts as empty.
std::string refusal(std::string_view prefix, const http::Response& reply) {
  return std::string(prefix) + reply.status_line() + " - " + reply.body;
}

// Send; a refusal worded by `prefix` (logged at error when `log_refusal`);
// the reply envelope read with `parse_prefix`.
template <class Envelope>
Task<Envelope> exchange(const HelixAccess& access, HelixRequest request, std::string prefix,
                        std::string_view parse_prefix, bool log_refusal) {
  // access is a reference and parse_prefix a view, and both are used after this coroutine has
  // started, so they must outlive it: callers keep access in their own frame and pass literals.
  // prefix is an owned copy, since it is needed again after the send.
  auto reply_task = helix_send(access.access_token, std::move(request), prefix);
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  if (!reply->ok()) {
    auto text = refusal(prefix, *reply);
    if (log_refusal) twitch_log()->error("{}", log::outside(text));
    co_return fail(std::move(text));
  }
  // A decoding failure leaves as the result itself, worded with parse_prefix, so callers have one
  // error to test.
  co_return helix_decode<Envelope>(*reply, parse_prefix);
}

// Gives the operations that start from the AppState the same two texts for a missing sign-in and a
// missing user id.
std::expected<HelixAccess, std::string> credentials(AppState& state) {
  return helix_access(state, "Not authenticated", "No user ID");
}

// Redemption times newest first: readable times by their instant, the rest
// after them by their text.
bool newer(const PendingRedemption& a, const PendingRedemption& b) {
  // Comparing instants matters when offsets differ: 12:00+02:00 is 10:00 UTC and so older than
  // 11:00Z, though its text sorts higher.
  auto ta = records::parse_rfc3339(a.redeemed_at);
  auto tb = records::parse_rfc3339(b.redeemed_at);
  if (ta && tb) return *ta > *tb;
  // With one readable time, that entry goes first whatever the texts say. Comparing such a pair by
  // text could contradict the order by instant, and the sort needs a consistent order.
  if (ta || tb) return ta.has_value();
  return a.redeemed_at > b.redeemed_at;
}

}  // namespace

namespace channel_points {

// Without the filter used below, the list also holds rewards that other applications or the
// broadcaster created.
HelixRequest all_rewards(std::string_view broadcaster) {
  return form(http::Method::Get, kRewardsPath, helix_query({{"broadcaster_id", broadcaster}}));
}

// Twitch lets an application change only the rewards it created itself, and this filter limits the
// list to those.
HelixRequest manageable_rewards(std::string_view broadcaster) {
  return form(http::Method::Get, kRewardsPath,
              helix_query({{"broadcaster_id", broadcaster}, {"only_manageable_rewards", "true"}}));
}

HelixRequest create_reward(std::string_view broadcaster, json body) {
  auto r = form(http::Method::Post, kRewardsPath, helix_query({{"broadcaster_id", broadcaster}}));
  r.body = std::move(body);
  return r;
}

// The id goes into the query and never into the body, which holds just the fields to change.
HelixRequest update_reward(std::string_view broadcaster, std::string_view reward_id, json body) {
  auto r = form(http::Method::Patch, kRewardsPath, helix_query({{"broadcaster_id", broadcaster}, {"id", reward_id}}));
  r.body = std::move(body);
  return r;
}

HelixRequest delete_reward(std::string_view broadcaster, std::string_view reward_id) {
  return form(http::Method::Delete, kRewardsPath, helix_query({{"broadcaster_id", broadcaster}, {"id", reward_id}}));
}

// Ten per reward is enough for get_redemptions: it keeps ten in all, and the eleventh newest of
// one reward can never be among them.
HelixRequest pending_redemptions(std::string_view broadcaster, std::string_view reward_id) {
  return form(http::Method::Get, kRedemptionsPath,
              helix_query({{"broadcaster_id", broadcaster},
                           {"reward_id", reward_id},
                           {"status", kUnfulfilled},
                           {"sort", "NEWEST"},
                           {"first", "10"}}));
}

// The same page as above, but with the status chosen by the caller.
HelixRequest poll_redemptions(std::string_view broadcaster, std::string_view reward_id, std::string_view status) {
  return form(http::Method::Get, kRedemptionsPath,
              helix_query({{"broadcaster_id", broadcaster},
                           {"reward_id", reward_id},
                           {"status", status},
                           {"sort", "NEWEST"},
                           {"first", "10"}}));
}

// Builds the body as text, for example {"status": "FULFILLED"}. The status is inserted without
// escaping, so a caller has to limit it to known words first, as set_redemption_status does.
HelixRequest status_text(std::string_view broadcaster, std::string_view reward_id, std::string_view redemption_id,
                         std::string_view status) {
  auto r = form(http::Method::Patch, kRedemptionsPath,
                helix_query({{"broadcaster_id", broadcaster}, {"reward_id", reward_id}, {"id", redemption_id}}));
  r.body_text = "{\"status\": \"" + std::string(status) + "\"}";
  return r;
}

// The same update with the body as a JSON value, so the library does the quoting and escaping.
HelixRequest status_compact(std::string_view broadcaster, std::string_view reward_id,
                            std::string_view redemption_id, std::string_view status) {
  auto r = form(http::Method::Patch, kRedemptionsPath,
                helix_query({{"broadcaster_id", broadcaster}, {"reward_id", reward_id}, {"id", redemption_id}}));
  // The inner braces make a key and its value; with a single pair of braces this would be an array
  // of two strings.
  r.body = json{{"status", status}};
  return r;
}

}  // namespace channel_points

// Collects the newest open redemptions across rewards: one request for the reward list, then one
// after another for the redemptions of up to five rewards, so at most six in a call.
Task<std::vector<PendingRedemption>> get_redemptions(AppState& state) {
  auto access = credentials(state);
  if (!access) co_return fail(access.error());
  auto log = twitch_log();
  auto rewards_task = helix_send(access->access_token, channel_points::all_rewards(access->user_id),
                                 "Failed to get rewards: ");
  auto rewards_reply = co_await std::move(rewards_task);
  if (!rewards_reply) co_return fail(rewards_reply.error());
  // A refusal by Twitch counts as nothing pending and is only logged, while a failed send or an
  // unreadable list is returned as an error.
  if (!rewards_reply->ok()) {
    log->warn("Failed to get rewards: {}", rewards_reply->status_line());
    co_return std::vector<PendingRedemption>{};
  }
  auto rewards = helix_decode<TwitchRewardsResponse>(*rewards_reply, "Failed to parse rewards: ");
  if (!rewards) co_return fail(rewards.error());

  std::vector<PendingRedemption> all;
  // Limits the number of requests: with 8 rewards, the first 5 in Twitch's order are asked and the
  // other 3 are left out.
  const std::size_t asked = std::min<std::size_t>(rewards->data.size(), 5);
  for (std::size_t i = 0; i < asked; ++i) {
    // The prefix is empty because this error is never shown; a failed page is passed over below.
    auto page_task = helix_send(access->access_token,
                                channel_points::pending_redemptions(access->user_id, rewards->data[i].id), "");
    auto page_reply = co_await std::move(page_task);
    // One reward's failure costs only its own entries; those of the other rewards are still
    // returned.
    if (!page_reply || !page_reply->ok()) continue;
    auto page = helix_decode<TwitchRedemptionsResponse>(*page_reply, "");
    if (!page) continue;
    for (const auto& r : page->data) all.push_back(redemption_entry(r));
  }
  // Each page arrives newest first, but the pages stand one after another, so the joined list
  // needs its own sort. Being stable, it leaves entries with equal times in the order of their
  // rewards.
  std::stable_sort(all.begin(), all.end(), newer);
  // Cutting after the sort keeps the newest: five full pages give 50 entries, of which 10 remain.
  // The count logged next is therefore never above 10.
  if (all.size() > 10) all.resize(10);
  log->info("Found {} pending redemptions", all.size());
  co_return all;
}

// The command's entry point. It is no coroutine itself and passes on the task of
// set_redemption_status, which does the checks.
Task<bool> update_redemption_status(AppState& state, std::string reward_id, std::string redemption_id,
                                    std::string status) {
  return set_redemption_status(state, std::move(reward_id), std::move(redemption_id), std::move(status));
}

// Marks one redemption as fulfilled or canceled. The sign-in is checked before the status, so a
// signed-out caller with a wrong status hears about the sign-in.
Task<bool> set_redemption_status(AppState& state, std::string reward_id, std::string redemption_id,
                                 std::string status) {
  auto access = credentials(state);
  if (!access) co_return fail(access.error());
  // Checked before the body is built: the status goes into it as text.
  if (status != "FULFILLED" && status != "CANCELED") co_return fail("Status must be FULFILLED or CANCELED");
  // Kept in a variable so that a failed send and a refusal begin with the same words.
  const std::string prefix = "Failed to update redemption: ";
  auto reply_task = helix_send(access->access_token,
                               channel_points::status_text(access->user_id, reward_id, redemption_id, status), prefix);
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  if (!reply->ok()) co_return fail(refusal(prefix, *reply));
  twitch_log()->info("Updated redemption {} to {}", redemption_id, status);
  co_return true;
}

// Works from a token and broadcaster id passed in, so it needs no AppState. The strings are taken
// by value because the coroutine may start after the caller's own are gone.
Task<void> patch_redemption_status(std::string token, std::string broadcaster, std::string reward_id,
                                   std::string redemption_id, std::string status) {
  auto reply_task = helix_send(std::move(token),
                               channel_points::status_compact(broadcaster, reward_id, redemption_id, status),
                               "Request failed: ");
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  // Shorter than the refusals elsewhere: the status line only, such as "API returned 404 Not
  // Found", without the reply's body.
  if (!reply->ok()) co_return fail("API returned " + reply->status_line());
  co_return std::expected<void, std::string>{};
}

// Five fields are always sent. An absent prompt or colour leaves its key out entirely, so no null
// is sent for it.
json create_reward_body(const CreateRewardRequest& request) {
  json body{{"title", request.title},
            {"cost", request.cost},
            {"is_enabled", request.is_enabled},
            {"is_user_input_required", request.is_user_input_required},
            {"should_redemptions_skip_request_queue", request.should_redemptions_skip_request_queue}};
  if (request.prompt) body["prompt"] = *request.prompt;
  if (request.background_color) body["background_color"] = *request.background_color;
  return body;
}

// Sends only what was given, so Twitch keeps the rest: a request with just a cost of 500 becomes
// {"cost":500}.
json update_reward_body(const UpdateRewardRequest& request) {
  // Started as an object because a default json value is null, and would stay null if no field
  // were given.
  json body = json::object();
  if (request.title) body["title"] = *request.title;
  if (request.cost) body["cost"] = *request.cost;
  if (request.prompt) body["prompt"] = *request.prompt;
  // Tests whether a value is present, not whether it is true, so a given false is sent and
  // disables the reward.
  if (request.is_enabled) body["is_enabled"] = *request.is_enabled;
  if (request.background_color) body["background_color"] = *request.background_color;
  if (request.should_redemptions_skip_request_queue)
    body["should_redemptions_skip_request_queue"] = *request.should_redemptions_skip_request_queue;
  return body;
}

// The list has the same envelope as the reply to a creation, hence the response type. A refusal is
// returned but not logged, as the last argument says.
Task<std::vector<TwitchCustomRewardFull>> get_custom_rewards(AppState& state) {
  auto access = credentials(state);
  if (!access) co_return fail(access.error());
  auto rewards_task = exchange<TwitchCreateRewardResponse>(
      *access, channel_points::manageable_rewards(access->user_id), "Failed to get rewards: ",
      "Failed to parse rewards: ", false);
  auto rewards = co_await std::move(rewards_task);
  if (!rewards) co_return fail(rewards.error());
  twitch_log()->info("Found {} manageable custom rewards", rewards->data.size());
  co_return std::move(rewards->data);
}

Task<TwitchCustomRewardFull> create_custom_reward(AppState& state, CreateRewardRequest request) {
  // The reader gathers the verdicts on all fields, and refusal() is asked once at the end. Title,
  // prompt and cost are handed over directly, while the colour goes in as a copy, so nothing done
  // to the copy reaches the request.
  rules::Reader r;
  r.text(request.title, rules::reward_title).text(request.prompt, rules::reward_prompt).number(request.cost, rules::reward_cost);
  auto colour = request.background_color;  // checked, and sent as typed: Twitch takes either case
  r.text(colour, rules::colour);
  // The rules come before the sign-in, so bad input is reported without a request and even when
  // signed out.
  if (r.refusal()) co_return fail(*r.refusal());
  auto access = credentials(state);
  if (!access) co_return fail(access.error());
  // Built after the checks, so it holds the fields as the reader left them.
  json body = create_reward_body(request);
  auto log = twitch_log();
  log->info("Creating custom reward: {}", body.dump());
  auto created_task = exchange<TwitchCreateRewardResponse>(
      *access, channel_points::create_reward(access->user_id, std::move(body)), "Failed to create reward: ",
      "Failed to parse response: ", true);
  auto created = co_await std::move(created_task);
  if (!created) co_return fail(created.error());
  // A good status with an empty list still counts as a failure, since the caller expects the
  // reward Twitch stored, including its id.
  if (created->data.empty()) co_return fail("No reward returned");
  auto reward = std::move(created->data.front());
  log->info("Created custom reward: {} ({})", log::outside(reward.title), reward.id);
  co_return reward;
}

// Follows the same steps as create_custom_reward, but the body holds only the given fields and the
// reward is named by request.id.
Task<TwitchCustomRewardFull> update_custom_reward(AppState& state, UpdateRewardRequest request) {
  rules::Reader r;
  r.text(request.title, rules::reward_title).text(request.prompt, rules::reward_prompt).number(request.cost, rules::reward_cost);
  auto colour = request.background_color;  // checked, and sent as typed: Twitch takes either case
  r.text(colour, rules::colour);
  if (r.refusal()) co_return fail(*r.refusal());
  auto access = credentials(state);
  if (!access) co_return fail(access.error());
  // Copies out of the request, so request.id is still intact for the log and the query below.
  json body = update_reward_body(request);
  auto log = twitch_log();
  log->info("Updating custom reward {}: {}", log::outside(request.id), body.dump());
  auto updated_task = exchange<TwitchCreateRewardResponse>(
      *access, channel_points::update_reward(access->user_id, request.id, std::move(body)),
      "Failed to update reward: ", "Failed to parse response: ", true);
  auto updated = co_await std::move(updated_task);
  if (!updated) co_return fail(updated.error());
  // front() below needs an entry, which the status alone does not promise.
  if (updated->data.empty()) co_return fail("No reward returned");
  auto reward = std::move(updated->data.front());
  log->info("Updated custom reward: {} ({})", log::outside(reward.title), reward.id);
  co_return reward;
}

// Does without exchange because there is no envelope to decode: the status alone decides, and true
// is the only value returned on success.
Task<bool> delete_custom_reward(AppState& state, std::string reward_id) {
  auto access = credentials(state);
  if (!access) co_return fail(access.error());
  const std::string prefix = "Failed to delete reward: ";
  auto reply_task = helix_send(access->access_token, channel_points::delete_reward(access->user_id, reward_id), prefix);
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return fail(reply.error());
  if (!reply->ok()) co_return fail(refusal(prefix, *reply));
  twitch_log()->info("Deleted custom reward: {}", log::outside(reward_id));
  co_return true;
}

}  // namespace corvane::twitch
