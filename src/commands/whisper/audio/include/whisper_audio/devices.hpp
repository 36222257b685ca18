#pragma once
// The audio devices the speech features use: PortAudio unless a test gave others.
#include <memory>

#include "fw/platform/audio_input.hpp"
#include "fw/platform/audio_output.hpp"

namespace corvane::whisper {

std::shared_ptr<fw::platform::AudioInput> audio_input();
std::shared_ptr<fw::platform::AudioOutput> audio_output();
void use_audio_input(std::shared_ptr<fw::platform::AudioInput> input);
void use_audio_output(std::shared_ptr<fw::platform::AudioOutput> output);

}  // namespace corvane::whisper
