/*
 * Carries out one action text such as "obs:start_stream" and answers with a confirmation or the
 * reason it failed. The text is split at its colons: the first part chooses the handler, the
 * second names the scene or operation, and a third holds a value. Scene and OBS handlers await the
 * OBS operation before they confirm, and put their own words in front of its error. The state goes
 * by reference through these coroutines, so it must outlive the awaited call.
 */
#include "commands/voice/actions.hpp"

#include <vector>

#include "commands/obs/obs_operations.hpp"

namespace corvane::voice {
namespace {

using Answer = std::expected<std::string, std::string>;
using obs::Done;

// Keeps empty parts and returns at least one, so front() is valid even for an empty action.
// "hue:set_brightness:30" gives three parts, "obs:" gives "obs" and an empty one.
std::vector<std::string> split_parts(const std::string& action) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const auto at = action.find(':', from);
    parts.push_back(action.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

Answer failed(std::string_view what, const std::string& why) { return std::unexpected(std::string(what) + why); }

boost::asio::awaitable<Answer> switch_scene(std::vector<std::string> parts, AppState& state) {
  if (parts.size() < 2) co_return std::unexpected(std::string("No scene specified"));
  auto op = obs::obs_switch_scene(state, parts[1]);
  auto done = co_await std::move(op);
  if (!done) co_return failed("Failed to switch scene: ", done.error());
  co_return "Switched to " + parts[1] + " scene";
}

boost::asio::awaitable<Answer> obs_action(std::vector<std::string> parts, AppState& state) {
  if (parts.size() < 2) co_return std::unexpected(std::string("Unknown OBS action"));
  // Refers into the coroutine's own copy of the parts, which lives across the awaits below.
  const std::string& what = parts[1];
  // Start and stop say what they want: a toggle would end a live stream on "start".
  if (what == "start_stream" || what == "stop_stream") {
    const bool start = what == "start_stream";
    Done done;
    if (start) {
      auto op = obs::obs_start_stream(state);
      done = co_await std::move(op);
    } else {
      auto op = obs::obs_stop_stream(state);
      done = co_await std::move(op);
    }
    if (!done) co_return failed("Failed to toggle stream: ", done.error());
    co_return std::string(start ? "Started streaming" : "Stopped streaming");
  }
  if (what == "mute_mic" || what == "unmute_mic") {
    const bool mute = what == "mute_mic";
    // Sets the wanted state instead of toggling it. The input name is fixed here, not read from
    // the watch settings' mic_source_name.
    auto op = obs::obs_set_input_mute(state, "Mic/Aux", mute);
    auto done = co_await std::move(op);
    if (!done) co_return failed("Failed to set microphone mute: ", done.error());
    co_return std::string(mute ? "Microphone muted" : "Microphone unmuted");
  }
  co_return std::unexpected(std::string("Unknown OBS action"));
}

Answer hue_action(const std::vector<std::string>& parts) {
  if (parts.size() < 2 || parts[1] != "set_brightness") return std::unexpected(std::string("Unknown Hue action"));
  // The operation is checked first, so "hue:set_brightness" reports the missing value and "hue" an
  // unknown action.
  if (parts.size() < 3) return std::unexpected(std::string("No brightness specified"));
  // No light is changed: the answer only confirms the wish.
  return "Set lights to " + parts[2] + "%";
}

}  // namespace

boost::asio::awaitable<Answer> execute_voice_action(std::string action, AppState& state) {
  auto parts = split_parts(action);
  const std::string kind = parts.front();
  if (kind == "switch_scene") {
    auto op = switch_scene(std::move(parts), state);
    co_return co_await std::move(op);
  }
  if (kind == "obs") {
    auto op = obs_action(std::move(parts), state);
    co_return co_await std::move(op);
  }
  if (kind == "hue") co_return hue_action(parts);
  // split_parts only copied from the action, so the whole text is still here for the message.
  co_return std::unexpected("Unknown action type: " + action);
}

}  // namespace corvane::voice
