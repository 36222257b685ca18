/*
 * Connects the command names callers use to the speech functions, and gives the late hooks their
 * speech callbacks. Commands that report through the application go through small wrappers that
 * turn its handle into an emitter with app_emit, so the speech functions take an emitter and not
 * the application. The hotkey wrappers also build a ShortcutRegistry from the global-shortcut
 * plugin at each call. bind_whisper does all the wiring.
 */
#include "app/late_hooks.hpp"
#include "commands/whisper/speech.hpp"
#include "dispatch/bindings.hpp"
#include "fw/app.hpp"
#include "fw/plugins.hpp"
#include "whisper_audio/capture.hpp"

namespace corvane::whisper {
namespace {

// Commands that receive the caller's application handle emit through it.
boost::asio::awaitable<std::expected<void, std::string>> download_model_command(fw::App& app, std::string size) {
  // The body starts only when the returned awaitable is awaited, so app, held by reference, must
  // still be alive then; size is held by value in the coroutine and needs no such care.
  auto download = download_model(app_emit(app), std::move(size));
  co_return co_await std::move(download);
}
std::expected<void, std::string> move_whisper_models_command(const std::string& from, const std::string& to,
                                                             fw::App& app) {
  return move_whisper_models(app_emit(app), from, to);
}
boost::asio::awaitable<std::expected<void, std::string>> start_subtitle_mode_command(fw::App& app) {
  auto start = start_subtitle_mode(app_emit(app));
  co_return co_await std::move(start);
}
boost::asio::awaitable<std::expected<void, std::string>> set_subtitle_model_command(std::string size, fw::App& app) {
  auto set = set_subtitle_model(app_emit(app), std::move(size));
  co_return co_await std::move(set);
}

// The dictation shortcut goes to the global-shortcut plugin without a
// handler of its own, so its events reach the application-wide handler.
ShortcutRegistry plugin_registry(fw::App& app) {
  // The cast gives null both when no such plugin is found and when the plugin has another type, so
  // the two cases share the fallback below.
  auto* plugin = dynamic_cast<fw::GlobalShortcutPlugin*>(app.plugin("global-shortcut"));
  // Stands in for both operations, so a missing plugin turns into an ordinary error: registering
  // then answers "Failed to register hotkey: global shortcuts are unavailable".
  auto unavailable = [](const fw::platform::Shortcut&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("global shortcuts are unavailable"));
  };
  if (!plugin) return {unavailable, unavailable};
  // Both functions hold the bare plugin pointer, so the plugin has to outlive every copy of the
  // registry. The first entry registers and the second unregisters.
  return {[plugin](const fw::platform::Shortcut& s) { return plugin->register_shortcut(s); },
          [plugin](const fw::platform::Shortcut& s) { return plugin->unregister_shortcut(s); }};
}
boost::asio::awaitable<std::expected<void, std::string>> register_dictation_hotkey_command(fw::App& app,
                                                                                           std::string hotkey) {
  auto op = register_dictation_hotkey(app_emit(app), plugin_registry(app), std::move(hotkey));
  co_return co_await std::move(op);
}
std::expected<void, std::string> unregister_dictation_hotkey_command(fw::App& app, const std::string& hotkey) {
  return unregister_dictation_hotkey(plugin_registry(app), hotkey);
}

}  // namespace
}  // namespace corvane::whisper

namespace corvane::commands {

// The binders after each function stand in the order of its parameters, which is why app_handle
// comes first for download_model_command and last for set_subtitle_model_command. The quoted
// argument names are part of the interface to callers.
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
  b.sync_blocking("reveal_model_cache_in_explorer", reveal_model_cache_in_explorer);
  b.sync("delete_model", delete_model, arg<std::string>("modelSize"));
  b.async("download_model", download_model_command, app_handle, arg<std::string>("modelSize"));
  // The argument is named modelId here, while the neighbouring commands use modelSize.
  b.sync("get_download_progress", get_download_progress, arg<std::string>("modelId"));
  b.async("get_download_status", get_download_status);
  // The wrapper returns a plain expected and not an awaitable, though it is bound with async;
  // unregister_dictation_hotkey_command does the same.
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
  b.async("save_whisper_voice_commands", save_whisper_voice_commands,
             arg<std::vector<nlohmann::json>>("commands"));
  b.async("register_dictation_hotkey", register_dictation_hotkey_command, app_handle, arg<std::string>("hotkey"));
  b.async("unregister_dictation_hotkey", unregister_dictation_hotkey_command, app_handle, arg<std::string>("hotkey"));
  b.async("start_dictation_recording", start_dictation_recording);
  b.async("stop_dictation_recording", stop_dictation_recording);

  auto& n = late_hooks::get();
  // Compares with the shortcut register_dictation_hotkey last stored, and answers false while none
  // is stored.
  n.is_dictation_shortcut.install(is_dictation_shortcut);
  // The hook is called with the application, while the handler wants an emitter, so the lambda
  // makes one for each event.
  n.on_dictation_hotkey_pressed.install([](fw::App& app) { on_dictation_hotkey_pressed(app_emit(app)); });
  n.on_dictation_hotkey_released.install([](fw::App& app) { on_dictation_hotkey_released(app_emit(app)); });
  n.clear_last_dictation_pasted.install(clear_dictation_pasted);
  n.clear_audio_buffer.install(clear_audio_buffer);
  // Loads the flag at each call and not once at install time. A dictation that pauses subtitles
  // clears the flag, so the hook answers false until they resume.
  n.subtitle_mode_active.install([] { return SUBTITLE_MODE_ACTIVE.load(); });
  n.clear_speech_flags.install(clear_speech_flags);
  n.release_main_model.install(release_main_model);
  n.release_subtitle_model.install(release_subtitle_model);
}

}  // namespace corvane::commands
