#pragma once
// The Whisper half of speech: settings, the model catalogue and folder,
// downloads from the model hub, moves, the model slots, transcription and
// live subtitles.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/whisper/async_mutex.hpp"
#include "commands/whisper/records.hpp"
#include "fw/platform/global_shortcuts.hpp"
#include "fw/platform/paste_input.hpp"
#include "storage/writer.hpp"
#include "whisper/engine.hpp"

namespace fw {
class App;
}

namespace corvane::whisper {

// Events go out through this, payload keys in the order written; a failed
// emission is ignored.
using EmitFn = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;
EmitFn app_emit(fw::App& app);

// ---- settings (whisper_settings.json) --------------------------------------

std::expected<std::filesystem::path, std::string> whisper_settings_path();
std::expected<WhisperSettings, std::string> get_whisper_settings();
storage::after_write<std::expected<void, std::string>> save_whisper_settings(WhisperSettings settings);
// The stored settings, or the record default when they cannot be read.
WhisperSettings whisper_settings_or_default();

// ---- catalogue and model folder ----------------------------------------------

struct ModelCatalogueEntry {
  std::string_view id, name, size_label, repo_id;
  std::optional<std::string_view> recommended_for;
  std::uint64_t expected_bytes;
};
extern const std::array<ModelCatalogueEntry, 7> MODEL_CATALOGUE;

std::optional<std::string> model_repo_id(std::string_view id);
std::uint64_t expected_model_bytes(std::string_view id);
// The hub's base address (endpoint "model_hub").
std::string model_hub_base();

std::filesystem::path default_model_cache_dir();
std::filesystem::path whisper_model_cache_dir();
std::filesystem::path model_weights_path(const std::filesystem::path& folder, std::string_view repo_id);
bool has_model_weights(const std::filesystem::path& folder, std::string_view repo_id);
std::uint64_t count_downloaded_models(const std::filesystem::path& folder);
std::vector<WhisperModelInfo> build_model_infos(const std::filesystem::path& folder);

std::vector<WhisperModelInfo> get_downloaded_models();
WhisperModelsDirInfo get_whisper_model_dir();
storage::after_write<std::expected<WhisperModelDirChange, std::string>> set_whisper_model_dir(const std::string& path);
std::string get_model_cache_base_path();
std::expected<void, std::string> reveal_model_cache_in_explorer();
std::expected<std::string, std::string> delete_model(const std::string& model_size);

// ---- the model hub -----------------------------------------------------------------

// Fetches what is missing of config.json, generation_config.json (optional),
// tokenizer.json and model.safetensors into the model's revision folder; does
// nothing when the three required files are there. One fetch per repository
// at a time; each file must match its announced length and checksum.
std::expected<void, std::string> fetch_model_files(std::string_view repo_id, const std::filesystem::path& folder,
                                                   const std::atomic<bool>& cancel);
// The weights length the hub announced for a fetch still running, if known.
std::optional<std::uint64_t> announced_weights_bytes(std::string_view repo_id);
// A model's revision folder ("<folder>/<owner>/<name>/main") when neither the
// model folder nor a folder below it could be swapped for a link by another
// user (each level made first when `make`); why not otherwise. Every road
// that writes or removes a model's files passes it.
std::expected<std::filesystem::path, std::string> model_folder_checked(const std::filesystem::path& folder,
                                                                       std::string_view repo_id, bool make);
// Removes the repository folder of a fetch that did not finish, unless its
// weights file is complete. Never fails (logs instead).
void clean_up_partial_repo(std::string_view repo_id);

// ---- model slots and loading -------------------------------------------------------

std::string model_kind_for_size(std::string_view size);

struct LoadedModel {
  std::string size;
  ModelHandle model;
};
struct ModelSlot {
  AsyncMutex mutex;
  std::optional<LoadedModel> loaded;  // only under `mutex`
};
ModelSlot& WHISPER_MODEL();
ModelSlot& SUBTITLE_MODEL();

// What tests replace: the build (fetch + engine), the waits and their lengths.
using BuildFn = std::function<std::expected<ModelHandle, std::string>(
    const std::string& repo_id, const std::filesystem::path& folder, const std::atomic<bool>& cancel)>;
using SleepFn = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;
struct SpeechSeams {
  BuildFn build;          // none: fetch_model_files then build_model
  SleepFn sleep;          // none: a timer
  std::function<void()> warm_up;  // none: the audio warm-up thread
  // A recording's run through the engine; none: the model's own transcribe.
  std::function<std::expected<Transcript, std::string>(const Model&, std::span<const float>, std::uint32_t,
                                                       const TranscribeOptions&)>
      engine;
  // Awaited by a subtitle run's body just before it starts its capture thread.
  std::function<boost::asio::awaitable<void>()> subtitle_thread_start;
  std::chrono::milliseconds retry_step{2000};
  std::chrono::milliseconds download_limit{std::chrono::minutes(10)};
  std::chrono::milliseconds subtitle_chunk{4000};
  std::chrono::milliseconds subtitle_startup{200};
  std::chrono::milliseconds model_change_pause{500};
};
SpeechSeams& speech_seams();
boost::asio::awaitable<void> speech_sleep(std::chrono::milliseconds wait);

// One build attempt, blocking (the blocking pool runs it).
std::expected<LoadedModel, std::string> load_model_blocking(const std::string& size, const std::atomic<bool>& cancel);
boost::asio::awaitable<std::expected<LoadedModel, std::string>> load_whisper_model_internal(std::string size);

boost::asio::awaitable<std::expected<void, std::string>> load_whisper_model(std::string size);
boost::asio::awaitable<void> unload_whisper_model();
boost::asio::awaitable<WhisperStatus> get_whisper_status();
boost::asio::awaitable<void> set_whisper_app_handle(fw::App& app);
void store_app_handle(EmitFn emit);
// The emitter in WHISPER_APP_HANDLE when its lock is free and it holds one.
std::optional<EmitFn> try_stored_app_handle();

// The exit clean-up's view: every speech flag cleared, dictation's included.
void clear_speech_flags();
boost::asio::awaitable<void> clear_audio_buffer();
boost::asio::awaitable<bool> release_main_model();
boost::asio::awaitable<bool> release_subtitle_model();

// ---- downloads -----------------------------------------------------------------------

boost::asio::awaitable<std::expected<void, std::string>> download_model(EmitFn emit, std::string model_size);
std::expected<std::optional<ModelDownloadProgress>, std::string> get_download_progress(const std::string& model_id);
boost::asio::awaitable<std::optional<std::string>> get_download_status();
void clean_up_partial_download(const std::string& model_id);

// ---- moves -------------------------------------------------------------------------------

std::expected<void, std::string> move_whisper_models(EmitFn emit, const std::string& from, const std::string& to);
void move_whisper_models_task(const EmitFn& emit, const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

// ---- transcription ---------------------------------------------------------------------

struct WavAudio {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // mono
};
// RIFF/WAVE with PCM (8/16-bit), IEEE float (32-bit) or WAVE_FORMAT_EXTENSIBLE of those.
std::expected<WavAudio, std::string> read_wav_file(const std::filesystem::path& path);
// The same from the file's bytes; every chunk size is checked against them.
std::expected<WavAudio, std::string> parse_wav(std::string_view bytes);

// The segment texts, each trimmed, joined with one space.
std::string join_segments(const Transcript& transcript);

// A recording's transcription begun before transcribe_samples is called for it, while the
// recording may still change. The call takes its result only when every input it reads is the
// same: the samples bit for bit, their rate, the model instance in the main slot, the options
// and the engine's kernels; otherwise, or when it failed, the call transcribes as always (and
// says why it could not use it). Begun, it logs and emits nothing.
class EarlyTranscription {
 public:
  // Begins on the blocking pool with the main slot's model, taking the samples. Where nothing
  // begins the samples are left as they were: while the slot is held (`busy`, worth another
  // try), or with no model or no sample rate.
  enum class NotBegun { busy, unable };
  static std::expected<std::shared_ptr<EarlyTranscription>, NotBegun> begin(std::vector<float>&& samples,
                                                                           std::uint32_t sample_rate);

  struct Inputs {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    ModelHandle model;
    TranscribeOptions options;
    std::string kernels;
  };
  // What differs between these inputs and `other`'s ("the samples", "the model", ...); none when identical.
  static std::optional<std::string_view> difference(const Inputs& inputs, const Inputs& other);
  // Once every run begun so far has ended: the exit's release of the main model waits for them as
  // for a transcription that holds it, so that none is in the engine while the process ends.
  static boost::asio::awaitable<void> all_ended();

 private:
  EarlyTranscription() = default;
  static boost::asio::awaitable<void> run(std::shared_ptr<EarlyTranscription> self);
  friend boost::asio::awaitable<std::expected<std::string, std::string>> transcribe_samples(
      std::vector<float>, std::uint32_t, std::shared_ptr<EarlyTranscription>);

  Inputs inputs_;
  AsyncMutex running_;                    // held by the run until its result is in
  std::optional<AsyncMutex::Guard> held_;
  std::expected<Transcript, std::string> result_ = std::unexpected(std::string("not run"));  // once running_ is free
  std::chrono::steady_clock::time_point began_, ended_;
};

// Recordings (dictation, voice commands) of less than a window go through the short-input
// encoder: see recording_transcribe_options. With `early`, its result where it was made of the
// same inputs.
boost::asio::awaitable<std::expected<std::string, std::string>> transcribe_samples(
    std::vector<float> samples, std::uint32_t sample_rate, std::shared_ptr<EarlyTranscription> early = nullptr);
boost::asio::awaitable<std::expected<std::string, std::string>> transcribe_audio_file(std::string file_path);

// ---- the streamer's voice commands (voice_commands.json) ------------------------------

// Two-space pretty JSON with sorted keys and no final newline; "[]" when empty.
std::string encode_voice_commands(const std::vector<nlohmann::json>& commands);
// Each element must read as a VoiceCommand (the first that does not is named).
storage::after_write<std::expected<void, std::string>> save_whisper_voice_commands(
    std::vector<nlohmann::json> commands);
// The stored elements as they are; an empty list when there is no file.
std::expected<std::vector<nlohmann::json>, std::string> get_whisper_voice_commands();
// The stored list as records, for the matcher.
std::expected<std::vector<VoiceCommand>, std::string> load_voice_commands();

// ---- wake phrase and matching -----------------------------------------------------------

// Words split at runs of White_Space, joined with one space.
std::string normalise_words(std::string_view s);
struct WakeCommand {
  std::string command;  // lower-cased, without ! , . : ; ? and trimmed
  std::string raw;      // the rest behind the wake phrase, trimmed
};
// Nothing unless the lower-cased transcript begins with the lower-cased wake word.
std::optional<WakeCommand> command_after_wake_phrase(std::string_view transcript, std::string_view wake_word);
struct VoiceMatch {
  std::size_t index;  // into the list given
  float score;
};
// The best enabled command for a command text (earliest of equal scores).
std::optional<VoiceMatch> match_voice_command(std::string_view command, const std::vector<VoiceCommand>& commands);
// A decimal 0..255, digits only with one optional leading "+".
std::optional<std::uint8_t> parse_brightness(std::string_view value);

// ---- paste into the focused application -------------------------------------------------

// Set by every paste, cleared by Focus Mode, automation hotkeys and exit:
// from the second paste on, a space goes in front of the text.
inline std::atomic<bool> DICTATION_PASTED{false};
void clear_dictation_pasted();
struct PasteDevices {
  std::function<std::expected<std::shared_ptr<fw::platform::Clipboard>, std::string>()> clipboard;  // none: X11
  std::function<std::expected<std::unique_ptr<fw::platform::KeyInput>, std::string>()> keys;       // none: XTest
  std::chrono::milliseconds settle{100};  // between the clipboard and the keys
};
void use_paste_devices(PasteDevices devices);
// Puts the trimmed text on the clipboard and sends Control+V.
void paste_text_to_active_field(const std::string& text);

// ---- dictation ------------------------------------------------------------------------------

inline std::atomic<bool> IS_DICTATION_PROCESSING{false};
using TranscribeFn =
    std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(std::vector<float>, std::uint32_t)>;
// What tests replace; each none means the real one.
struct DictationSeams {
  std::function<void(float frequency, std::uint64_t ms, float volume)> tone;  // none: play_tone
  std::function<void(float frequency, std::uint64_t ms)> beep;  // none: play_beep on a thread of its own
  TranscribeFn transcribe;                                       // none: transcribe_samples
  std::function<void(const std::string&)> paste;                 // none: paste_text_to_active_field
  // From the release to copying the buffer; none: 200 ms.
  std::function<boost::asio::awaitable<void>()> settle;
  std::function<void()> finished;  // told when a dictation task has ended
  // Told once a dictation's look ahead has decided, with whether its transcription began ahead.
  std::function<void(bool began)> looked_ahead;
};
DictationSeams& dictation_seams();

// A short two-partial beep on a fresh default output; blocks for its length + 20 ms.
void play_beep(float frequency, std::uint64_t duration_ms);
// The beep's samples at 44100 Hz.
std::vector<float> beep_samples(float frequency, std::uint64_t duration_ms);

bool is_dictation_shortcut(const fw::platform::Shortcut& shortcut);
void on_dictation_hotkey_pressed(EmitFn emit);
void on_dictation_hotkey_released(EmitFn emit);
// Waits until the capture, model-check and beep threads of every dictation have ended
// (a capture ends once IS_RECORDING is cleared); false after `limit`.
bool wait_dictation_threads_ended(std::chrono::milliseconds limit);
boost::asio::awaitable<std::expected<void, std::string>> start_dictation_recording();
boost::asio::awaitable<std::expected<std::string, std::string>> stop_dictation_recording();
// The shortcut register_dictation_hotkey stored last.
std::optional<fw::platform::Shortcut> dictation_shortcut();
// The plugin calls: registration without a handler of its own.
struct ShortcutRegistry {
  std::function<std::expected<void, std::string>(const fw::platform::Shortcut&)> register_shortcut;
  std::function<std::expected<void, std::string>(const fw::platform::Shortcut&)> unregister_shortcut;
};
boost::asio::awaitable<std::expected<void, std::string>> register_dictation_hotkey(EmitFn emit, ShortcutRegistry plugin,
                                                                                   std::string hotkey);
std::expected<void, std::string> unregister_dictation_hotkey(const ShortcutRegistry& plugin, const std::string& hotkey);

// ---- live subtitles -------------------------------------------------------------------------

// Set while a dictation paused subtitles; a stop clears it so the resume does not restart them.
inline std::atomic<bool> SUBTITLES_PAUSED_FOR_DICTATION{false};

boost::asio::awaitable<std::expected<void, std::string>> start_subtitle_mode(EmitFn emit);
boost::asio::awaitable<void> stop_subtitle_mode();
boost::asio::awaitable<std::expected<void, std::string>> set_subtitle_model(EmitFn emit, std::string model_size);
// How subtitle chunks are transcribed: the encoder on the chunk's frames only.
TranscribeOptions subtitle_transcribe_options();

// Whisper was trained on 30 s windows: too short an encoder input makes the decoder repeat
// itself or not stop. A 10 s floor with a 2 s margin was reported to cost no accuracy on a
// mixed corpus, while taking a third of the full window's encoder time; the decoder's token
// cap and loop check guard what remains.
inline constexpr double kRecordingEncoderFloorSeconds = 10;
inline constexpr double kRecordingEncoderMarginSeconds = 2;
TranscribeOptions recording_transcribe_options();
// Benchmarks compare floors (and the full window, `trim` false) on one build.
void set_recording_encoder(bool trim, double floor_seconds);
// Starts a new run (ending any older one) as a detached task; callers set SUBTITLE_MODE_ACTIVE first.
void spawn_subtitle_capture_loop(EmitFn emit);
// The number of subtitle runs whose loop has not ended (tests wait on it).
int running_subtitle_loops();

}  // namespace corvane::whisper
