/*
 * Implements the audio input on PortAudio's callback streams. The factory's object starts the
 * shared session and hands out a device that holds only PortAudio's index; name, configuration and
 * stream building each look the device up again by that index. build_stream opens the stream with
 * the wrapper object as its user data, start sets it running, and from then on PortAudio calls
 * deliver, which passes each block to the callback of the chosen sample type. Destroying the
 * wrapper closes the stream.
 */
#include <portaudio.h>

#include <algorithm>

#include "fw/platform/audio_input.hpp"
#include "portaudio_session.hpp"

namespace fw::platform {

std::string to_string(SampleType type) {
  switch (type) {
    case SampleType::I16: return "i16";
    case SampleType::F32: return "f32";
    case SampleType::I32: return "i32";
    case SampleType::U8: return "u8";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

namespace {

class PortAudioInputStream : public InputStream {
 public:
  PortAudioInputStream(SampleType type, std::uint16_t channels, InputCallbacks callbacks)
      : type_(type), channels_(channels), callbacks_(std::move(callbacks)) {}
  ~PortAudioInputStream() override {
    // The pointer is null when opening failed, and there is then nothing to close.
    if (stream_) Pa_CloseStream(stream_);
  }
  std::expected<void, std::string> start() override {
    if (PaError rc = Pa_StartStream(stream_); rc != paNoError) return std::unexpected(portaudio::error_text(rc));
    return {};
  }

  // PortAudio calls this on its own thread, so the user's callbacks must be quick and must not
  // throw through the C library. The span they get points into PortAudio's buffer and is valid
  // only during the call; data needed later has to be copied.
  static int deliver(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags flags, void* self_ptr) {
    auto* self = static_cast<PortAudioInputStream*>(self_ptr);
    // An overflow means input was lost before this block; the block itself is still delivered
    // below.
    if ((flags & paInputOverflow) && self->callbacks_.on_error) self->callbacks_.on_error("input overflow");
    if (!input) return paContinue;
    // PortAudio counts frames while the callbacks take samples: 480 frames of 2 channels give a
    // span of 960.
    const std::size_t n = frames * self->channels_;
    if (self->type_ == SampleType::I16) {
      if (self->callbacks_.on_i16) self->callbacks_.on_i16({static_cast<const std::int16_t*>(input), n});
    } else if (self->callbacks_.on_f32) {
      self->callbacks_.on_f32({static_cast<const float*>(input), n});
    }
    return paContinue;
  }

  // Public so that build_stream can let Pa_OpenStream fill it in.
  PaStream* stream_ = nullptr;

 private:
  SampleType type_;
  std::uint16_t channels_;
  InputCallbacks callbacks_;
};

class PortAudioDevice : public InputDevice {
 public:
  explicit PortAudioDevice(PaDeviceIndex index) : index_(index) {}

  std::expected<std::string, std::string> name() override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return std::unexpected(std::string("the device is gone"));
    return std::string(info->name);
  }

  // PortAudio has no native sample type: it converts, and float is exact.
  // ALSA's default and pulse devices report 32 or more channels, mostly
  // empty: averaging those would sink the level, so at most two are taken.
  std::expected<InputConfig, std::string> default_config() override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return std::unexpected(std::string("the device is gone"));
    if (info->maxInputChannels < 1) return std::unexpected(std::string("the device has no input channels"));
    InputConfig c;
    // A device reporting 32 channels is opened with 2, a mono one with 1.
    c.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    c.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
    c.sample_type = SampleType::F32;
    return c;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(std::uint16_t channels,
                                                                       std::uint32_t rate, SampleType type,
                                                                       InputCallbacks callbacks) override {
    // deliver knows only these two layouts, so other types are refused before anything is opened.
    if (type != SampleType::I16 && type != SampleType::F32)
      return std::unexpected("sample type " + to_string(type) + " is not supported");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return std::unexpected(std::string("the device is gone"));
    PaStreamParameters params{};
    params.device = index_;
    params.channelCount = channels;
    params.sampleFormat = type == SampleType::I16 ? paInt16 : paFloat32;
    params.suggestedLatency = info->defaultLowInputLatency;
    // The wrapper has to exist before the stream is opened, since its address is the callback's
    // user data. It lives on the heap, so that address stays the same when the unique_ptr is
    // returned.
    auto stream = std::make_unique<PortAudioInputStream>(type, channels, std::move(callbacks));
    PaError rc = Pa_OpenStream(&stream->stream_, &params, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                               &PortAudioInputStream::deliver, stream.get());
    if (rc != paNoError) {
      // Keeps the destructor from closing a stream that was never opened.
      stream->stream_ = nullptr;
      return std::unexpected(portaudio::error_text(rc));
    }
    return stream;
  }

 private:
  PaDeviceIndex index_;
};

class PortAudioInput : public AudioInput {
 public:
  std::shared_ptr<InputDevice> default_device() override {
    // PortAudio must be initialised before it is asked for devices; a failed start looks to the
    // caller like having no device.
    if (!portaudio::session()) return nullptr;
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_shared<PortAudioDevice>(index);
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_portaudio_input() { return std::make_shared<PortAudioInput>(); }

}  // namespace fw::platform
