#pragma once
// PortAudio is initialised once per process, for output and input alike.
#include <expected>
#include <string>

namespace fw::platform::portaudio {

// Success, or why PortAudio could not start.
std::expected<void, std::string> session();
std::string error_text(int pa_error);

}  // namespace fw::platform::portaudio
