// A WAV file given for transcription: any bytes, never a read outside them.
#include <cstdint>
#include <string_view>

#include "commands/whisper/speech.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto wav = corvane::whisper::parse_wav(std::string_view(reinterpret_cast<const char*>(data), size));
  // A file that reads has a rate, channels and no more samples than its bytes allow.
  if (wav && (wav->sample_rate == 0 || wav->channels == 0 || wav->samples.size() > size)) __builtin_trap();
  return 0;
}
