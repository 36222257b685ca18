// The real calls the handling makes outside itself.
#include "commands/eventsub/handling.hpp"
#include "commands/obs/obs_operations.hpp"
#include "commands/raid/raid.hpp"
#include "commands/settings/settings.hpp"
#include "commands/tts/queue.hpp"
#include "commands/twitch/channel_points.hpp"
#include "commands/twitch/redemption_polls.hpp"
#include "commands/twitch/tts_rewards.hpp"
#include "eventsub_io.hpp"
#include "hue/hue.hpp"

namespace corvane::eventsub {
namespace {

// Sends the fulfilled status and turns a failure into a warning. Nothing is returned, so a
// redemption whose action succeeded still counts as successful when the status change fails. The
// strings are taken by value because the coroutine can outlive the caller's temporaries.
boost::asio::awaitable<void> fulfil_on_twitch(std::string token, std::string broadcaster, std::string reward_id,
                                              std::string redemption_id) {
  auto t = twitch::patch_redemption_status(std::move(token), std::move(broadcaster), std::move(reward_id),
                                           std::move(redemption_id), std::string(twitch::kFulfilled));
  auto r = co_await std::move(t);
  if (!r) eventsub_log()->warn("[EventSub] Failed to fulfil redemption: {}", r.error());
}

}  // namespace

// Defined beside the seen-message store; this declaration must keep the same namespace and
// signature, or linking fails.
void reset_seen_messages();
void reset_eventsub_returns();

// Empties the seen-message store, so an id delivered before the reset is accepted again if its
// time still fits the window.
void reset_eventsub_handling() {
  reset_seen_messages();
  reset_eventsub_returns();
}

// Built on the first call and never deleted, so the table stays usable during static destruction.
// The reference is mutable, and the handling looks up an entry at the moment it calls it, so a
// replaced entry takes effect from the next call on.
EventSubOutside& outside() {
  static EventSubOutside* p = new EventSubOutside{
      .load_tts_reward_configs = {[] { return twitch::load_tts_reward_configs(); }},
      .load_smart_home_configs = {[] { return settings::load_smart_home_configs(); }},
      .load_scene_switch_configs = {[] { return settings::load_scene_switch_configs(); }},
      .tts_enqueue_redemption = {[](tts::TTSRedemption r) { return tts::tts_enqueue_redemption(std::move(r)); }},
      .start_tts_queue_processor = {[] { tts::start_tts_queue_processor(); }},
      .hue_activate_scene_saved = {[](std::string scene, std::string group) {
        return hue::hue_activate_scene_saved(std::move(scene), std::move(group));
      }},
      .obs_get_current_scene = {[] { return obs::obs_get_current_scene(); }},
      .obs_set_current_scene = {[](std::string scene) { return obs::obs_set_current_scene(std::move(scene)); }},
      .add_incoming_raid = {[](std::string id, std::string name, std::uint32_t viewers) {
        return raid::add_incoming_raid(std::move(id), std::move(name), "", viewers);
      }},
      .fulfil_redemption = {[](std::string token, std::string broadcaster, std::string reward, std::string id) {
        return fulfil_on_twitch(std::move(token), std::move(broadcaster), std::move(reward), std::move(id));
      }},
      .take_up_redemption = {[](const std::string& id) { return twitch::redemption_registry().take_up(id); }},
  };
  return *p;
}

}  // namespace corvane::eventsub
