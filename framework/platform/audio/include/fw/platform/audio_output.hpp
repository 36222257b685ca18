#pragma once
// The default audio output: opened at a rate and channel count, it plays
// interleaved float buffers, each to its end before play() returns.
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace fw::platform {

class AudioOutputStream {
 public:
  virtual ~AudioOutputStream() = default;  // closes the stream
  // Blocks until the whole buffer has been played.
  virtual std::expected<void, std::string> play(std::span<const float> interleaved) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual std::expected<std::unique_ptr<AudioOutputStream>, std::string> open_default(double sample_rate,
                                                                                      int channels) = 0;
};

// PortAudio's default output device (one PortAudio initialisation per process).
std::shared_ptr<AudioOutput> make_portaudio_output();

}  // namespace fw::platform
