#pragma once
// Microphone capture for dictation and live subtitles: the default input,
// turned into mono float samples at the device's own rate.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/locked.hpp"

namespace corvane::whisper {

// AUDIO_BUFFER: the dictation samples. The audio callback only tries its lock.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};
SampleBuffer& AUDIO_BUFFER();

// CAPTURE_SAMPLE_RATE: the rate of AUDIO_BUFFER's samples (16000 until a capture ran).
struct SampleRateCell {
  std::mutex mutex;
  std::uint32_t rate = 16000;
};
SampleRateCell& CAPTURE_SAMPLE_RATE();
// The rate, waiting for the lock.
std::uint32_t capture_sample_rate();

inline std::atomic<bool> IS_RECORDING{false};
inline std::atomic<bool> SUBTITLE_MODE_ACTIVE{false};

// Interleaved blocks to mono: 16-bit samples divided by 32767; frames of
// `channels` samples averaged (a short last frame still divided by `channels`).
std::vector<float> to_mono(std::span<const std::int16_t> block, std::size_t channels);
std::vector<float> to_mono(std::span<const float> block, std::size_t channels);

// The dictation data callbacks: while IS_RECORDING, one try of AUDIO_BUFFER's lock.
void append_dictation_samples(std::span<const std::int16_t> block, std::size_t channels);
void append_dictation_samples(std::span<const float> block, std::size_t channels);
// Whether no dictation callback is between its look at IS_RECORDING and the end of its append.
// Asked after IS_RECORDING was seen cleared, true means AUDIO_BUFFER takes no more samples until
// the flag is set again: a callback that saw it set has appended, a later one returns at its look.
bool dictation_appends_ended();

// A subtitle run's sample list: a blocking lock that remembers a failed holder.
using SubtitleSamples = state::Locked<std::vector<float>>;
// The subtitle data callbacks: while `active`, waiting for the list's lock.
void append_subtitle_samples(std::span<const std::int16_t> block, std::size_t channels,
                             const std::atomic<bool>& active, SubtitleSamples& samples);
void append_subtitle_samples(std::span<const float> block, std::size_t channels, const std::atomic<bool>& active,
                             SubtitleSamples& samples);

// Records into AUDIO_BUFFER until IS_RECORDING is cleared (checked every
// 50 ms) or a newer capture starts; a start ends an older capture still open.
std::expected<void, std::string> run_dictation_capture();
// The recording thread's body: the capture, its failure logged.
void dictation_capture_thread();

// What the subtitle loop hands its capture thread, made anew for each run.
struct SubtitleCaptureContext {
  std::shared_ptr<state::Locked<std::uint32_t>> sample_rate;  // 48000 until the device's rate is known
  std::shared_ptr<SubtitleSamples> samples;
  std::shared_ptr<std::atomic<bool>> active;  // blocks are appended only while set
  // Told why the capture could not start (the thread then ends).
  std::function<void(const std::string&)> on_failure;
  std::shared_ptr<std::atomic<bool>> finished;  // set as the thread's last step
  std::uint64_t turn = 0;  // the run's claim on the microphone; 0: claimed when the thread starts
};
// A claim on the subtitle microphone: it outranks every earlier one, whenever
// their threads get to the microphone, and ends an older capture still open.
std::uint64_t claim_subtitle_turn();
SubtitleCaptureContext make_subtitle_capture_context(std::function<void(const std::string&)> on_failure = {});
// Keeps one input stream open while SUBTITLE_MODE_ACTIVE is set (checked every
// 100 ms); a newer subtitle capture ends this one.
void subtitle_capture_thread(SubtitleCaptureContext context);

// Opens the default input for 50 ms, then queues the silent warm-up tone.
void warm_up_audio_input();
void audio_warmup_thread();

// At a dictation press: with no model loaded, stop the recording and tell the
// interface. `model_loaded` answers nothing when the model slot is busy.
using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;
void dictation_model_check(const Emit& emit, const std::function<std::optional<bool>()>& model_loaded);

std::expected<std::string, std::string> get_default_mic_name();

}  // namespace corvane::whisper

namespace corvane::dispatch {
class Bindings;
}
namespace corvane::commands {
// The capture commands of the whisper module (bound by the module's bind_whisper).
void bind_whisper_audio(dispatch::Bindings& b);
}  // namespace corvane::commands
