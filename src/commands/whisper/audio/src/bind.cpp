/*
 * Registers the whisper module's default-microphone query with the dispatcher as a sync binding.
 */
#include "dispatch/bindings.hpp"
#include "whisper_audio/capture.hpp"

namespace corvane::commands {

void bind_whisper_audio(dispatch::Bindings& b) {
  using namespace whisper;
  b.sync("get_default_mic_name", get_default_mic_name);
}

}  // namespace corvane::commands
