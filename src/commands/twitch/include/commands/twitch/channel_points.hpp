#pragma once
// Channel-point rewards and redemptions on Helix: the request forms, the
// redemption list and status changes, and the reward management commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/twitch/helix.hpp"
#include "commands/twitch/reward_records.hpp"
#include "state/app_state.hpp"

namespace corvane::twitch {

// The interface's list entry of a waiting redemption.
using PendingRedemption = RedemptionEntry;

inline constexpr std::string_view kUnfulfilled = "UNFULFILLED";
inline constexpr std::string_view kFulfilled = "FULFILLED";

// The request forms. Every value is percent-encoded into the query.
namespace channel_points {
HelixRequest all_rewards(std::string_view broadcaster);
HelixRequest manageable_rewards(std::string_view broadcaster);
HelixRequest create_reward(std::string_view broadcaster, nlohmann::json body);
HelixRequest update_reward(std::string_view broadcaster, std::string_view reward_id, nlohmann::json body);
HelixRequest delete_reward(std::string_view broadcaster, std::string_view reward_id);
// The unfulfilled redemptions of one reward for the list, newest first.
HelixRequest pending_redemptions(std::string_view broadcaster, std::string_view reward_id);
// One page of 10 of one reward in one status, newest first (every poll asks
// this way: an oldest-first page stays full of redemptions nobody fulfils).
HelixRequest poll_redemptions(std::string_view broadcaster, std::string_view reward_id, std::string_view status);
// The status change: `{"status": "X"}` as text, or compact JSON.
HelixRequest status_text(std::string_view broadcaster, std::string_view reward_id, std::string_view redemption_id,
                         std::string_view status);
HelixRequest status_compact(std::string_view broadcaster, std::string_view reward_id,
                            std::string_view redemption_id, std::string_view status);
}  // namespace channel_points

// The redemption list: the 10 newest waiting redemptions of the first 5 rewards.
Task<std::vector<PendingRedemption>> get_redemptions(AppState& state);
Task<bool> update_redemption_status(AppState& state, std::string reward_id, std::string redemption_id,
                                    std::string status);

// "FULFILLED" or "CANCELED" with the signed-in credentials; true on success.
Task<bool> set_redemption_status(AppState& state, std::string reward_id, std::string redemption_id,
                                 std::string status);
// Any status with the caller's credentials (the polling loop).
Task<void> patch_redemption_status(std::string token, std::string broadcaster, std::string reward_id,
                                   std::string redemption_id, std::string status);

// The Channel Points view's reward management.
Task<std::vector<TwitchCustomRewardFull>> get_custom_rewards(AppState& state);
Task<TwitchCustomRewardFull> create_custom_reward(AppState& state, CreateRewardRequest request);
Task<TwitchCustomRewardFull> update_custom_reward(AppState& state, UpdateRewardRequest request);
Task<bool> delete_custom_reward(AppState& state, std::string reward_id);

// The request bodies as sent: compact, keys in byte order.
nlohmann::json create_reward_body(const CreateRewardRequest& request);
nlohmann::json update_reward_body(const UpdateRewardRequest& request);

}  // namespace corvane::twitch
