/*
 * Pairs each poll or prediction struct with a json_mapping overload that ties JSON keys to its
 * members. The two create requests are mapped with snake_case keys, the Helix records with
 * verbatim ones. Choices and outcomes nest inside their poll or prediction, which an envelope
 * alias then wraps as the reply. A struct and its mapping have to change together, since a member
 * without a field entry has no key.
 */
#pragma once
// Polls and predictions: the interface's create requests and the Helix
// records answered back, reduced to the declared keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/declare.hpp"
#include "records/helix.hpp"

namespace corvane::twitch {

namespace records = corvane::records;

// Choice count and duration limits are the command's to check.
struct CreatePollRequest {
  std::string title;
  std::vector<std::string> choices;
  std::uint32_t duration = 0;
  bool operator==(const CreatePollRequest&) const = default;
};
// Declared in the record's own namespace so that argument-dependent lookup through the tag's type
// argument can find it; the other mappings follow the same pattern.
inline auto json_mapping(records::tag<CreatePollRequest>) {
  using namespace records::declare;
  using R = CreatePollRequest;
  return record<R>("CreatePollRequest", key_style::snake_case, field("title", &R::title),
                   field("choices", &R::choices), field("duration", &R::duration));
}

// A choice's id and other keys never reach the interface.
struct TwitchPollChoice {
  std::string title;
  std::uint32_t votes = 0;
  bool operator==(const TwitchPollChoice&) const = default;
};
inline auto json_mapping(records::tag<TwitchPollChoice>) {
  using namespace records::declare;
  using R = TwitchPollChoice;
  // Only votes is marked default_init; its member initializer makes the count 0 in a default-made
  // choice. The title has no such mark.
  return record<R>("TwitchPollChoice", key_style::verbatim, field("title", &R::title),
                   field("votes", &R::votes, default_init));
}

struct TwitchPoll {
  std::string id;
  std::string title;
  std::vector<TwitchPollChoice> choices;
  // Held as text rather than an enum, so a status value unknown to this code can still be stored
  // unchanged.
  std::string status;
  std::uint32_t duration = 0;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  // Compares the choices in order too: the same two choices swapped make two unequal polls.
  bool operator==(const TwitchPoll&) const = default;
};
inline auto json_mapping(records::tag<TwitchPoll>) {
  using namespace records::declare;
  using R = TwitchPoll;
  return record<R>("TwitchPoll", key_style::verbatim, field("id", &R::id), field("title", &R::title),
                   field("choices", &R::choices), field("status", &R::status), field("duration", &R::duration),
                   field("started_at", &R::started_at), field("ended_at", &R::ended_at));
}
using TwitchPollResponse = records::helix_envelope<TwitchPoll, "TwitchPollResponse">;

// Outcome count and window limits are the command's to check.
struct CreatePredictionRequest {
  std::string title;
  std::vector<std::string> outcomes;
  // No bound is attached here or in the mapping, so a window of 0 is representable.
  std::uint32_t prediction_window = 0;
  bool operator==(const CreatePredictionRequest&) const = default;
};
inline auto json_mapping(records::tag<CreatePredictionRequest>) {
  using namespace records::declare;
  using R = CreatePredictionRequest;
  return record<R>("CreatePredictionRequest", key_style::snake_case, field("title", &R::title),
                   field("outcomes", &R::outcomes), field("prediction_window", &R::prediction_window));
}

struct TwitchPredictionOutcome {
  std::string id;
  std::string title;
  std::string color;
  std::uint32_t users = 0;
  std::uint32_t channel_points = 0;
  bool operator==(const TwitchPredictionOutcome&) const = default;
};
inline auto json_mapping(records::tag<TwitchPredictionOutcome>) {
  using namespace records::declare;
  using R = TwitchPredictionOutcome;
  // Both totals are marked default_init and start at 0, while id, title and color are not, so an
  // outcome's identity is kept apart from its counts.
  return record<R>("TwitchPredictionOutcome", key_style::verbatim, field("id", &R::id), field("title", &R::title),
                   field("color", &R::color), field("users", &R::users, default_init),
                   field("channel_points", &R::channel_points, default_init));
}

struct TwitchPrediction {
  std::string id;
  std::string title;
  std::vector<TwitchPredictionOutcome> outcomes;
  std::string status;
  std::uint32_t prediction_window = 0;
  // None differs from an empty string, also in comparisons. Nothing here checks that the id
  // matches an entry of outcomes.
  std::optional<std::string> winning_outcome_id;
  std::optional<std::string> created_at;
  std::optional<std::string> ended_at;
  bool operator==(const TwitchPrediction&) const = default;
};
inline auto json_mapping(records::tag<TwitchPrediction>) {
  using namespace records::declare;
  using R = TwitchPrediction;
  return record<R>("TwitchPrediction", key_style::verbatim, field("id", &R::id), field("title", &R::title),
                   field("outcomes", &R::outcomes), field("status", &R::status),
                   field("prediction_window", &R::prediction_window),
                   field("winning_outcome_id", &R::winning_outcome_id), field("created_at", &R::created_at),
                   field("ended_at", &R::ended_at));
}
using TwitchPredictionResponse = records::helix_envelope<TwitchPrediction, "TwitchPredictionResponse">;

}  // namespace corvane::twitch
