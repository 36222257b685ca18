/*
 * Describes custom rewards and their redemptions as value structs, each with a json_mapping
 * overload that names its keys. Create and update requests use snake_case keys, and the Helix
 * records use verbatim ones wrapped in envelope aliases for the replies. A redemption carries its
 * reward as a nested short record, and redemption_entry flattens that pair into the row for the
 * interface. Field order, optional members and the separate reward types all matter when changing
 * a record.
 */
#pragma once
// Custom channel-point rewards and their redemptions: the interface's create
// and update requests, the Helix records, and the redemption list shown.
#include <cstdint>
#include <optional>
#include <string>

#include "records/declare.hpp"
#include "records/helix.hpp"

namespace corvane::twitch {

namespace records = corvane::records;

// The array form follows this order, which differs from UpdateRewardRequest's
// and TwitchCustomRewardFull's.
struct CreateRewardRequest {
  std::string title;
  std::uint32_t cost = 0;
  std::optional<std::string> prompt;
  bool is_user_input_required = false;
  // Optional in both requests, yet a plain string in TwitchCustomRewardFull, so a request may
  // leave the color open while the Helix record has no none state for it.
  std::optional<std::string> background_color;
  bool is_enabled = false;
  bool should_redemptions_skip_request_queue = false;
  bool operator==(const CreateRewardRequest&) const = default;
};
inline auto json_mapping(records::tag<CreateRewardRequest>) {
  using namespace records::declare;
  using R = CreateRewardRequest;
  // Field order is part of the format here. After the prompt come is_user_input_required,
  // background_color and is_enabled; the full record puts is_enabled first. Since two of these are
  // bools, a mix-up of the orders could still pass type checks.
  return record<R>("CreateRewardRequest", key_style::snake_case, field("title", &R::title), field("cost", &R::cost),
                   field("prompt", &R::prompt), field("is_user_input_required", &R::is_user_input_required),
                   field("background_color", &R::background_color), field("is_enabled", &R::is_enabled),
                   field("should_redemptions_skip_request_queue", &R::should_redemptions_skip_request_queue));
}

// A property that is none stays as it is: only given ones are sent.
struct UpdateRewardRequest {
  // The one member that is not optional: it names the reward to change.
  std::string id;
  std::optional<std::string> title;
  // A cost of 0 is a given value, distinct from none. Likewise is_enabled set to false asks for a
  // change, while none leaves the setting alone, so test has_value() and not the value itself.
  std::optional<std::uint32_t> cost;
  std::optional<std::string> prompt;
  std::optional<bool> is_enabled;
  std::optional<std::string> background_color;
  std::optional<bool> should_redemptions_skip_request_queue;
  bool operator==(const UpdateRewardRequest&) const = default;
};
inline auto json_mapping(records::tag<UpdateRewardRequest>) {
  using namespace records::declare;
  using R = UpdateRewardRequest;
  return record<R>("UpdateRewardRequest", key_style::snake_case, field("id", &R::id), field("title", &R::title),
                   field("cost", &R::cost), field("prompt", &R::prompt), field("is_enabled", &R::is_enabled),
                   field("background_color", &R::background_color),
                   field("should_redemptions_skip_request_queue", &R::should_redemptions_skip_request_queue));
}

struct TwitchCustomRewardFull {
  std::string id;
  std::string title;
  std::uint32_t cost = 0;
  std::optional<std::string> prompt;
  bool is_enabled = false;
  bool is_user_input_required = false;
  std::string background_color;
  bool should_redemptions_skip_request_queue = false;
  bool operator==(const TwitchCustomRewardFull&) const = default;
};
// Keeps the id first and has no optional field besides prompt, unlike the update request, which
// makes everything after its id optional.
inline auto json_mapping(records::tag<TwitchCustomRewardFull>) {
  using namespace records::declare;
  using R = TwitchCustomRewardFull;
  return record<R>("TwitchCustomRewardFull", key_style::verbatim, field("id", &R::id), field("title", &R::title),
                   field("cost", &R::cost), field("prompt", &R::prompt), field("is_enabled", &R::is_enabled),
                   field("is_user_input_required", &R::is_user_input_required),
                   field("background_color", &R::background_color),
                   field("should_redemptions_skip_request_queue", &R::should_redemptions_skip_request_queue));
}
using TwitchCreateRewardResponse = records::helix_envelope<TwitchCustomRewardFull, "TwitchCreateRewardResponse">;

// The short reward form, in two records of their own name: the rewards list
// element and the reward inside a redemption.
template <class R>
auto short_reward_mapping(std::string_view name) {
  using namespace records::declare;
  // Works for any R with id, title and cost members. Both callers pass a string literal as the
  // name, so the view stays valid for the whole run.
  return record<R>(name, key_style::verbatim, field("id", &R::id), field("title", &R::title), field("cost", &R::cost));
}

struct TwitchCustomReward {
  std::string id;
  std::string title;
  std::uint32_t cost = 0;
  bool operator==(const TwitchCustomReward&) const = default;
};
inline auto json_mapping(records::tag<TwitchCustomReward>) {
  return short_reward_mapping<TwitchCustomReward>("TwitchCustomReward");
}
using TwitchRewardsResponse = records::helix_envelope<TwitchCustomReward, "TwitchRewardsResponse">;

// Same members as TwitchCustomReward but a distinct type, which gives it its own mapping overload
// and record name. A using alias would make the two overloads collide.
struct TwitchReward {
  std::string id;
  std::string title;
  std::uint32_t cost = 0;
  bool operator==(const TwitchReward&) const = default;
};
inline auto json_mapping(records::tag<TwitchReward>) { return short_reward_mapping<TwitchReward>("TwitchReward"); }

struct TwitchRedemption {
  std::string id;
  std::string user_name;
  // Held by value, so TwitchReward has to be defined above this struct. Its own mapping describes
  // the nested object's id, title and cost.
  TwitchReward reward;
  std::string status;
  // Kept as text; no time is parsed at this level.
  std::string redeemed_at;
  std::optional<std::string> user_input;
  bool operator==(const TwitchRedemption&) const = default;
};
inline auto json_mapping(records::tag<TwitchRedemption>) {
  using namespace records::declare;
  using R = TwitchRedemption;
  return record<R>("TwitchRedemption", key_style::verbatim, field("id", &R::id), field("user_name", &R::user_name),
                   field("reward", &R::reward), field("status", &R::status), field("redeemed_at", &R::redeemed_at),
                   field("user_input", &R::user_input));
}
using TwitchRedemptionsResponse = records::helix_envelope<TwitchRedemption, "TwitchRedemptionsResponse">;

// A redemption with its reward's fields lifted out, as the interface lists it.
struct RedemptionEntry {
  std::string id;
  std::string reward_id;
  std::string user_name;
  std::string reward_title;
  std::uint32_t reward_cost = 0;
  std::string status;
  std::string redeemed_at;
  std::optional<std::string> user_input;
  bool operator==(const RedemptionEntry&) const = default;
};
inline auto json_mapping(records::tag<RedemptionEntry>) {
  using namespace records::declare;
  using R = RedemptionEntry;
  // The reward's id, title and cost appear as the flat keys reward_id, reward_title and
  // reward_cost, not as a nested object.
  return record<R>("RedemptionEntry", key_style::snake_case, field("id", &R::id), field("reward_id", &R::reward_id),
                   field("user_name", &R::user_name), field("reward_title", &R::reward_title),
                   field("reward_cost", &R::reward_cost), field("status", &R::status),
                   field("redeemed_at", &R::redeemed_at), field("user_input", &R::user_input));
}

// Copies every value, so the entry does not depend on the redemption's lifetime.
inline RedemptionEntry redemption_entry(const TwitchRedemption& r) {
  // Filled by position, so this list must follow RedemptionEntry's member order; the first four
  // are all strings, and a swap would still compile. Redemption "r1" by "ann" of reward {"w1",
  // "Hello", 50} starts as "r1", "w1", "ann", "Hello", 50. A user_input of none stays none.
  return {r.id, r.reward.id, r.user_name, r.reward.title, r.reward.cost, r.status, r.redeemed_at, r.user_input};
}

}  // namespace corvane::twitch
