// Polls and predictions on the broadcaster's channel.
#include "commands/twitch/twitch.hpp"
#include "twitch_log.hpp"
#include "failure.hpp"

namespace corvane::twitch {
namespace {

using nlohmann::json;

// Wraps each string in an object, the shape both poll choices and prediction outcomes are sent in:
// "Yes", "No" becomes [{"title":"Yes"},{"title":"No"}]. Starting from json::array() makes an empty
// input come out as [] and not as null.
json titled(const std::vector<std::string>& titles) {
  json out = json::array();
  for (const auto& t : titles) out.push_back({{"title", t}});
  return out;
}

// Send, then a refusal as `prefix` + Twitch's body (after an error line when
// `log_refusal`), then the envelope.
template <class Envelope>
Task<Envelope> poll_exchange(const HelixAccess& access, HelixRequest request, std::string prefix,
                             std::string parse_prefix, bool log_refusal) {
  // The request is moved because it is sent once; prefix is passed without a move because the
  // refusal branch below still reads it.
  auto reply_task = helix_send(access.access_token, std::move(request), prefix);
  auto reply = co_await std::move(reply_task);
  // No reply at all: the error of helix_send goes back unchanged. A reply that arrived with a
  // failing status is handled separately below.
  if (!reply) co_return fail(reply.error());
  if (!reply->ok()) {
    // The status line appears only in the log. The returned error holds the prefix and the body,
    // so a body of "bad id" under "Failed to end poll: " reaches the caller as "Failed to end
    // poll: bad id".
    if (log_refusal) twitch_log()->error("{}{} - {}", prefix, reply->standard_status_line(), log::outside(reply->body));
    co_return fail(prefix + reply->body);
  }
  // Decoding has its own prefix, so the caller can tell a reply that did not parse from a request
  // that was refused.
  co_return helix_decode<Envelope>(*reply, parse_prefix);
}

// Used by the GET calls, which name the channel in the query. The POST and PATCH calls leave the
// query empty and put broadcaster_id in the JSON body.
std::string broadcaster_query(const HelixAccess& access) { return helix_query({{"broadcaster_id", access.user_id}}); }

}  // namespace

// Checks run before anything is sent, and the first one to fail decides the message: sign-in, then
// the number of choices, then the duration. One choice with a duration of 5 is therefore reported
// as too few choices.
Task<TwitchPoll> create_poll(AppState& state, CreatePollRequest request) {
  auto access = helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  if (request.choices.size() < 2) co_return fail("Poll must have at least 2 choices");
  if (request.choices.size() > 5) co_return fail("Poll can have at most 5 choices");
  // Both ends are allowed: 15 and 1800 pass, 14 and 1801 are turned down.
  if (request.duration < 15 || request.duration > 1800)
    co_return fail("Poll duration must be between 15 and 1800 seconds");
  // The channel is always the signed-in user's own, taken from access; the request has no say in
  // it.
  json body{{"broadcaster_id", access->user_id},
            {"title", request.title},
            {"choices", titled(request.choices)},
            {"duration", request.duration}};
  auto polls_task =
      poll_exchange<TwitchPollResponse>(*access, {http::Method::Post, "/helix/polls", "", std::move(body)},
                                        "Failed to create poll: ", "Failed to parse poll response: ", true);
  auto polls = co_await std::move(polls_task);
  if (!polls) co_return fail(polls.error());
  // A successful status with an empty data array still counts as a failure. The check must stay
  // ahead of front(), which is undefined on an empty vector.
  if (polls->data.empty()) co_return fail("No poll returned");
  TwitchPoll poll = std::move(polls->data.front());
  // Title and choice count come from Twitch's answer, not from the request, so the line shows what
  // was really created.
  twitch_log()->info("🗳️ Created poll: {} with {} choices", log::outside(poll.title), poll.choices.size());
  co_return poll;
}

// An empty list is a normal result here, unlike in create_poll and end_poll, which need one poll
// to return. A refusal is not logged, only returned with Twitch's body.
Task<std::vector<TwitchPoll>> get_polls(AppState& state) {
  auto access = helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  auto polls_task =
      poll_exchange<TwitchPollResponse>(*access, {http::Method::Get, "/helix/polls", broadcaster_query(*access), {}},
                                        "Failed to get polls: ", "Failed to parse polls: ", false);
  auto polls = co_await std::move(polls_task);
  if (!polls) co_return fail(polls.error());
  // data is a member and not a local variable, so without std::move the whole vector would be
  // copied into the result.
  co_return std::move(polls->data);
}

// Changes the status of an existing poll and returns it as Twitch then describes it. poll_id goes
// out as given, so an id Twitch does not accept shows up as a refusal.
Task<TwitchPoll> end_poll(AppState& state, std::string poll_id, bool show_results) {
  auto access = helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  // show_results picks the final status: true sends TERMINATED, false sends ARCHIVED.
  json body{{"broadcaster_id", access->user_id}, {"id", poll_id}, {"status", show_results ? "TERMINATED" : "ARCHIVED"}};
  auto polls_task =
      poll_exchange<TwitchPollResponse>(*access, {http::Method::Patch, "/helix/polls", "", std::move(body)},
                                        "Failed to end poll: ", "Failed to parse poll response: ", false);
  auto polls = co_await std::move(polls_task);
  if (!polls) co_return fail(polls.error());
  // Guards front() below, as in create_poll.
  if (polls->data.empty()) co_return fail("No poll returned");
  TwitchPoll poll = std::move(polls->data.front());
  twitch_log()->info("🗳️ Ended poll: {}", log::outside(poll.title));
  co_return poll;
}

// Follows the same path as create_poll with its own limits: 2 to 10 outcomes and a window of 30 to
// 1800 seconds. Outcomes go through titled() just as choices do.
Task<TwitchPrediction> create_prediction(AppState& state, CreatePredictionRequest request) {
  auto access = helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  if (request.outcomes.size() < 2) co_return fail("Prediction must have at least 2 outcomes");
  if (request.outcomes.size() > 10) co_return fail("Prediction can have at most 10 outcomes");
  // Both ends are allowed: 30 and 1800 pass, 29 and 1801 do not.
  if (request.prediction_window < 30 || request.prediction_window > 1800)
    co_return fail("Prediction window must be between 30 and 1800 seconds");
  json body{{"broadcaster_id", access->user_id},
            {"outcomes", titled(request.outcomes)},
            {"prediction_window", request.prediction_window},
            {"title", request.title}};
  auto predictions_task = poll_exchange<TwitchPredictionResponse>(
      *access, {http::Method::Post, "/helix/predictions", "", std::move(body)}, "Failed to create prediction: ",
      "Failed to parse prediction response: ", true);
  auto predictions = co_await std::move(predictions_task);
  if (!predictions) co_return fail(predictions.error());
  // An accepted request without a prediction in its answer is an error to the caller, since there
  // is nothing to return.
  if (predictions->data.empty()) co_return fail("No prediction returned");
  TwitchPrediction prediction = std::move(predictions->data.front());
  twitch_log()->info("🎰 Created prediction: {} with {} outcomes", log::outside(prediction.title),
                     prediction.outcomes.size());
  co_return prediction;
}

// Mirrors get_polls: the channel goes in the query, a refusal is returned without a log line, and
// an empty list is a success.
Task<std::vector<TwitchPrediction>> get_predictions(AppState& state) {
  auto access = helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  auto predictions_task = poll_exchange<TwitchPredictionResponse>(
      *access, {http::Method::Get, "/helix/predictions", broadcaster_query(*access), {}}, "Failed to get predictions: ",
      "Failed to parse predictions: ", false);
  auto predictions = co_await std::move(predictions_task);
  if (!predictions) co_return fail(predictions.error());
  co_return std::move(predictions->data);
}

// Moves a prediction to the given status. The status string is passed on as it stands; RESOLVED is
// the one value with a rule of its own here.
Task<TwitchPrediction> resolve_prediction(AppState& state, std::string prediction_id, std::string status,
                                          std::optional<std::string> winning_outcome_id) {
  auto access = helix_access(state, "Not authenticated");
  if (!access) co_return fail(access.error());
  // Resolving needs a winner, so this combination is turned down before a request is spent on it.
  // With another status the id may be left out.
  if (status == "RESOLVED" && !winning_outcome_id) co_return fail("Must specify winning_outcome_id when resolving");
  json body{{"broadcaster_id", access->user_id}, {"id", prediction_id}, {"status", status}};
  // The key is added only when there is a value, so the body leaves it out instead of carrying
  // null. An id given along with another status is sent too.
  if (winning_outcome_id) body["winning_outcome_id"] = *winning_outcome_id;
  auto predictions_task = poll_exchange<TwitchPredictionResponse>(
      *access, {http::Method::Patch, "/helix/predictions", "", std::move(body)}, "Failed to update prediction: ",
      "Failed to parse prediction response: ", false);
  auto predictions = co_await std::move(predictions_task);
  if (!predictions) co_return fail(predictions.error());
  if (predictions->data.empty()) co_return fail("No prediction returned");
  TwitchPrediction prediction = std::move(predictions->data.front());
  // The status logged is the one in Twitch's answer, which need not be the text that was asked
  // for.
  twitch_log()->info("🎰 Updated prediction: {} -> {}", log::outside(prediction.title), prediction.status);
  co_return prediction;
}

}  // namespace corvane::twitch
