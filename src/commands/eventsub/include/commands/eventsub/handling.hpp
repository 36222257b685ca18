#pragma once
// The handling of EventSub frames: the dispatch on the message type, repeats
// and replays dropped, the redemption road (one feature per redemption, in a
// fixed order) and the raid road, and the three redemption actions with their
// return timers. Everything outside goes through `outside()`, which tests replace.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/late_hooks.hpp"
#include "commands/eventsub/hooks.hpp"
#include "commands/eventsub/records.hpp"
#include "commands/settings/records.hpp"
#include "commands/tts/records.hpp"
#include "commands/twitch/reward_config_records.hpp"
#include "fw/task.hpp"
#include "storage/writer.hpp"

namespace corvane::eventsub {

using fw::Task;

// Every delay and bound of the client and the handling; tests scale them.
struct EventSubTimings {
  std::chrono::milliseconds second{1000};          // one second of the reconnect waits and return timers
  std::chrono::milliseconds welcome_timeout{10000};  // the welcome must come within this
  std::chrono::milliseconds keepalive_grace{5000};   // added to the session's keep-alive time-out
  std::chrono::milliseconds replay_window{std::chrono::minutes(10)};  // older frames are dropped
  std::size_t queued_frames = 10000;  // frames read and not yet handled; reading waits above this
};
EventSubTimings eventsub_timings();
void set_eventsub_timings(EventSubTimings timings);

// What the handling calls outside itself. Coroutine members take a plain
// function returning a coroutine that takes its values by value.
struct EventSubOutside {
  late_hooks::Hook<std::expected<std::vector<twitch::TTSRewardConfig>, std::string>()> load_tts_reward_configs;
  late_hooks::Hook<std::vector<settings::SmartHomeConfigPersisted>()> load_smart_home_configs;
  late_hooks::Hook<std::vector<settings::SceneSwitchConfigPersisted>()> load_scene_switch_configs;
  late_hooks::Hook<std::expected<tts::TTSStats, std::string>(tts::TTSRedemption)> tts_enqueue_redemption;
  late_hooks::Hook<void()> start_tts_queue_processor;
  late_hooks::Hook<Task<void>(std::string scene_id, std::string group_id)> hue_activate_scene_saved;
  late_hooks::Hook<Task<std::string>()> obs_get_current_scene;
  late_hooks::Hook<Task<void>(std::string scene)> obs_set_current_scene;
  // The incoming raid put first in raid_history.json (cut to 100) under the file's lock.
  late_hooks::Hook<storage::pending_write(std::string user_id, std::string display_name, std::uint32_t viewers)>
      add_incoming_raid;
  // FULFILLED on Twitch with the client's credentials.
  late_hooks::Hook<boost::asio::awaitable<void>(std::string token, std::string broadcaster, std::string reward_id,
                                                std::string redemption_id)>
      fulfil_redemption;
  // One redemption acted on by one road (the background polls share it).
  late_hooks::Hook<bool(const std::string& redemption_id)> take_up_redemption;
};
EventSubOutside& outside();

// The credentials the latest connection attempt used; the fulfilment uses them.
struct Credentials {
  std::string access_token;
  std::string user_id;
  std::string client_id;
  bool operator==(const Credentials&) const = default;
};

std::optional<Credentials> eventsub_cached_credentials();
void cache_eventsub_credentials(std::optional<Credentials> credentials);

// One text frame. Errors are logged by the message loop.
Task<void> eventsub_handle_message(std::string text);
Task<void> eventsub_handle_redemption(nlohmann::json payload);
Task<void> eventsub_handle_raid(nlohmann::json payload);

// The actions of the redemption road.
Task<void> eventsub_speak_redemption(RedemptionEvent event);
Task<void> eventsub_activate_hue_scene(settings::SmartHomeConfigPersisted config, RedemptionEvent event);
Task<void> eventsub_switch_scene(settings::SceneSwitchConfigPersisted config, RedemptionEvent event);

// "eventsub-<ms>": never the same millisecond twice in one process.
std::string next_tts_redemption_id();

// Forgets the seen message ids and the pending returns (tests).
void reset_eventsub_handling();

}  // namespace corvane::eventsub
