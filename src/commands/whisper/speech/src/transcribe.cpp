#include "log/log.hpp"
#include "commands/whisper/speech.hpp"
#include <atomic>

#include "fw/runtime.hpp"
#include "text/unicode.hpp"
#include "logger.hpp"

namespace corvane::whisper {
namespace {

std::atomic<bool> g_recording_trim{true};
std::atomic<double> g_recording_floor{kRecordingEncoderFloorSeconds};

std::expected<Transcript, std::string> run_model(ModelHandle model, std::vector<float> samples, std::uint32_t rate) {
  return model->transcribe(samples, rate, recording_transcribe_options());
}

std::expected<std::string, std::string> transcribe_file_with(ModelHandle model, std::string file_path) {
  auto wav = read_wav_file(file_path);
  if (!wav) return std::unexpected("Failed to open audio file: " + wav.error());
  logger()->info("[Whisper] Audio file: {}Hz, {} channels", wav->sample_rate, wav->channels);
  auto transcript = model->transcribe(wav->samples, wav->sample_rate);
  if (!transcript) return std::unexpected(transcript.error());
  return join_segments(*transcript);
}

}  // namespace

TranscribeOptions recording_transcribe_options() {
  TranscribeOptions options;
  options.trim_encoder_to_input = g_recording_trim.load();
  options.encoder_floor_seconds = g_recording_floor.load();
  options.encoder_margin_seconds = kRecordingEncoderMarginSeconds;
  return options;
}

void set_recording_encoder(bool trim, double floor_seconds) {
  g_recording_trim = trim;
  g_recording_floor = floor_seconds;
}

std::string join_segments(const Transcript& transcript) {
  // Segment texts carry their own leading space: one space between them, not two.
  std::string joined;
  for (const auto& s : transcript.segments) {
    const auto piece = text::trim(s.text);
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

boost::asio::awaitable<std::expected<std::string, std::string>> transcribe_samples(std::vector<float> samples,
                                                                                    std::uint32_t sample_rate) {
  logger()->info("[Whisper] Starting transcription...");
  auto& slot = WHISPER_MODEL();
  auto guard = co_await slot.mutex.lock();
  if (!slot.loaded) co_return std::unexpected(std::string("Model not loaded"));
  if (sample_rate == 0) co_return std::unexpected(std::string("Sample rate is 0"));
  auto model = slot.loaded->model;
  auto task = fw::run_blocking(run_model, model, std::move(samples), sample_rate);
  auto result = co_await std::move(task);
  if (!result) co_return std::unexpected(result.error());
  const auto& st = result->stages;
  logger()->info(
      "[Whisper] Transcription stages: log-mel {:.1f} ms, encoder {:.1f} ms, cross K/V {:.1f} ms, language {:.1f} ms, "
      "decoder {:.1f} ms over {} steps",
      st.log_mel * 1e3, st.encoder * 1e3, st.cross_kv * 1e3, st.language * 1e3, st.decoder * 1e3, st.decoder_steps);
  auto text = join_segments(*result);
  logger()->info("[Whisper] Transcription complete: \"{}\"", log::outside(text));
  co_return text;
}

boost::asio::awaitable<std::expected<std::string, std::string>> transcribe_audio_file(std::string file_path) {
  auto& slot = WHISPER_MODEL();
  auto guard = co_await slot.mutex.lock();
  if (!slot.loaded) co_return std::unexpected(std::string("Model not loaded"));
  auto model = slot.loaded->model;
  auto task = fw::run_blocking(transcribe_file_with, model, std::move(file_path));
  auto result = co_await std::move(task);
  co_return result;
}

}  // namespace corvane::whisper
