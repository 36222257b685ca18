#pragma once
// The operating system's own speech recognizer: on this platform it is never
// started, so the commands keep and report the listening flag.
#include <expected>
#include <string>

#include "fw/app.hpp"
#include "state/app_state.hpp"

namespace corvane::native_speech {

inline constexpr const char* kNotAvailable =
    "Native speech recognition is only available on macOS. Use Whisper (Voice & AI) instead.";

std::expected<std::string, std::string> native_speech_init(fw::App& app, RecognizerHandle& recognizer);
std::expected<bool, std::string> native_speech_start(RecognizerHandle& recognizer);
std::expected<bool, std::string> native_speech_stop(RecognizerHandle& recognizer);
std::expected<bool, std::string> native_speech_status(RecognizerHandle& recognizer);

}  // namespace corvane::native_speech
