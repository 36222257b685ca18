#pragma once
// Speech output: one text spoken aloud (or into a WAV file), blocking until
// the utterance has ended.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/platform/child_process.hpp"

namespace fw::platform {

class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  // Returns when the utterance has ended; an error text says why it could
  // not start or did not end in time (the synthesizer is then killed).
  virtual std::expected<void, std::string> speak(std::string_view text) = 0;
};

struct SpeechOptions {
  std::string program = "espeak-ng";        // looked up on PATH
  std::optional<std::filesystem::path> wav;  // write the speech here instead of the sound device
  std::chrono::milliseconds time_limit = std::chrono::minutes(2);
};

// espeak-ng started from a fixed argument vector (never a shell) with the
// text on its stdin, so no text can become an option or a command. Its
// stdout goes to our stderr; its exit status is not judged.
std::shared_ptr<SpeechOutput> make_espeak_output(std::shared_ptr<ProcessLauncher> launcher, SpeechOptions options = {});

}  // namespace fw::platform
