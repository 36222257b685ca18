#pragma once
// Speaking one text with the switches of the settings: off, chaos mode
// (overlapping speech) and the profanity filter.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "fw/platform/speech_output.hpp"

namespace corvane::tts {

// Blocks until the speech has ended. Disabled, or skipped because another
// text is being spoken, counts as success. "Failed to speak: {}".
std::expected<void, std::string> tts_speak(std::string text);

// The threads the speaking commands run on. A text holds its thread for as
// long as it is spoken, so they are not the runtime's shared blocking pool,
// whose other users would wait behind a run of long texts. One text is spoken
// at a time; the spare threads let chaos mode's texts overlap.
boost::asio::thread_pool& speech_threads();

// Every listed word in lower case or in capitals becomes as many '*'.
std::string filter_profanity(std::string text);

// The speech output for the whole process (espeak-ng by default); the
// driver points it at a WAV file, tests at a fake. nullptr: the default.
void set_speech_output(std::shared_ptr<fw::platform::SpeechOutput> output);

}  // namespace corvane::tts
