#pragma once
// Rewards whose viewers' texts are spoken: their configurations
// (tts_reward_configs.json in the home folder, with an in-memory copy) and
// the poll that speaks new redemptions.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/tts/records.hpp"
#include "commands/twitch/helix.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/reward_config_records.hpp"
#include "state/app_state.hpp"
#include "storage/writer.hpp"

namespace corvane::twitch {

// ~/.corvane/tts_reward_configs.json; the folder is created. No profile
// folder: "Could not find home directory".
std::expected<std::filesystem::path, std::string> tts_reward_configs_path();
// The stored list; empty without a file.
std::expected<std::vector<TTSRewardConfig>, std::string> load_tts_reward_configs();
// Replaces the file atomically; a file that does not read is set aside as ".bad".
storage::pending_write save_tts_reward_configs(const std::vector<TTSRewardConfig>& configs);
// The in-memory list, filled from the file when empty.
std::vector<TTSRewardConfig> tts_reward_configs();
// Forgets the in-memory list (a restart, for tests).
void reset_tts_reward_configs();

// Commands. A change whose save fails is rejected with the save's text and
// leaves the list and the file as they were.
boost::asio::awaitable<std::expected<bool, std::string>> register_tts_reward(TTSRewardConfig config);
boost::asio::awaitable<std::vector<TTSRewardConfig>> get_tts_reward_configs();
boost::asio::awaitable<std::expected<bool, std::string>> delete_tts_reward_config(std::string reward_id);

// The redemption ids the text-to-speech polls have taken up.
ProcessedIds& processed_tts_redemptions();

// One pass over the configured rewards; the "{user}: {text}" of each queued one.
Task<std::vector<std::string>> poll_tts_redemptions(AppState& state);
// The loop's pass (registered as a poll kind by bind_twitch).
boost::asio::awaitable<void> background_tts_poll(PollCredentials credentials);

}  // namespace corvane::twitch
