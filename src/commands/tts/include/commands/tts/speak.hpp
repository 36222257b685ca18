#pragma once
// Speaking one text with the switches of the settings: off, chaos mode
// (overlapping speech) and the profanity filter.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "fw/platform/speech_output.hpp"

namespace corvane::tts {

// Blocks until the speech has ended. Disabled, or skipped because another
// text is being spoken, counts as success. "Failed to speak: {}".
std::expected<void, std::string> tts_speak(std::string text);

// Every listed word in lower case or in capitals becomes as many '*'.
std::string filter_profanity(std::string text);

// The speech output for the whole process (espeak-ng by default); the
// driver points it at a WAV file, tests at a fake. nullptr: the default.
void set_speech_output(std::shared_ptr<fw::platform::SpeechOutput> output);

}  // namespace corvane::tts
