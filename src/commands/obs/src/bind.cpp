// The OBS commands, one line each.
#include "app/late_hooks.hpp"
#include "commands/obs/obs_commands.hpp"
#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_stream_watch.hpp"
#include "dispatch/bindings.hpp"
#include "fw/app.hpp"
#include "fw/app_handle.hpp"

// The application, when the call came through one, given as the managed value
// `State<fw::App>` (a dispatcher of its own, as in the tests, has none: then a
// null pointer). Not owned: it outlives every call.
namespace corvane::dispatch::detail {
template <>
inline std::expected<Injected<fw::App>, std::string> obtain<fw::App>(const State<fw::App>&, const CallContext& ctx) {
  // The aliasing constructor with an empty owner makes a pointer that reads as ctx.app but has no
  // control block, so dropping the last copy deletes nothing. A plain shared_ptr built from
  // ctx.app would delete the application after the first call.
  return Injected<fw::App>{std::shared_ptr<fw::App>(std::shared_ptr<void>(), ctx.app)};
}
template <>
inline ParamInfo describe<fw::App>(const State<fw::App>&) {
  return {"", "application handle"};
}
}  // namespace corvane::dispatch::detail

namespace corvane::commands {

namespace {
// Wraps the plain call to obs_drop_connection in a coroutine, the form in which bind_obs installs
// it as a hook. It has no suspension point of its own, so the drop runs in one go once the
// coroutine starts.
boost::asio::awaitable<bool> release_obs_connection() { co_return obs::obs_drop_connection(); }

// Every stream OBS can start for this app runs on a connection made here, so
// a start that fails on the way out is told to the page that connected.
fw::Task<bool> connect(obs::OBSConnectionConfig config, std::shared_ptr<AppState> state, std::shared_ptr<fw::App> app) {
  // The notices are set before connect_obs runs, because the reader started in there can deliver
  // events at once. Without an application this block is skipped and notices set by an earlier
  // connect stay in place.
  if (app) {
    // The handle is made once and kept inside the callback, so the callback does not refer to the
    // local `app`, which is gone when this coroutine ends.
    obs::set_output_start_failed([handle = fw::handle_of(*app)](const std::string& output, const std::string& message) {
      // A failed stream start has an event of its own whose payload is just the message. The other
      // outputs share one event, so theirs must also name the output, for example {"output":
      // "record", "message": ...}.
      if (output == "stream") (void)handle.emit(obs::kStreamStartFailedEvent, fw::ReplyJson(message));
      else (void)handle.emit(obs::kOutputStartFailedEvent, fw::ReplyJson{{"output", output}, {"message", message}});
    });
    // The event itself is the whole news, so its payload is null.
    obs::set_obs_connection_lost([handle = fw::handle_of(*app)] { (void)handle.emit(obs::kConnectionLostEvent, fw::ReplyJson(nullptr)); });
    // A stream that has started goes out as {"output": "stream", "active": true}.
    obs::set_output_state_changed([handle = fw::handle_of(*app)](const std::string& output, bool active) {
      (void)handle.emit(obs::kOutputStateEvent, fw::ReplyJson{{"output", output}, {"active", active}});
    });
  }
  // Config and state are moved into the inner coroutine; neither may be read after this line.
  auto op = obs::connect_obs(std::move(config), std::move(state));
  co_return co_await std::move(op);
}
}  // namespace

// Each row gives a command name, its handler and one descriptor for each handler parameter, in the
// order of the parameters. Neighbouring parameters often share a type, so a swapped pair of names
// would compile and send values to the wrong place.
void bind_obs(dispatch::Bindings& b) {
  using dispatch::arg;
  using dispatch::state;
  using std::optional;
  using std::string;
  namespace o = obs;
  // In the rows below `app` means the shared AppState with the OBS flags, not the fw::App. Only
  // connect_obs takes the latter, as state<fw::App>.
  const auto app = state<AppState>;
  // Commands that only make requests (and wait on timers) start on the
  // connection thread; the connect and the disconnect write files.
  const auto on_connection = o::start_on_connection_thread;

  // Bound to the local connect wrapper rather than to obs::connect_obs, so that the notices are in
  // place before the connection opens.
  b.async("connect_obs", connect, arg<o::OBSConnectionConfig>("config"), app, state<fw::App>);
  b.async("disconnect_obs", o::disconnect_obs, app);
  // Answers from the levels kept in memory and makes no request, so it has no need of the
  // connection thread. The same holds for the diagnostics and the status below.
  b.async("get_audio_levels", o::get_audio_levels);
  b.async_on(on_connection, "get_input_mute", o::get_input_mute, arg<string>("inputName"), app);
  b.async_on(on_connection, "get_input_volume", o::get_input_volume, arg<string>("inputName"), app);
  b.async_on(on_connection, "get_inputs", o::get_inputs, app);
  b.async("get_obs_diagnostics", o::get_obs_diagnostics);
  b.async("get_obs_status", o::get_obs_status, app);
  b.async_on(on_connection, "get_output_settings", o::get_output_settings, app);
  // This row hands over no state, so the handler does not look at the connected flag first; the
  // request's own error is what the caller sees.
  b.async_on(on_connection, "get_outputs", o::get_outputs);
  b.async_on(on_connection, "get_replay_buffer_status", o::get_replay_buffer_status, app);
  b.async_on(on_connection, "get_scene_collections", o::get_scene_collections);
  b.async_on(on_connection, "get_scene_item_id", o::get_scene_item_id, arg<string>("sceneName"),
             arg<string>("sourceName"));
  b.async_on(on_connection, "get_scene_item_transform", o::get_scene_item_transform, arg<string>("sceneName"),
             arg<std::int64_t>("sceneItemId"));
  b.async_on(on_connection, "get_scene_items", o::get_scene_items, arg<string>("sceneName"));
  b.async_on(on_connection, "get_scenes", o::get_scenes, app);
  b.async_on(on_connection, "get_source_filters", o::get_source_filters, arg<string>("sourceName"), app);
  b.async_on(on_connection, "get_source_screenshot", o::get_source_screenshot, arg<string>("sourceName"));
  b.async_on(on_connection, "get_stream_status", o::get_stream_status, app);
  b.async_on(on_connection, "restart_display_capture", o::restart_display_capture, app);
  b.async_on(on_connection, "save_replay_buffer", o::save_replay_buffer, app);
  b.async_on(on_connection, "set_input_mute", o::set_input_mute, arg<string>("inputName"), arg<bool>("muted"), app);
  // An 8-bit percent, so values from 101 to 255 can arrive too; percent_to_db turns them into a
  // gain above 0 dB.
  b.async_on(on_connection, "set_input_volume", o::set_input_volume, arg<string>("inputName"),
             arg<std::uint8_t>("volume"), app);
  b.async_on(on_connection, "set_input_volume_db", o::set_input_volume_db, arg<string>("inputName"),
             arg<double>("volumeDb"), app);
  // The four crops run left, right, top, bottom and are all optional 32-bit integers, so only
  // their order here ties each name to its side.
  b.async_on(on_connection, "set_scene_item_transform", o::set_scene_item_transform, arg<string>("sceneName"),
             arg<std::int64_t>("sceneItemId"), arg<double>("positionX"), arg<double>("positionY"),
             arg<double>("scaleX"), arg<double>("scaleY"), arg<optional<string>>("boundsType"),
             arg<optional<std::int32_t>>("cropLeft"),
             arg<optional<std::int32_t>>("cropRight"), arg<optional<std::int32_t>>("cropTop"),
             arg<optional<std::int32_t>>("cropBottom"), arg<optional<double>>("boundsWidth"),
             arg<optional<double>>("boundsHeight"));
  b.async_on(on_connection, "set_source_filter_enabled", o::set_source_filter_enabled, arg<string>("sourceName"),
             arg<string>("filterName"), arg<bool>("enabled"), app);
  b.async_on(on_connection, "start_replay_buffer", o::start_replay_buffer, app);
  b.async_on(on_connection, "stop_replay_buffer", o::stop_replay_buffer, app);
  b.async_on(on_connection, "switch_scene", o::switch_scene, arg<string>("sceneName"), app);
  b.async_on(on_connection, "toggle_mute", o::toggle_mute, arg<string>("inputName"), app);
  b.async_on(on_connection, "toggle_recording", o::toggle_recording, app);
  b.async_on(on_connection, "toggle_replay_buffer", o::toggle_replay_buffer, app);
  b.async_on(on_connection, "toggle_stream", o::toggle_stream, app);

  // Gives code that knows only late_hooks a way to drop the OBS connection without depending on
  // this module.
  late_hooks::get().release_obs_connection.install(release_obs_connection);
}

}  // namespace corvane::commands
