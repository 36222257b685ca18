/*
 * Holds the process's one audio input and one audio output behind a mutex, making the PortAudio
 * ones on first use unless others were put in before.
 */
#include "whisper_audio/devices.hpp"

#include <mutex>

namespace corvane::whisper {
namespace {

struct Devices {
  std::mutex mutex;
  std::shared_ptr<fw::platform::AudioInput> input;
  std::shared_ptr<fw::platform::AudioOutput> output;
};
Devices& devices() {
  static Devices& d = *new Devices();  // never destroyed: tasks outlive static destructors
  return d;
}

}  // namespace

std::shared_ptr<fw::platform::AudioInput> audio_input() {
  std::lock_guard lock(devices().mutex);
  // Made under the lock, so two first callers share one instance. Setting a null input brings this
  // default back.
  if (!devices().input) devices().input = fw::platform::make_portaudio_input();
  return devices().input;
}

std::shared_ptr<fw::platform::AudioOutput> audio_output() {
  std::lock_guard lock(devices().mutex);
  if (!devices().output) devices().output = fw::platform::make_portaudio_output();
  return devices().output;
}

// Affects later audio_input calls only; a caller that already has the old input keeps it alive.
void use_audio_input(std::shared_ptr<fw::platform::AudioInput> input) {
  std::lock_guard lock(devices().mutex);
  devices().input = std::move(input);
}

void use_audio_output(std::shared_ptr<fw::platform::AudioOutput> output) {
  std::lock_guard lock(devices().mutex);
  devices().output = std::move(output);
}

}  // namespace corvane::whisper
