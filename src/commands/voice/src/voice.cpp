/*
 * Turns a transcript into an action text and keeps the voice flags and the last command heard.
 * Each state access goes through with_voice, which runs a callback on the voice state under its
 * lock. process_voice_command looks for the wake phrase, records what follows and matches that
 * against a fixed phrase table; the action it returns is not carried out here.
 */
#include "commands/voice/voice.hpp"

#include <array>
#include <stdexcept>

#include "text/unicode.hpp"

namespace corvane::voice {
namespace {

// Two wordings for one action; a row with a single wording leaves the second empty.
struct PhraseRow {
  std::array<std::string_view, 2> phrases;
  std::string_view action;
};

// Tested in order: "unmute" before "mute".
constexpr std::array<PhraseRow, 11> kPhraseTable{{
    {{"switch to brb", "be right back"}, "switch_scene:BRB"},
    {{"switch to main", "go to main"}, "switch_scene:Main"},
    {{"switch to starting", "starting soon"}, "switch_scene:Starting"},
    {{"switch to ending", "ending soon"}, "switch_scene:Ending"},
    {{"start stream", "go live"}, "obs:start_stream"},
    {{"stop stream", "end stream"}, "obs:stop_stream"},
    {{"unmute", ""}, "obs:unmute_mic"},
    {{"mute", ""}, "obs:mute_mic"},
    {{"dim the lights", "dim lights"}, "hue:set_brightness:30"},
    {{"bright lights", "lights on"}, "hue:set_brightness:100"},
    {{"lights off", "turn off lights"}, "hue:set_brightness:0"},
}};

// The voice commands keep the lock for their whole body; a poisoned lock is
// an internal fault the dispatcher reports as the command's failure.
template <class Fn>
auto with_voice(AppState& state, Fn&& fn) {
  // Two failures stay apart: a lock fault is thrown here, while a refusal inside the callback, as
  // in start_listening, comes back as its result.
  auto r = state.voice_state.with(std::forward<Fn>(fn));
  if (!r) throw std::runtime_error(r.error());
  return *std::move(r);
}

}  // namespace

std::optional<std::string> match_voice_phrase(std::string_view command) {
  for (const auto& row : kPhraseTable)
    for (auto phrase : row.phrases)
      if (!phrase.empty() && command.find(phrase) != std::string_view::npos) return std::string(row.action);
  return std::nullopt;
}

bool stop_listening(AppState& state) {
  with_voice(state, [](VoiceState& v) { v.listening = false; });
  return true;
}

std::expected<bool, std::string> start_listening(AppState& state) {
  return with_voice(state, [](VoiceState& v) -> std::expected<bool, std::string> {
    if (!v.enabled) return std::unexpected(std::string("Voice recognition is not enabled"));
    v.listening = true;
    return true;
  });
}

bool set_voice_enabled(bool enabled, AppState& state) {
  return with_voice(state, [enabled](VoiceState& v) {
    v.enabled = enabled;
    return v.enabled;
  });
}

VoiceStatus get_voice_status(AppState& state) {
  return with_voice(state, [](VoiceState& v) {
    return VoiceStatus{v.enabled, v.listening, "Hey Corvane", v.last_command};
  });
}

std::vector<BuiltinVoiceCommand> get_voice_commands() { return builtin_voice_commands(); }

std::optional<std::string> process_voice_command(const std::string& transcript, AppState& state) {
  return with_voice(state, [&](VoiceState& v) -> std::optional<std::string> {
    const std::string lowered = text::to_lower(transcript);
    // The search runs on lowered text, so kWakePhrase must stay in lower case. "OK Hey Corvane
    // switch to BRB now" leaves "switch to brb now", which gives "switch_scene:BRB".
    const auto at = lowered.find(kWakePhrase);
    if (at == std::string::npos) return std::nullopt;
    const std::string command(text::trim(std::string_view(lowered).substr(at + std::string_view(kWakePhrase).size())));
    // Recorded even when no phrase matches, and empty when nothing follows the wake phrase; a
    // transcript without the wake phrase leaves the earlier one.
    v.last_command = command;
    return match_voice_phrase(command);
  });
}

}  // namespace corvane::voice
