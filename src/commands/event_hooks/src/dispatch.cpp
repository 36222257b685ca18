// Runs the hooks that match a stream event, and single hook actions.
#include <algorithm>

#include <fmt/format.h>

#include "log/log.hpp"
#include "commands/automations/automations.hpp"
#include "commands/event_hooks/event_hooks.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_operations.hpp"
#include "fw/runtime.hpp"
#include "storage/folders.hpp"
#include "storage/writer.hpp"
#include "text/strings.hpp"
#include "log/print.hpp"

namespace corvane::event_hooks {
namespace asio = boost::asio;
namespace {

// The logger is made on the first call and kept in a static, so the returned reference stays valid
// between calls.
spdlog::logger& hooks_log() {
  static const auto logger = log::module("event_hooks");
  return *logger;
}

Done fail(std::string text) { return std::unexpected(std::move(text)); }

// Runs detached from the hook that started it, so a failure has no caller to go to and is logged
// here. The seconds are widened before the multiplication: 5,000,000 s is 5,000,000,000 ms, which
// no longer fits in 32 bits.
asio::awaitable<void> return_to_previous_scene(std::string scene_name, std::uint32_t seconds) {
  auto pause = automations::sleep_ms(std::uint64_t(seconds) * 1000);
  co_await std::move(pause);
  auto op = obs::obs_set_current_scene(scene_name);
  auto done = co_await std::move(op);
  if (!done) hooks_log().error("[EventHooks] Failed to return to scene: {}", done.error());
}

// A config without a scene name is a success that does nothing, where the source toggle reports an
// error. The fallback at the end of action_task relies on this.
asio::awaitable<Done> switch_scene(ActionConfig c) {
  if (!c.scene_name) co_return Done{};
  std::optional<std::string> previous;
  // The current scene must be read before the switch, since afterwards the answer would be the new
  // scene. It is asked for just when a duration calls for a return.
  if (c.duration_seconds) {
    auto q = obs::obs_get_current_scene();
    auto current = co_await std::move(q);
    if (current) previous = std::move(*current);  // no return without it
  }
  auto op = obs::obs_set_current_scene(*c.scene_name);
  auto done = co_await std::move(op);
  if (!done) co_return done;
  // Spawned rather than awaited, so the hook ends at once and later hooks do not wait out the
  // duration. With 30 seconds the scene changes now, this returns, and the old scene comes back
  // about 30 seconds later. The test is for a duration being present, so a present 0 also
  // schedules a return.
  if (c.duration_seconds && previous)
    fw::Runtime::global().spawn(return_to_previous_scene(std::move(*previous), *c.duration_seconds));
  co_return Done{};
}

asio::awaitable<Done> toggle_source(ActionConfig c) {
  if (!c.source_name) co_return fail("No source name configured");
  if (!c.scene_name) co_return fail("No scene name configured for source toggle");
  // A hook that does not say which way to toggle shows the source.
  const bool visible = c.enabled.value_or(true);
  const std::string duration = c.duration_seconds ? fmt::format("{}s", *c.duration_seconds) : "none";
  log::print_progress(fmt::format("👁️ [EventHooks] Toggling source '{}' in scene '{}' to {} (duration: {})",
                                      *c.source_name, *c.scene_name, visible ? "visible" : "hidden", duration));
  auto op = obs::obs_set_source_visible_timed(*c.scene_name, *c.source_name, visible, c.duration_seconds);
  co_return co_await std::move(op);
}

// The optional names go on unchecked, unlike in toggle_source, so a missing one is for
// toggle_filter_timed to deal with.
asio::awaitable<Done> toggle_filter(ActionConfig c) {
  auto op = automations::toggle_filter_timed(c.source_name, c.filter_name, c.enabled, c.duration_seconds);
  co_return co_await std::move(op);
}

asio::awaitable<Done> play_sound(ActionConfig c) {
  if (!c.source_name) co_return fail("No media source name configured");
  log::print_progress(fmt::format("🔊 [EventHooks] Playing media source: {}", *c.source_name));
  // The source name serves as the OBS input name here, and the restart action plays the media from
  // its beginning.
  nlohmann::json data = {{"inputName", *c.source_name}, {"mediaAction", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART"}};
  auto op = obs::obs_request("TriggerMediaInputAction", std::move(data));
  auto r = co_await std::move(op);
  // The request's result carries a value that Done has no room for, so just the error is passed
  // on.
  if (!r) co_return fail(std::move(r.error()));
  co_return Done{};
}

// The user name comes from the event; the chat sender keeps the line one line.
asio::awaitable<Done> send_chat(ActionConfig c, std::string user_name, twitch_chat::ChatCause cause) {
  if (!c.chat_message) co_return Done{};
  // With the template "Hi {user}!" and the user Ana the line becomes "Hi Ana!"; a template without
  // the placeholder is sent as it stands.
  std::string message = text::replace_all(*c.chat_message, "{user}", user_name);
  hooks_log().info("[EventHooks] Sending chat: {}", log::outside(message));
  auto op = automations::send_chat(std::move(message), cause);
  co_return co_await std::move(op);
}

asio::awaitable<Done> run_automation(ActionConfig c, twitch_chat::ChatCause cause) {
  if (!c.automation_id) co_return fail("No automation ID configured");
  log::print_progress(fmt::format("🤖 [EventHooks] Running automation: {}", *c.automation_id));
  auto op = automations::execute_automation(*c.automation_id, cause);
  co_return co_await std::move(op);
}

}  // namespace

// The conditions are joined by "and", and a filter field that is not set lets the event through.
// With min_bits 100, an event of 100 bits passes, 99 fails, and one without bits counts as 0 and
// fails. The minimums are tested for every event type, so a follow hook with min_bits 1 needs an
// event that carries bits.
bool hook_matches(const EventHook& hook, EventType type, const HookEventData& event) {
  const auto& f = hook.event_filter;
  if (!hook.enabled || hook.event_type != type) return false;
  if (f.min_bits && event.bits.value_or(0) < *f.min_bits) return false;
  if (f.min_viewers && event.viewers.value_or(0) < *f.min_viewers) return false;
  // An event without a reward id fails a filter that names one.
  if (f.reward_id && (!event.reward_id || *event.reward_id != *f.reward_id)) return false;
  return true;
}

// A plain function, not a coroutine: it moves the values into the chosen action's coroutine and
// returns that for the caller to await.
static asio::awaitable<Done> action_task(ActionType type, ActionConfig c, std::string user_name,
                                         twitch_chat::ChatCause cause) {
  using A = ActionType;
  switch (type) {
    case A::toggle_filter: return toggle_filter(std::move(c));
    case A::toggle_source: return toggle_source(std::move(c));
    case A::switch_scene: return switch_scene(std::move(c));
    case A::play_sound: return play_sound(std::move(c));
    case A::send_chat: return send_chat(std::move(c), std::move(user_name), cause);
    case A::run_automation: return run_automation(std::move(c), cause);
  }
  // Reached when the type holds a value outside the enumerators; the empty config makes this a
  // success without any action.
  return switch_scene(ActionConfig{});
}

// Uses just the action's type and config. The enabled flag, event type and filter are not looked
// at, so a caller that cares must ask hook_matches first.
asio::awaitable<Done> execute_hook_action(EventHook hook, std::string user_name, twitch_chat::ChatCause cause) {
  auto op = action_task(hook.action_type, std::move(hook.action_config), std::move(user_name), cause);
  co_return co_await std::move(op);
}

asio::awaitable<Done> trigger_event_hooks(EventType type, HookEventData event) {
  // Loaded anew for each event, so a saved change counts from the next event on. The loop keeps to
  // this loaded list across its awaits, even if the file changes meanwhile.
  auto loaded = get_event_hooks();
  if (!loaded) co_return fail(std::move(loaded.error()));
  for (const auto& hook : loaded->hooks) {
    if (!hook_matches(hook, type, event)) continue;
    log::print_progress(fmt::format("🔗 [EventHooks] Triggering hook '{}' for {} event from {}", hook.name,
                                        records::write_value(type).get<std::string>(), log::outside(event.user_name)));
    auto op = execute_hook_action(hook, event.user_name, twitch_chat::ChatCause::viewer_event);
    auto done = co_await std::move(op);
    if (!done) hooks_log().error("[EventHooks] Failed to execute action for hook '{}': {}", hook.name, done.error());
  }
  // Reports success even when actions failed; just a failed load reaches the caller as an error.
  co_return Done{};
}

// Skips hook_matches on purpose of a test: a disabled hook, or one whose filter no event has met,
// runs too. Unlike in trigger_event_hooks, the action's error goes back to the caller.
asio::awaitable<std::expected<std::string, std::string>> test_event_hook(std::string hook_id) {
  using Result = std::expected<std::string, std::string>;
  auto loaded = get_event_hooks();
  if (!loaded) co_return Result(std::unexpect, std::move(loaded.error()));
  auto& hooks = loaded->hooks;
  auto it = std::find_if(hooks.begin(), hooks.end(), [&](const EventHook& h) { return h.id == hook_id; });
  if (it == hooks.end()) co_return Result(std::unexpect, "Hook not found");
  const EventHook hook = *it;
  storage::acting();  // its action runs once, even behind a refused change
  log::print_progress(
      fmt::format("🧪 [EventHooks] Testing hook '{}' (action: {})", hook.name, log_name(hook.action_type)));
  // The fixed name fills the placeholder, so "Hi {user}!" is sent as "Hi TestUser!".
  auto op = execute_hook_action(hook, "TestUser", twitch_chat::ChatCause::streamer);
  auto done = co_await std::move(op);
  if (!done) co_return Result(std::unexpect, std::move(done.error()));
  std::string text = fmt::format("Hook '{}' executed successfully", hook.name);
  log::print_progress(fmt::format("✅ [EventHooks] {}", log::outside(text)));
  co_return text;
}

}  // namespace corvane::event_hooks
