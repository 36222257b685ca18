#include "app/neighbours.hpp"
#include "commands/whisper/speech.hpp"
#include "dispatch/bindings.hpp"
#include "fw/app.hpp"
#include "whisper_audio/capture.hpp"

namespace corvane::whisper {
namespace {

// Commands that receive the caller's application handle emit through it.
boost::asio::awaitable<std::expected<void, std::string>> download_model_command(fw::App& app, std::string size) {
  co_return co_await download_model(app_emit(app), std::move(size));
}
std::expected<void, std::string> move_whisper_models_command(const std::string& from, const std::string& to,
                                                             fw::App& app) {
  return move_whisper_models(app_emit(app), from, to);
}
boost::asio::awaitable<std::expected<void, std::string>> start_subtitle_mode_command(fw::App& app) {
  co_return co_await start_subtitle_mode(app_emit(app));
}
boost::asio::awaitable<std::expected<void, std::string>> set_subtitle_model_command(std::string size, fw::App& app) {
  co_return co_await set_subtitle_model(app_emit(app), std::move(size));
}

}  // namespace
}  // namespace corvane::whisper

namespace corvane::commands {

void bind_whisper(dispatch::Bindings& b) {
  using namespace whisper;
  using dispatch::app_handle;
  using dispatch::arg;
  bind_whisper_audio(b);
  b.sync("get_whisper_settings", get_whisper_settings);
  b.sync("save_whisper_settings", save_whisper_settings, arg<WhisperSettings>("settings"));
  b.sync("get_downloaded_models", get_downloaded_models);
  b.sync("get_whisper_model_dir", get_whisper_model_dir);
  b.sync("set_whisper_model_dir", set_whisper_model_dir, arg<std::string>("path"));
  b.sync("get_model_cache_base_path", get_model_cache_base_path);
  b.sync("reveal_model_cache_in_explorer", reveal_model_cache_in_explorer);
  b.sync("delete_model", delete_model, arg<std::string>("modelSize"));
  b.async("download_model", download_model_command, app_handle, arg<std::string>("modelSize"));
  b.sync("get_download_progress", get_download_progress, arg<std::string>("modelId"));
  b.async("get_download_status", get_download_status);
  b.async("move_whisper_models", move_whisper_models_command, arg<std::string>("from"), arg<std::string>("to"),
          app_handle);
  b.async("load_whisper_model", load_whisper_model, arg<std::string>("modelSize"));
  b.async("unload_whisper_model", unload_whisper_model);
  b.async("get_whisper_status", get_whisper_status);
  b.async("set_whisper_app_handle", set_whisper_app_handle, app_handle);
  b.async("transcribe_audio_file", transcribe_audio_file, arg<std::string>("filePath"));
  b.async("start_subtitle_mode", start_subtitle_mode_command, app_handle);
  b.async("stop_subtitle_mode", stop_subtitle_mode);
  b.async("set_subtitle_model", set_subtitle_model_command, arg<std::string>("modelSize"), app_handle);
  b.async("get_whisper_voice_commands", get_whisper_voice_commands);
  b.async("save_whisper_voice_commands", save_whisper_voice_commands, arg<std::vector<nlohmann::json>>("commands"));

  auto& n = neighbours::get();
  n.subtitle_mode_active.install([] { return SUBTITLE_MODE_ACTIVE.load(); });
  n.clear_speech_flags.install(clear_speech_flags);
  n.release_main_model.install(release_main_model);
  n.release_subtitle_model.install(release_subtitle_model);
}

}  // namespace corvane::commands
