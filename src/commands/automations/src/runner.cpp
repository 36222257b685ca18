// Runs one stored automation step by step. A change with a duration leaves a
// detached undo task behind; the run never waits for those.
#include <algorithm>
#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "automations_log.hpp"
#include "commands/automations/automations.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_operations.hpp"
#include "fw/runtime.hpp"
#include "hue/hue.hpp"
#include "storage/folders.hpp"
#include "storage/writer.hpp"
#include "log/print.hpp"

namespace corvane::automations {
namespace asio = boost::asio;
namespace {

// Loads an automation by id, then awaits its steps one after another through perform_step, which
// picks the coroutine for the step's type. A step checks the config it needs, sends its change to
// OBS, a light or chat, and hands back success or an error text; the first error ends the run. The
// undo tasks defined here are spawned only after the change was accepted, so they outlive their
// step and can only log a failure. The shared state is one atomic function pointer, which
// set_chat_sender has to fill before a chat message can go out.
std::atomic<ChatSender> chat_sender{nullptr};

Done fail(std::string text) { return std::unexpected(std::move(text)); }

asio::awaitable<void> sleep_seconds(std::uint32_t seconds) {
  // Widened before the multiplication: 5,000,000 seconds is 5,000,000,000 ms, which would wrap in
  // 32 bits.
  auto t = sleep_ms(std::uint64_t(seconds) * 1000);
  // An awaitable can be moved but not copied, so a named one has to be moved into co_await.
  co_await std::move(t);
}

// ---- undo jobs ---------------------------------------------------------------

asio::awaitable<void> revert_mute(std::string input_name, std::uint32_t seconds) {
  // The name is a by-value parameter because this coroutine runs on after the step that spawned it
  // has returned; a reference could dangle during the pause.
  auto pause = sleep_seconds(seconds);
  co_await std::move(pause);
  nlohmann::json data = {{"inputName", input_name}};
  // The undo is the same toggle sent once more; the request carries no target state.
  auto op = obs::obs_request("ToggleInputMute", std::move(data));
  auto r = co_await std::move(op);
  if (r) automations_log().info("Reverted mute for '{}'", input_name);
  else automations_log().error("Failed to revert mute: {}", r.error());
}

asio::awaitable<void> revert_light_toggle(std::string light_id, std::uint32_t seconds, bool on) {
  auto pause = sleep_seconds(seconds);
  co_await std::move(pause);
  // `on` is the state to go back to, fixed when the task was detached and not read again after the
  // pause.
  auto op = hue::hue_set_light_on(light_id, on);
  auto r = co_await std::move(op);
  if (r) automations_log().info("Reverted light {} to {}", light_id, on ? "on" : "off");
  else automations_log().error("Failed to revert light toggle: {}", r.error());
}

asio::awaitable<void> revert_light_brightness(std::string light_id, std::uint32_t seconds, std::uint8_t percent) {
  auto pause = sleep_seconds(seconds);
  co_await std::move(pause);
  auto op = hue::hue_set_light_brightness(light_id, percent);
  auto r = co_await std::move(op);
  if (r) automations_log().info("Reverted light {} brightness to {}%", light_id, percent);
  else automations_log().error("Failed to revert light brightness: {}", r.error());
}

// The light reports degrees and percent already, the units the setter takes,
// so what was read goes back unconverted.
asio::awaitable<void> revert_light_color(std::string light_id, std::uint32_t seconds,
                                         std::optional<std::uint16_t> hue_degrees,
                                         std::optional<std::uint8_t> saturation) {
  auto pause = sleep_seconds(seconds);
  co_await std::move(pause);
  // A light that reported no hue or saturation goes to 0 degrees and 100 percent, the same
  // fallbacks set_light_color uses.
  auto op = hue::hue_set_light_color(light_id, hue_degrees.value_or(0), saturation.value_or(100));
  auto r = co_await std::move(op);
  if (r) automations_log().info("Reverted light {} color", light_id);
  else automations_log().error("Failed to revert light color: {}", r.error());
}

// Hands the task to the global runtime without awaiting it. No caller receives its result, which
// is why the undo tasks return void and log their own outcome.
void detach(asio::awaitable<void> task) { fw::Runtime::global().spawn(std::move(task)); }

// ---- steps -------------------------------------------------------------------

// One request whose refusal fails the step.
asio::awaitable<Done> accepted(std::string request_type, std::optional<nlohmann::json> data) {
  auto op = obs::obs_request(std::move(request_type), std::move(data));
  auto r = co_await std::move(op);
  // Only the error text travels on; the content of a successful reply is dropped.
  if (!r) co_return fail(std::move(r.error()));
  co_return Done{};
}

asio::awaitable<Done> switch_scene(StepConfig c) {
  if (!c.scene_name) co_return fail("No scene name configured");
  std::string previous;
  // The current scene has to be read before the switch, since afterwards it would be the new one.
  // If the read fails, the step fails with the scene still unchanged.
  if (c.duration_seconds) {
    auto q = obs::obs_get_current_scene();
    auto current = co_await std::move(q);
    if (!current) co_return fail(std::move(current.error()));
    previous = std::move(*current);
  }
  auto s = obs::obs_set_current_scene(*c.scene_name);
  auto switched = co_await std::move(s);
  if (!switched) co_return switched;
  // Reached only after a successful switch, so a refused one leaves no undo behind.
  if (c.duration_seconds) detach(obs::obs_revert_scene_task(std::move(previous), *c.duration_seconds));
  co_return Done{};
}

asio::awaitable<Done> toggle_source(StepConfig c) {
  if (!c.scene_name) co_return fail("No scene name configured");
  if (!c.source_name) co_return fail("No source name configured");
  // An unset `enabled` means visible. The duration is passed along with the request, so this step
  // detaches nothing itself.
  auto op = obs::obs_set_source_visible_timed(*c.scene_name, *c.source_name, c.enabled.value_or(true),
                                              c.duration_seconds);
  co_return co_await std::move(op);
}

asio::awaitable<Done> toggle_filter(StepConfig c) {
  // The name checks and the default for `enabled` are in toggle_filter_timed, so the optionals go
  // through untouched.
  auto op = toggle_filter_timed(c.source_name, c.filter_name, c.enabled, c.duration_seconds);
  co_return co_await std::move(op);
}

asio::awaitable<Done> plain_request(std::string request_type, std::string done_line) {
  auto op = accepted(std::move(request_type), std::nullopt);
  auto r = co_await std::move(op);
  // The log line is written only once the request was accepted; a refusal goes back to the run
  // instead.
  if (!r) co_return r;
  automations_log().info("{}", done_line);
  co_return Done{};
}

asio::awaitable<Done> toggle_mute(StepConfig c) {
  if (!c.input_name) co_return fail("No input name configured");
  nlohmann::json data = {{"inputName", *c.input_name}};
  auto op = accepted("ToggleInputMute", std::move(data));
  auto r = co_await std::move(op);
  if (!r) co_return r;
  automations_log().info("[Automations] Toggled mute for {}", *c.input_name);
  // Tests that a duration is set, not that it is above zero: with 0 the undo is still spawned and
  // toggles back without a pause.
  if (c.duration_seconds) detach(revert_mute(*c.input_name, *c.duration_seconds));
  co_return Done{};
}

asio::awaitable<Done> set_light_color(StepConfig c) {
  if (!c.light_id) co_return fail("No light ID configured");
  const std::uint16_t hue_degrees = c.hue.value_or(0);
  const std::uint8_t saturation = c.saturation.value_or(100);
  std::optional<hue::HueLight> before;
  if (c.duration_seconds) {
    auto read = hue::hue_get_light_state(*c.light_id);
    auto light = co_await std::move(read);
    // Unlike the scene step, a failed read does not fail this one: `before` stays empty, the
    // colour is still set, and no undo follows.
    if (light) before = std::move(*light);
  }
  auto op = hue::hue_set_light_color(*c.light_id, hue_degrees, saturation);
  auto r = co_await std::move(op);
  if (!r) co_return r;
  automations_log().info("[Automations] Set light {} color to hue={}, sat={}", *c.light_id, hue_degrees, saturation);
  // Both are needed: a duration says when to undo, `before` says what to restore.
  if (c.duration_seconds && before)
    detach(revert_light_color(*c.light_id, *c.duration_seconds, before->hue, before->saturation));
  co_return Done{};
}

asio::awaitable<Done> toggle_light(StepConfig c) {
  if (!c.light_id) co_return fail("No light ID configured");
  const bool target = c.enabled.value_or(true);
  auto op = hue::hue_set_light_on(*c.light_id, target);
  auto r = co_await std::move(op);
  if (!r) co_return r;
  automations_log().info("[Automations] Toggled light {} {}", *c.light_id, target ? "on" : "off");
  // The undo value is derived from the target, not read from the light: with `enabled` unset the
  // target is on, so the undo switches it off.
  if (c.duration_seconds) detach(revert_light_toggle(*c.light_id, *c.duration_seconds, !target));
  co_return Done{};
}

asio::awaitable<Done> set_light_brightness(StepConfig c) {
  if (!c.light_id) co_return fail("No light ID configured");
  const std::uint8_t brightness = c.brightness.value_or(100);
  std::optional<std::uint8_t> before;
  if (c.duration_seconds) {
    // Read ahead of the change, because afterwards the light would report the new brightness. A
    // failed read only costs the undo.
    auto read = hue::hue_get_light_state(*c.light_id);
    auto light = co_await std::move(read);
    if (light) before = light->brightness;
  }
  auto op = hue::hue_set_light_brightness(*c.light_id, brightness);
  auto r = co_await std::move(op);
  if (!r) co_return r;
  automations_log().info("[Automations] Set light {} brightness to {}%", *c.light_id, brightness);
  if (c.duration_seconds && before) detach(revert_light_brightness(*c.light_id, *c.duration_seconds, *before));
  co_return Done{};
}

asio::awaitable<Done> chat_step(StepConfig c, twitch_chat::ChatCause cause) {
  // A step without a message counts as done, so the run goes on; other steps with a missing name
  // or light ID fail.
  if (!c.chat_message) co_return Done{};
  automations_log().info("[Automations] Sending chat: {}", *c.chat_message);
  auto op = send_chat(*c.chat_message, cause);
  co_return co_await std::move(op);
}

asio::awaitable<Done> wait_step(StepConfig c) {
  // An unset wait lasts one second, while an explicit 0 returns at once through sleep_ms.
  const std::uint64_t ms = c.wait_ms.value_or(1000);
  automations_log().info("[Automations] Waiting {}ms", ms);
  auto t = sleep_ms(ms);
  co_await std::move(t);
  co_return Done{};
}

asio::awaitable<Done> perform_step(StepActionType type, StepConfig c, twitch_chat::ChatCause cause) {
  using E = StepActionType;
  // This function is not a coroutine itself. It returns the chosen step's awaitable, whose body
  // starts only when the caller awaits it, so the config must be moved in by value.
  switch (type) {
    case E::switch_scene: return switch_scene(std::move(c));
    case E::toggle_source: return toggle_source(std::move(c));
    case E::toggle_filter: return toggle_filter(std::move(c));
    case E::toggle_recording: return plain_request("ToggleRecord", "[Automations] Toggled recording");
    case E::toggle_stream: return plain_request("ToggleStream", "[Automations] Toggled stream");
    case E::toggle_mute: return toggle_mute(std::move(c));
    case E::save_replay_buffer: return plain_request("SaveReplayBuffer", "[Automations] Saved replay buffer");
    case E::set_light_color: return set_light_color(std::move(c));
    case E::toggle_light: return toggle_light(std::move(c));
    case E::set_light_brightness: return set_light_brightness(std::move(c));
    case E::send_chat: return chat_step(std::move(c), cause);
    case E::wait: return wait_step(std::move(c));
  }
  // Reached when no case matches the type. The config has not been moved from by then, so its
  // wait_ms still applies.
  return wait_step(std::move(c));
}

}  // namespace

asio::awaitable<Done> toggle_filter_timed(std::optional<std::string> source_name,
                                          std::optional<std::string> filter_name, std::optional<bool> enabled,
                                          std::optional<std::uint32_t> duration_seconds) {
  if (!source_name) co_return fail("No source name configured");
  if (!filter_name) co_return fail("No filter name configured");
  auto op = obs::obs_set_filter_enabled_timed(*source_name, *filter_name, enabled.value_or(true), duration_seconds);
  co_return co_await std::move(op);
}

// Storing nullptr withdraws the sender: later send_chat calls then fail with an error text instead
// of calling it.
void set_chat_sender(ChatSender sender) { chat_sender.store(sender); }

asio::awaitable<Done> send_chat(std::string text, twitch_chat::ChatCause cause) {
  // Loaded once into a local, so the null check and the call below use the same pointer even if
  // another thread replaces the sender in between.
  ChatSender sender = chat_sender.load();
  if (!sender) co_return fail("Twitch chat is not available");
  auto op = sender(std::move(text), cause);
  co_return co_await std::move(op);
}

std::chrono::milliseconds timer_wait(std::uint64_t ms) {
  using std::chrono::milliseconds;
  constexpr auto longest = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::duration::max());
  // Compared as unsigned before the cast, because a value above the signed range would turn
  // negative and expire at once. With a nanosecond clock the limit is 9,223,372,036,854 ms: 1500
  // stays 1500, while 10,000,000,000,000 is cut to the limit.
  return ms > static_cast<std::uint64_t>(longest.count()) ? longest : milliseconds(static_cast<std::int64_t>(ms));
}

