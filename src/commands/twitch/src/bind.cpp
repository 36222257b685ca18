/*
 * Makes the Twitch functions callable by name: bind_twitch pairs each command string with a
 * function and with the sources of its parameters, which are the shared AppState, the app handle
 * or a named argument from the caller. The sources stand in the order of the function's
 * parameters. The two sign-ins go through wrapper coroutines, which turn the app into a callback
 * that emits an event to the window when the browser cannot be opened. Ahead of the commands,
 * bind_twitch installs the hook that reports on background polling and registers the three poll
 * kinds.
 */
#include "app/late_hooks.hpp"
#include "commands/twitch/channel_points.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/reward_configs.hpp"
#include "commands/twitch/reward_polls.hpp"
#include "commands/twitch/scene_switch.hpp"
#include "commands/twitch/smart_home.hpp"
#include "commands/twitch/tts_rewards.hpp"
#include "commands/twitch/twitch.hpp"
#include "dispatch/bindings.hpp"
#include "fw/app.hpp"
#include "fw/app_handle.hpp"

namespace corvane::commands {
namespace {

// A sign-in that cannot open the browser shows its address in the window.
twitch::BrowserFailed tell_window(fw::App& app, std::string account) {
  // The callback may run long after this function has returned, so it holds a handle and its own
  // copy of the account name and no reference to app. The result of emit is dropped, so a failed
  // emit does not end the sign-in.
  return [h = fw::handle_of(app), account = std::move(account)](const std::string& url, const std::string& error) {
    (void)h.emit(std::string(twitch::kBrowserFailedEvent), fw::ReplyJson{{"account", account}, {"url", url}, {"error", error}});
  };
}
// Stands between the dispatcher, which can supply an app handle, and connect_twitch, which wants a
// callback.
twitch::Task<twitch::TwitchStatus> connect_twitch_command(AppState& state, fw::App& app) {
  // The call is a statement of its own, so the temporary callback is gone before the coroutine
  // suspends; connect_twitch takes it by value and keeps its own.
  auto t = twitch::connect_twitch(state, tell_window(app, "broadcaster"));
  co_return co_await std::move(t);
}
// The bot's sign-in takes no AppState, so only the app is bound; the account name "bot" lets the
// window tell its event from the broadcaster's.
twitch::Task<twitch::TwitchBotStatus> connect_twitch_bot_command(fw::App& app) {
  auto t = twitch::connect_twitch_bot(tell_window(app, "bot"));
  co_return co_await std::move(t);
}

}  // namespace

// Argument names are the camelCase keys the caller sends, so renaming one here breaks callers
// without a compile error.
void bind_twitch(dispatch::Bindings& b) {
  using namespace twitch;
  using dispatch::app_handle;
  using dispatch::arg;
  using dispatch::state;
  // The function is handed over uncalled, so a question through the hook is answered with the
  // state of that moment.
  late_hooks::get().background_polling_active.install(background_polling_active);
  // Each kind has its own number and name. These passes differ from the poll commands bound below:
  // background_tts_poll takes PollCredentials, while poll_tts_redemptions takes the AppState.
  register_poll_kind(1, "smart_home", background_smart_home_poll);
  register_poll_kind(2, "scene_switch", background_scene_switch_poll);
  register_poll_kind(3, "tts", background_tts_poll);
  b.async("approve_scene_switch", approve_scene_switch, state<AppState>, arg<std::string>("queueId"));
  b.async("clear_scene_switch_queue", clear_scene_switch_queue);
  b.async("clear_smart_home_queue", clear_smart_home_queue);
  b.async("get_scene_switch_queue_status", get_scene_switch_queue_status);
  b.async("get_smart_home_queue_status", get_smart_home_queue_status);
  b.async("poll_scene_switch_redemptions", poll_scene_switch_redemptions, state<AppState>);
  b.async("poll_smart_home_redemptions", poll_smart_home_redemptions, state<AppState>);
  b.async("process_scene_switch_redemption", process_scene_switch_redemption, state<AppState>,
          arg<std::string>("redemptionId"), arg<std::string>("rewardId"), arg<std::optional<std::string>>("userInput"));
  // Unlike the scene-switch command above, this one also takes userName, placed before userInput.
  b.async("process_smart_home_redemption", process_smart_home_redemption, state<AppState>,
          arg<std::string>("redemptionId"), arg<std::string>("rewardId"), arg<std::string>("userName"),
          arg<std::optional<std::string>>("userInput"));
  b.async("reject_scene_switch", reject_scene_switch, state<AppState>, arg<std::string>("queueId"));
  b.async("set_master_hue_scene", set_master_hue_scene, arg<std::string>("sceneId"), arg<std::string>("groupId"));
  b.async("set_master_obs_scene", set_master_obs_scene, arg<std::string>("sceneName"));
  b.async("skip_scene_switch", skip_scene_switch);
  // The wrapper is bound here, since the dispatcher has no source for a BrowserFailed callback.
  b.async("connect_twitch", connect_twitch_command, state<AppState>, app_handle);
  b.async("connect_twitch_bot", connect_twitch_bot_command, app_handle);
  b.async("create_custom_reward", create_custom_reward, state<AppState>, arg<CreateRewardRequest>("request"));
  b.async("delete_custom_reward", delete_custom_reward, state<AppState>, arg<std::string>("rewardId"));
  b.async("delete_tts_reward_config", delete_tts_reward_config,
             arg<std::string>("rewardId"));
  b.async("get_custom_rewards", get_custom_rewards, state<AppState>);
  b.async("get_redemptions", get_redemptions, state<AppState>);
  b.async("get_scene_switch_configs", get_scene_switch_configs);
  b.async("get_smart_home_configs", get_smart_home_configs);
  b.async("get_tts_reward_configs", get_tts_reward_configs);
  b.async("poll_tts_redemptions", poll_tts_redemptions, state<AppState>);
  b.async("register_scene_switch_reward", register_scene_switch_reward,
             arg<SceneSwitchConfig>("config"));
  b.async("register_smart_home_reward", register_smart_home_reward,
             arg<SmartHomeConfig>("config"));
  b.async("register_tts_reward", register_tts_reward, arg<TTSRewardConfig>("config"));
  b.async("start_background_redemption_polling", start_background_redemption_polling, state<AppState>);
  b.async("stop_background_redemption_polling", stop_background_redemption_polling);
  b.async("update_custom_reward", update_custom_reward, state<AppState>, arg<UpdateRewardRequest>("request"));
  // The reward comes first here, while the process commands above take the redemption first. Both
  // are strings, so swapped names would still compile and send the wrong ids.
  b.async("update_redemption_status", update_redemption_status, state<AppState>, arg<std::string>("rewardId"),
          arg<std::string>("redemptionId"), arg<std::string>("status"));
  b.async("create_poll", create_poll, state<AppState>, arg<CreatePollRequest>("request"));
  b.async("create_prediction", create_prediction, state<AppState>, arg<CreatePredictionRequest>("request"));
  b.async("create_twitch_clip", create_twitch_clip, state<AppState>);
  b.async("disconnect_twitch", disconnect_twitch, state<AppState>);
  b.async("disconnect_twitch_bot", disconnect_twitch_bot);
  b.async("end_poll", end_poll, state<AppState>, arg<std::string>("pollId"), arg<bool>("showResults"));
  b.async("get_channel_info", get_channel_info, state<AppState>);
  b.async("get_polls", get_polls, state<AppState>);
  b.async("get_predictions", get_predictions, state<AppState>);
  b.async("get_stream_delay", get_stream_delay, state<AppState>);
  b.async("get_stream_info", get_stream_info, state<AppState>);
  b.async("get_twitch_bot_status", get_twitch_bot_status);
  b.async("get_twitch_status", get_twitch_status, state<AppState>);
  b.async("resolve_prediction", resolve_prediction, state<AppState>, arg<std::string>("predictionId"),
          arg<std::string>("status"), arg<std::optional<std::string>>("winningOutcomeId"));
  b.async("restore_twitch", restore_twitch, state<AppState>);
  b.async("restore_twitch_bot", restore_twitch_bot);
  b.async("search_categories", search_categories, state<AppState>, arg<std::string>("query"));
  // The type only rules out negative values; the limit of 900 is checked in set_stream_delay.
  b.async("set_stream_delay", set_stream_delay, state<AppState>, arg<std::uint32_t>("delaySeconds"));
  // All three are optional so that a caller can change one alone; update_channel_info fails when
  // none has content.
  b.async("update_channel_info", update_channel_info, state<AppState>, arg<std::optional<std::string>>("title"),
          arg<std::optional<std::string>>("gameId"), arg<std::optional<std::vector<std::string>>>("tags"));
}

}  // namespace corvane::commands
