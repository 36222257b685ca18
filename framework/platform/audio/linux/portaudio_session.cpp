#include "portaudio_session.hpp"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <cstdarg>

namespace fw::platform::portaudio {
namespace {

// ALSA reports every device it probes while PortAudio lists them; those lines
// are not ours to print.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::string error_text(int pa_error) { return Pa_GetErrorText(static_cast<PaError>(pa_error)); }

std::expected<void, std::string> session() {
  static const std::string failure = [] {
    snd_lib_error_set_handler(quiet_alsa);
    PaError rc = Pa_Initialize();
    return rc == paNoError ? std::string() : error_text(rc);
  }();
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace fw::platform::portaudio