asio::awaitable<void> sleep_ms(std::uint64_t ms) {
  // Zero returns without creating a timer.
  if (ms == 0) co_return;
  // The timer saturates at its end of time; the conversion above keeps the
  // duration itself from wrapping.
  asio::steady_timer timer(co_await asio::this_coro::executor, timer_wait(ms));
  // as_tuple delivers the error code as a value, so an aborted wait does not throw here. The code
  // is discarded, and the caller continues as if the time had passed.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<Done> execute_automation(std::string automation_id, twitch_chat::ChatCause cause) {
  auto loaded = get_automations();
  if (!loaded) co_return fail(std::move(loaded.error()));
  auto& list = loaded->automations;
  // A disabled automation is passed over like an unknown id, and both give the same error.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const Automation& a) { return a.id == automation_id && a.enabled; });
  if (it == list.end()) co_return fail(fmt::format("Automation '{}' not found or disabled", automation_id));
  // The run works on its own snapshot, kept in the coroutine frame across every suspension. Edits
  // saved meanwhile do not change the steps still to come.
  const Automation automation = std::move(*it);

  // Its steps act: a read held behind a refused change must not run them twice.
  storage::acting();
  log::print_progress(
      fmt::format("🤖 [Automations] Running automation '{}' ({} steps)", automation.name, automation.steps.size()));
  std::size_t n = 0;
  for (const auto& step : automation.steps) {
    ++n;
    // The delay comes before the step and adds to a wait step's own time: delay_ms 500 with
    // wait_ms 2000 takes about 2500 ms.
    if (step.delay_ms && *step.delay_ms > 0) {
      automations_log().info("[Automations] Step {}: waiting {}ms", n, *step.delay_ms);
      auto t = sleep_ms(*step.delay_ms);
      co_await std::move(t);
    }
    automations_log().info("[Automations] Step {}: executing {}", n, log_name(step.action_type));
    auto op = perform_step(step.action_type, step.config, cause);
    auto done = co_await std::move(op);
    // The remaining steps and the completion line are skipped. Changes already made stay, apart
    // from undo tasks already detached, which still run.
    if (!done) co_return done;
  }
  log::print_progress(fmt::format("✅ [Automations] Automation '{}' completed", automation.name));
  co_return Done{};
}

asio::awaitable<Done> run_automation(std::string automation_id) {
  // Starts made through here carry the streamer as cause; execute_automation lets its caller
  // choose another.
  auto op = execute_automation(std::move(automation_id), twitch_chat::ChatCause::streamer);
  co_return co_await std::move(op);
}

}  // namespace corvane::automations
