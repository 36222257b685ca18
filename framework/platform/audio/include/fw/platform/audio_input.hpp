#pragma once
// The default audio input: its device, name and default configuration, and
// input streams that deliver interleaved blocks on the platform's audio thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace fw::platform {

enum class SampleType { I16, F32, I32, U8 };
std::string to_string(SampleType type);

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleType sample_type = SampleType::F32;
};

// Exactly one of the data members is called, the one of the stream's type.
struct InputCallbacks {
  std::function<void(std::span<const std::int16_t>)> on_i16;
  std::function<void(std::span<const float>)> on_f32;
  std::function<void(const std::string&)> on_error;
};

class InputStream {
 public:
  virtual ~InputStream() = default;  // closes the stream; no callback runs afterwards
  virtual std::expected<void, std::string> start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::expected<std::string, std::string> name() = 0;
  virtual std::expected<InputConfig, std::string> default_config() = 0;
  // Channel count and rate as given; the host's default buffer size.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_stream(std::uint16_t channels,
                                                                               std::uint32_t sample_rate,
                                                                               SampleType type,
                                                                               InputCallbacks callbacks) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The default input device of the default host; nothing when there is none.
  virtual std::shared_ptr<InputDevice> default_device() = 0;
};

// PortAudio's default input (the same per-process initialisation as the output).
std::shared_ptr<AudioInput> make_portaudio_input();

}  // namespace fw::platform
