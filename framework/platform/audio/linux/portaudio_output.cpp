/*
 * Plays float buffers through PortAudio's blocking write interface. open_default makes sure the
 * session is running and opens a stream without a callback, which the returned object owns and
 * closes. Each play call starts that stream, writes the buffer in pieces and stops it again, so
 * one stream can play several buffers in turn.
 */
#include <portaudio.h>

#include <algorithm>

#include "fw/platform/audio_output.hpp"
#include "portaudio_session.hpp"

namespace fw::platform {
namespace {

class PortAudioOutputStream : public AudioOutputStream {
 public:
  PortAudioOutputStream(PaStream* stream, int channels) : stream_(stream), channels_(channels) {}
  ~PortAudioOutputStream() override { Pa_CloseStream(stream_); }

  std::expected<void, std::string> play(std::span<const float> samples) override {
    if (PaError rc = Pa_StartStream(stream_); rc != paNoError) return std::unexpected(portaudio::error_text(rc));
    // A frame is one sample per channel: 9 samples in stereo make 4 frames, and the odd last
    // sample is not played. The channel count must not be zero.
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    std::string error;
    while (done < frames) {
      // Long buffers go out in pieces: 10000 frames are written as 4096, 4096 and 1808. The offset
      // below is in samples, hence the multiplication by the channel count.
      const std::size_t n = std::min<std::size_t>(frames - done, 4096);
      PaError rc = Pa_WriteStream(stream_, samples.data() + done * channels_, static_cast<unsigned long>(n));
      // An underflow only means a gap was heard; the buffer still goes out.
      if (rc != paNoError && rc != paOutputUnderflowed) {
        error = portaudio::error_text(rc);
        break;
      }
      done += n;
    }
    // Stopping waits until every written frame has been played.
    PaError stopped = Pa_StopStream(stream_);
    // The stream is stopped after a failed write too, so it can be started again; the write error
    // is reported first, being the earlier one.
    if (!error.empty()) return std::unexpected(error);
    if (stopped != paNoError) return std::unexpected(portaudio::error_text(stopped));
    return {};
  }

 private:
  PaStream* stream_;
  int channels_;
};

class PortAudioOutput : public AudioOutput {
 public:
  std::expected<std::unique_ptr<AudioOutputStream>, std::string> open_default(double rate, int channels) override {
    if (auto s = portaudio::session(); !s) return std::unexpected(s.error());
    if (Pa_GetDefaultOutputDevice() == paNoDevice) return std::unexpected(std::string("no default output device"));
    PaStream* stream = nullptr;
    PaError rc = Pa_OpenDefaultStream(&stream, 0, channels, paFloat32, rate, paFramesPerBufferUnspecified, nullptr,
                                      nullptr);
    if (rc != paNoError) return std::unexpected(portaudio::error_text(rc));
    return std::make_unique<PortAudioOutputStream>(stream, channels);
  }
};

}  // namespace

std::shared_ptr<AudioOutput> make_portaudio_output() { return std::make_shared<PortAudioOutput>(); }

}  // namespace fw::platform
