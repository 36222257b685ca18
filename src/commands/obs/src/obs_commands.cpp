/*
 * The handlers behind the OBS commands. Typically a handler checks the connected flag, builds the
 * request data, awaits one or more requests and turns the answer into a record, or passes on an
 * error text. connect_obs opens and installs a connection, starts its reader, and only then fills
 * the state and asks for the output flags, since answers arrive through that reader. The streaming
 * and recording flags in the shared state are written from several places: output events, the loss
 * of the connection, and handlers that learn the current value from an answer. Saving a replay
 * also leans on the event store of obs_meters.hpp, because the path arrives after the answer.
 */
#include "commands/obs/obs_commands.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "commands/obs/obs_connection.hpp"
#include "commands/obs/obs_operations.hpp"
#include "commands/settings/settings.hpp"
#include "commands/settings/small_files.hpp"
#include "obs_json.hpp"
#include "obs_log.hpp"

namespace corvane::obs {

namespace {

using Failure = std::unexpected<std::string>;

// One request; a refusal by OBS fails like the transport's failures.
asio::awaitable<std::expected<json, std::string>> request(std::string type, std::optional<json> data = std::nullopt) {
  // The result is the whole `d` of the answer, not just its responseData, so callers go through
  // data_of or member to reach the fields.
  auto op = obs_request(type, std::move(data));
  co_return co_await std::move(op);
}

// One request whose refusal fails with "<prefix>: OBS error (code): comment".
asio::awaitable<std::expected<json, std::string>> request_or(std::string type, const char* prefix,
                                                            std::optional<json> data = std::nullopt) {
  // The prefix is a bare pointer used again after the request is answered, so it must outlive the
  // wait. The callers pass string literals.
  auto op = request(std::move(type), std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(refusal_with(prefix, std::move(d.error())));
  co_return d;
}

bool is_loopback(const std::string& host) {
  // make_address parses numeric addresses and looks up no names, so localhost has to be matched as
  // text.
  if (host == "localhost") return true;
  boost::system::error_code ec;
  // With an error code a host name such as "studio-pc" makes ec set and the answer false; the
  // overload without one would throw.
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

const char* yes_no(bool v) { return v ? "true" : "false"; }

// The state's streaming and recording flags from what OBS reports.
asio::awaitable<void> refresh_output_flags(std::shared_ptr<AppState> state) {
  // The two requests are awaited one after the other before the state is touched, so the state's
  // callback never spans a wait. The shared pointer parameter keeps the state alive meanwhile.
  auto stream_op = request("GetStreamStatus");
  auto stream = co_await std::move(stream_op);
  auto record_op = request("GetRecordStatus");
  auto record = co_await std::move(record_op);
  (void)state->obs_state.with([&](ObsState& s) {
    // A request that failed leaves its flag as it was instead of setting it to false.
    if (stream) s.streaming = bool_of(data_of(*stream), "outputActive");
    if (record) s.recording = bool_of(data_of(*record), "outputActive");
  });
}

// Elements without a text under the key are left out, so the result can be shorter than the array
// and its positions need not match. Duplicates and the order are kept.
std::vector<std::string> collect_texts(const json& array, const char* key) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (auto t = text_of(e, key)) out.push_back(*t);
  return out;
}

// The named array of responseData, with the two failure texts of the readers.
std::expected<const json*, std::string> response_array(const json& d, const char* key) {
  // The returned pointer points into `d`, so the caller must keep the answer alive for as long as
  // it reads the array.
  const json* data = member(d, "responseData");
  if (!data) return Failure(std::string("No responseData in response"));
  const json* array = member(*data, key);
  if (!array || !array->is_array()) return Failure(fmt::format("No {} in response", key));
  return array;
}

// A larger count keeps its low 32 bits: 4294967297 becomes 1. The fallback is used only when
// count_of finds no value.
std::uint32_t low32_or(const json& object, const char* key, std::uint32_t fallback) {
  auto v = count_of(object, key);
  return v ? static_cast<std::uint32_t>(*v) : fallback;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  // The timer runs on the executor of the calling coroutine, which is suspended rather than
  // blocking its thread. as_tuple hands an aborted wait back as a value instead of throwing.
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

bool is_display_capture(const json& item) {
  // Exact comparison with three input kinds; an item without an inputKind is no display capture,
  // and neither is a "window_capture".
  auto kind = text_of(item, "inputKind");
  return kind && (*kind == "display_capture" || *kind == "monitor_capture" || *kind == "screen_capture");
}

}  // namespace

// ---- connection ---------------------------------------------------------------

Answer<bool> connect_obs(OBSConnectionConfig config, std::shared_ptr<AppState> state) {
  // The page never holds the saved password: no password means the saved one,
  // but only for the address it was saved for. Any other server could pick the
  // salt and challenge and crack the answer offline. OBS without
  // authentication ignores it.
  if (!config.password) {
    auto saved = settings::get_saved_obs_config();
    if (saved.host == config.host && saved.port == config.port) config.password = std::move(saved.password);
  }
  // Built for the log line only; the connection gets host and port separately.
  auto address = fmt::format("ws://{}:{}", config.host, config.port);
  obs_log()->info("Connecting to OBS at {}", address);
  if (!is_loopback(config.host))
    obs_log()->warn("OBS at {} is on another machine: obs-websocket traffic is not encrypted", config.host);

  auto open_op = obs_open_connection(config.host, config.port, config.password);
  auto opened = co_await std::move(open_op);
  // A failed attempt returns here, before this function has saved settings, installed a connection
  // or touched the state.
  if (!opened) co_return Failure(opened.error());
  auto connection = *opened;

  // Saved only now that the settings are known to work.
  storage::hand_over(settings::save_obs_config({config.host, config.port, config.password}),
                     [](const std::string& error) { obs_log()->warn("Failed to save OBS config: {}", error); });

  auto install_op = obs_install_connection(connection);
  co_await std::move(install_op);
  // The callbacks outlive this call. Holding the state weakly keeps them from extending its life,
  // and once it is gone they do nothing.
  std::weak_ptr<AppState> weak = state;
  auto on_lost = [weak] {
    // Only the flags are cleared. Host and port stay, so get_obs_status can still name the last
    // server.
    if (auto s = weak.lock())
      (void)s->obs_state.with([](ObsState& o) { o.connected = o.streaming = o.recording = false; });
  };
  // The output events keep the streaming and recording flags current, also
  // when the streamer starts or stops an output in OBS itself.
  auto on_event = [weak](const json& d) {
    auto type = text_of(d, "eventType");
    // The assignment below treats whatever is not StreamStateChanged as the recording, so this
    // filter must pass exactly these two types; a third would overwrite the recording flag.
    if (!type || (*type != "StreamStateChanged" && *type != "RecordStateChanged")) return;
    const json* data = member(d, "eventData");
    if (!data) return;
    bool active = bool_of(*data, "outputActive");
    if (auto s = weak.lock())
      (void)s->obs_state.with([&](ObsState& o) { (*type == "StreamStateChanged" ? o.streaming : o.recording) = active; });
  };
  // Started only when the connection is installed and both callbacks exist. It has to run before
  // refresh_output_flags, whose answers come in through it.
  connection->start_reader(on_lost, on_event);

  auto stored = state->obs_state.with([&](ObsState& s) {
    s.host = config.host;
    s.port = config.port;
    s.password = config.password;
    // The reader is already running, so the connection may have ended by now and on_lost may have
    // cleared the flag. A plain true would then overwrite that, and no later loss would put it
    // right.
    s.connected = !connection->ended();
  });
  if (!stored) co_return Failure(stored.error());
  storage::hand_over(settings::store_obs_settings({config.host, config.port, config.password, true}));
  // An output that was already running before the connect sends no state event, so its flag has to
  // be asked for once. If these requests fail, the connect still succeeds.
  auto refresh_op = refresh_output_flags(state);
  co_await std::move(refresh_op);
  co_return true;
}

Answer<bool> disconnect_obs(std::shared_ptr<AppState> state) {
  auto close_op = obs_close_connection();
  // The close is awaited before the flags are reset, so the reset has the last word over an event
  // handled while the connection was closing.
  co_await std::move(close_op);
  auto reset = state->obs_state.with([](ObsState& s) { s.connected = s.streaming = s.recording = false; });
  // If the state cannot be changed, the command ends here and the stored settings are not removed.
  if (!reset) co_return Failure(reset.error());
  storage::hand_over(settings::clear_obs_settings());
  storage::hand_over(settings::remove_obs_config());
  obs_log()->info("OBS disconnected");
  co_return true;
}

Answer<ObsStatus> get_obs_status(std::shared_ptr<AppState> state) {
  // All five values are copied inside one access to the state, so they belong together.
  co_return state->obs_state.with([](ObsState& s) {
    return ObsStatus{s.connected, s.host, s.port, s.streaming, s.recording};
  });
}

Answer<ObsDiagnostics> get_obs_diagnostics() { co_return obs_diagnostics(); }

Answer<std::map<std::string, double>> get_audio_levels() { co_return obs_audio_levels(); }

// ---- scenes -------------------------------------------------------------------

Answer<std::vector<ObsScene>> get_scenes(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetSceneList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  CORVANE_LOG_DEBUG(obs_log(), "GetSceneList response: {}", d->dump());
  const json& data = data_of(*d);
  auto current = text_of(data, "currentProgramSceneName").value_or("");
  std::vector<ObsScene> scenes;
  // An answer without a scene list gives an empty result, not an error, unlike the readers that
  // use response_array.
  if (const json* list = member(data, "scenes"); list && list->is_array()) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto name = text_of((*list)[i], "sceneName").value_or("Unknown");
      // The id is the index before the list is reversed, and the active scene is found by name. An
      // answer of A, B, C with B on program ends as C (id 2), B (id 1, active), A (id 0).
      scenes.push_back({std::to_string(i), name, name == current});
    }
  }
  std::reverse(scenes.begin(), scenes.end());
  co_return scenes;
}

Answer<bool> switch_scene(std::string scene_name, std::shared_ptr<AppState> state) {
  // obs_switch_scene takes the state by reference; the shared pointer in this coroutine's frame
  // keeps it alive until the await is over.
  auto op = obs_switch_scene(*state, scene_name);
  auto done = co_await std::move(op);
  if (!done) co_return Failure(done.error());
  co_return true;
}

// ---- scene items --------------------------------------------------------------

Answer<std::vector<std::string>> get_scene_items(std::string scene_name) {
  json data = {{"sceneName", scene_name}};
  auto op = request("GetSceneItemList", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  auto items = response_array(*d, "sceneItems");
  if (!items) co_return Failure(items.error());
  // The first star opens the expected value, the second follows the pointer into `d`, which is
  // still alive here.
  auto names = collect_texts(**items, "sourceName");
  obs_log()->info("Scene '{}' has {} items: {}", scene_name, names.size(), debug_list(names));
  co_return names;
}

Answer<std::int64_t> get_scene_item_id(std::string scene_name, std::string source_name) {
  auto op = obs_get_scene_item_id(scene_name, source_name);
  co_return co_await std::move(op);
}

// Builds a partial transform. Position and scale are written in every case, while a crop, bounds
// or alignment key is left out when not given, and OBS keeps its present value for a key it does
// not receive. Sending 0 for a missing crop would instead undo the crop the item has.
json scene_item_transform(const TransformArgs& a) {
  json t = json::object();
  t["positionX"] = a.position_x;
  t["positionY"] = a.position_y;
  t["scaleX"] = a.scale_x;
  t["scaleY"] = a.scale_y;
  if (a.crop_left) t["cropLeft"] = *a.crop_left;
  if (a.crop_right) t["cropRight"] = *a.crop_right;
  if (a.crop_top) t["cropTop"] = *a.crop_top;
  if (a.crop_bottom) t["cropBottom"] = *a.crop_bottom;
  // Without bounds the item keeps its own alignment, so moving it never
  // shifts it by a changed anchor.
  if (a.bounds_type) {
    const auto& type = *a.bounds_type;
    bool anchored = type == "OBS_BOUNDS_STRETCH" || type == "OBS_BOUNDS_SCALE_INNER" || type == "OBS_BOUNDS_SCALE_OUTER";
    // The three listed types get 5 and any other type gets 0, including OBS_BOUNDS_NONE and
    // OBS_BOUNDS_SCALE_TO_WIDTH. Without a bounds type no alignment is sent at all.
    t["alignment"] = anchored ? 5 : 0;
    t["boundsType"] = type;
    t["boundsAlignment"] = 0;
    bool none = type == "OBS_BOUNDS_NONE";
    // A size that was given is passed on for any type. A missing one becomes 1.0 for
    // OBS_BOUNDS_NONE and is left out for the others, so OBS_BOUNDS_STRETCH without a width keeps
    // the width the item has.
    if (a.bounds_width || none) t["boundsWidth"] = a.bounds_width.value_or(1.0);
    if (a.bounds_height || none) t["boundsHeight"] = a.bounds_height.value_or(1.0);
  }
  return t;
}

Answer<void> set_scene_item_transform(std::string scene_name, std::int64_t scene_item_id, double position_x,
                                      double position_y, double scale_x, double scale_y,
                                      std::optional<std::string> bounds_type, std::optional<std::int32_t> crop_left,
                                      std::optional<std::int32_t> crop_right, std::optional<std::int32_t> crop_top,
                                      std::optional<std::int32_t> crop_bottom, std::optional<double> bounds_width,
                                      std::optional<double> bounds_height) {
  // Filled by position, so this list must follow the field order of TransformArgs. Swapping two
  // crops or the two bounds sizes would go unnoticed by the compiler.
  TransformArgs args{scene_name, scene_item_id, position_x, position_y, scale_x, scale_y, bounds_type,
                     crop_left,  crop_right,    crop_top,   crop_bottom, bounds_width, bounds_height};
  // Scene name and item id tell OBS which item is meant and stand beside the transform;
  // scene_item_transform does not put them inside it.
  json data = {{"sceneName", scene_name}, {"sceneItemId", scene_item_id}, {"sceneItemTransform", scene_item_transform(args)}};
  CORVANE_LOG_DEBUG(obs_log(), "SetSceneItemTransform request: {}", data.dump());
  auto op = request("SetSceneItemTransform", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  co_return std::expected<void, std::string>{};
}

Answer<json> get_scene_item_transform(std::string scene_name, std::int64_t scene_item_id) {
  json data = {{"sceneItemId", scene_item_id}, {"sceneName", scene_name}};
  auto op = request("GetSceneItemTransform", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json* response = member(*d, "responseData");
  if (!response) co_return Failure(std::string("No responseData in response"));
  const json* transform = member(*response, "sceneItemTransform");
  if (!transform) co_return Failure(std::string("No sceneItemTransform in response"));
  CORVANE_LOG_DEBUG(obs_log(), "Current transform for scene '{}' item {}: {}", scene_name, scene_item_id, transform->dump());
  // Copies the object out of `d` before the answer is destroyed. It is passed on under OBS's own
  // key names, without a record of its own.
  co_return *transform;
}

// ---- filters and screenshot ---------------------------------------------------

Answer<std::vector<ObsFilter>> get_source_filters(std::string source_name, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"sourceName", source_name}};
  auto op = request_or("GetSourceFilterList", "Failed to get source filters", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  std::vector<ObsFilter> filters;
  if (const json* list = member(data_of(*d), "filters"); list && list->is_array()) {
    for (const auto& f : *list) {
      auto name = text_of(f, "filterName");
      auto kind = text_of(f, "filterKind");
      auto index = int_of(f, "filterIndex");
      // Read by hand rather than with bool_of, so that a missing or non-boolean value can be told
      // from a real false.
      const json* enabled = member(f, "filterEnabled");
      // A filter is taken whole or not at all: if one of the four fields is missing or of the
      // wrong type, it is skipped and the rest of the list still goes out.
      if (!name || !kind || !index || !enabled || !enabled->is_boolean()) continue;
      // Going through the unsigned type keeps the low 32 bits and reads them as signed, so
      // 4294967295 becomes -1.
      filters.push_back({*name, *kind, static_cast<std::int32_t>(static_cast<std::uint32_t>(*index)), enabled->get<bool>()});
    }
  }
  obs_log()->info("Got {} filters for source: {}", filters.size(), source_name);
  co_return filters;
}

Answer<bool> set_source_filter_enabled(std::string source_name, std::string filter_name, bool enabled,
                                       std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"sourceName", source_name}, {"filterName", filter_name}, {"filterEnabled", enabled}};
  auto op = request_or("SetSourceFilterEnabled", "Failed to set filter enabled", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("Set filter '{}' on source '{}' to {}", filter_name, source_name, enabled);
  // Answers with the value that was asked for, once OBS has accepted it; it is not read back.
  co_return enabled;
}

Answer<std::string> get_source_screenshot(std::string source_name) {
  // The picture is asked for at a fixed 320 by 180 pixels, which keeps the encoded text that comes
  // back in one message small.
  json data = {{"sourceName", source_name}, {"imageFormat", "png"}, {"imageWidth", 320}, {"imageHeight", 180}};
  auto op = request("GetSourceScreenshot", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json* response = member(*d, "responseData");
  if (!response) co_return Failure(std::string("No responseData in response"));
  auto image = text_of(*response, "imageData");
  if (!image) co_return Failure(std::string("No imageData in response"));
  co_return *image;
}

// ---- audio inputs -------------------------------------------------------------

double percent_to_db(std::uint8_t percent) {
  // Percent is a linear amplitude: 50 gives 20 * log10(0.5), about -6.02 dB, and 200 about +6.02
  // dB. 100 is answered directly as exactly 0.
  if (percent == 100) return 0.0;
  // The logarithm of 0 would be minus infinity, so silence is written as -100 dB, the level that
  // db_to_percent reads back as 0.
  if (percent == 0) return -100.0;
  return 20.0 * std::log10(static_cast<double>(percent) / 100.0);
}

std::uint8_t db_to_percent(const json& volume_db) {
  // Whole numbers from 0 up are settled here without a conversion; negative whole numbers go on to
  // the formula. The value must be a number, because get<double> throws on any other JSON type.
  // get_input_volume checks that first.
  if (volume_db.is_number_unsigned() || (volume_db.is_number_integer() && volume_db.get<std::int64_t>() >= 0))
    return 100;
  double d = volume_db.get<double>();
  // Quiet levels above this limit can still come out as 0: below about -46.02 dB the result is
  // under half a percent and rounds down.
  if (d <= -100.0) return 0;
  if (d >= 0.0) return 100;
  // Nearest, so that a volume set as 30 % reads back as 30 %.
  double p = std::round(100.0 * std::pow(10.0, d / 20.0));
  // Past the two returns above, d lies between -100 and 0, so p is 0 to 100 and fits the 8-bit
  // type. For example -10 dB gives 31.62, which rounds to 32.
  return static_cast<std::uint8_t>(std::clamp(p, 0.0, 255.0));
}

Answer<std::vector<std::string>> get_inputs(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetInputList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  CORVANE_LOG_DEBUG(obs_log(), "GetInputList response: {}", d->dump());
  std::vector<std::string> names;
  if (const json* list = member(data_of(*d), "inputs"); list && list->is_array()) names = collect_texts(*list, "inputName");
  obs_log()->info("Got {} inputs from OBS", names.size());
  co_return names;
}

Answer<InputVolume> get_input_volume(std::string input_name, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"inputName", input_name}};
  auto op = request("GetInputVolume", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json* db = member(data_of(*d), "inputVolumeDb");
  // Guards the conversion below, which would throw on a value that is not a number.
  if (!db || !db->is_number()) co_return Failure(std::string("Invalid volume response"));
  // A level of +6 dB gives volume 100 and volume_db 6, so the two fields agree only up to 0 dB.
  InputVolume v{db_to_percent(*db), db->get<double>()};
  obs_log()->info("Got {} volume: {}% ({}dB)", input_name, v.volume, v.volume_db);
  co_return v;
}

Answer<std::uint8_t> set_input_volume(std::string input_name, std::uint8_t volume, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  double db = percent_to_db(volume);
  json data = {{"inputName", input_name}, {"inputVolumeDb", db}};
  auto op = request("SetInputVolume", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("Set {} volume to {}% ({}dB)", input_name, volume, db);
  // Echoes the requested percent, not a level read back from OBS.
  co_return volume;
}

Answer<double> set_input_volume_db(std::string input_name, double volume_db, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  // Limits the level to -100 through 26 dB, so 40 is sent as 26. The argument order matters for a
  // NaN: comparing with it is false, and max then returns its first argument, -100.
  double db = std::min(26.0, std::max(-100.0, volume_db));
  json data = {{"inputName", input_name}, {"inputVolumeDb", db}};
  auto op = request("SetInputVolume", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("Set {} volume to {}dB", input_name, db);
  // Returns the limited level, which can differ from the one asked for, so the caller learns what
  // was really sent.
  co_return db;
}

Answer<bool> get_input_mute(std::string input_name, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"inputName", input_name}};
  auto op = request("GetInputMute", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  bool muted = bool_of(data_of(*d), "inputMuted");
  obs_log()->info("{} mute status: {}", input_name, muted);
  co_return muted;
}

Answer<bool> set_input_mute(std::string input_name, bool muted, std::shared_ptr<AppState> state) {
  auto op = obs_set_input_mute(*state, input_name, muted);
  auto done = co_await std::move(op);
  if (!done) co_return Failure(done.error());
  obs_log()->info("Set {} mute to {}", input_name, muted);
  co_return muted;
}

Answer<bool> toggle_mute(std::string input_name, std::shared_ptr<AppState> state) {
  auto op = obs_toggle_input_mute(*state, input_name);
  auto done = co_await std::move(op);
  if (!done) co_return Failure(done.error());
  // True says that the toggle was accepted, not that the input is now muted; get_input_mute tells
  // that.
  co_return true;
}

// ---- streaming and recording --------------------------------------------------

Answer<std::vector<std::string>> get_outputs() {
  auto op = request("GetOutputList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  auto outputs = response_array(*d, "outputs");
  if (!outputs) co_return Failure(outputs.error());
  auto names = collect_texts(**outputs, "outputName");
  obs_log()->info("OBS outputs: {}", debug_list(names));
  co_return names;
}

Answer<bool> toggle_stream(std::shared_ptr<AppState> state) {
  auto op = obs_toggle_stream(*state);
  auto active = co_await std::move(op);
  if (!active) co_return Failure(active.error());
  // The new state that obs_toggle_stream reports is used only to detect failure. True here means
  // the toggle went through, also when it stopped the stream.
  co_return true;
}

Answer<bool> toggle_recording(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("ToggleRecord");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  // The flag changes only when the answer carries a boolean outputActive. Otherwise it waits for
  // the RecordStateChanged event handled in connect_obs.
  if (const json* active = member(data_of(*d), "outputActive"); active && active->is_boolean())
    (void)state->obs_state.with([&](ObsState& s) { s.recording = active->get<bool>(); });
  co_return true;
}

Answer<ObsStreamStatus> get_stream_status(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto stream_op = request("GetStreamStatus");
  auto stream_d = co_await std::move(stream_op);
  // The stream status is required, so any failure ends the command, a refusal included. The record
  // status below is treated more mildly.
  if (!stream_d) co_return Failure(stream_d.error());
  auto record_op = request("GetRecordStatus");
  auto record_d = co_await std::move(record_op);
  // OBS refusing the record status (no recording output) reads as not recording.
  if (!record_d && !is_refusal(record_d.error())) co_return Failure(record_d.error());
  // Static, so that the reference `record` has an object to refer to when the record status was
  // refused. Reading from the empty object gives not recording and no timecode.
  static const json no_record = json::object();
  const json& stream = data_of(*stream_d);
  const json& record = record_d ? data_of(*record_d) : no_record;
  ObsStreamStatus s;
  s.is_streaming = s.output_active = bool_of(stream, "outputActive");
  s.is_recording = bool_of(record, "outputActive");
  s.stream_timecode = text_of(stream, "outputTimecode");
  s.record_timecode = text_of(record, "outputTimecode");
  s.stream_bytes = count_of(stream, "outputBytes").value_or(0);
  auto duration = count_of(stream, "outputDuration").value_or(0);
  // Bits divided by milliseconds are kilobits per second: 7,500,000 bytes in 10,000 ms give
  // 60,000,000 / 10,000 = 6000. A duration of 0, as before a stream starts, would divide by zero,
  // so the rate is then 0.
  s.stream_kbits_per_sec = duration > 0 ? static_cast<std::uint32_t>(s.stream_bytes * 8 / duration) : 0;
  s.stream_total_frames = low32_or(stream, "outputTotalFrames", 0);
  s.stream_dropped_frames = low32_or(stream, "outputSkippedFrames", 0);
  s.output_reconnecting = bool_of(stream, "outputReconnecting");
  (void)state->obs_state.with([&](ObsState& o) {
    // The answer also brings the shared flags up to date, so a poll of this command corrects a
    // flag that an event did not.
    o.streaming = s.is_streaming;
    o.recording = s.is_recording;
  });
  obs_log()->info("Stream status: streaming={}, recording={}", yes_no(s.is_streaming), yes_no(s.is_recording));
  co_return s;
}

// ---- replay buffer ------------------------------------------------------------

namespace {
Answer<bool> change_replay_buffer(std::shared_ptr<AppState> state, std::string type, const char* failure,
                                  const char* done) {
  // The shared body of start and stop, which differ only in request and texts. True means OBS
  // accepted the request; an output that ends again on its own shows only in later state events.
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request_or(std::move(type), failure);
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("{}", done);
  co_return true;
}
}  // namespace

Answer<bool> start_replay_buffer(std::shared_ptr<AppState> state) {
  auto op = change_replay_buffer(state, "StartReplayBuffer", "Failed to start replay buffer", "Replay buffer started");
  co_return co_await std::move(op);
}

Answer<bool> stop_replay_buffer(std::shared_ptr<AppState> state) {
  auto op = change_replay_buffer(state, "StopReplayBuffer", "Failed to stop replay buffer", "Replay buffer stopped");
  co_return co_await std::move(op);
}

namespace {
asio::awaitable<std::optional<std::string>> last_replay_path() {
  auto op = request("GetLastReplayBufferReplay");
  auto d = co_await std::move(op);
  if (d) CORVANE_LOG_DEBUG(obs_log(), "GetLastReplayBufferReplay response: {}", d->dump());
  // Any failure here becomes "no path" instead of an error, because the save itself has already
  // been accepted.
  if (!d) co_return std::nullopt;
  auto path = text_of(data_of(*d), "savedReplayPath");
  if (path && path->empty()) co_return std::nullopt;  // nothing saved yet
  co_return path;
}
}  // namespace

Answer<ReplayBufferSaveResult> save_replay_buffer(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  // Counted before the request goes out. The event can be handled before this coroutine resumes
  // with the answer, and a count taken later would include it and the loop would wait in vain.
  const auto saves_before = obs_saved_replay().count;
  auto op = request_or("SaveReplayBuffer", "Failed to save replay buffer");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  // obs-websocket 5 answers the save without a path and writes the file
  // afterwards: the path comes with the ReplayBufferSaved event.
  auto path = text_of(data_of(*d), "savedReplayPath");
  // Looks up to 60 times with 50 ms between, about 3 seconds in all, and not at all when the
  // answer already had a path. The waits suspend only this coroutine, so the event can still be
  // received.
  for (int i = 0; !path && i < 60; ++i) {
    auto saved = obs_saved_replay();
    // Any change of the count ends the wait. If that event carried no path, `path` stays empty and
    // the question below is still asked.
    if (saved.count != saves_before) {
      path = saved.path;
      break;
    }
    co_await sleep_for(std::chrono::milliseconds(50));
  }
  if (!path) {
    // The last resort when neither the answer nor an event gave a path.
    auto last_op = last_replay_path();
    path = co_await std::move(last_op);
  }
  if (path) obs_log()->info("Replay buffer saved to: {}", *path);
  else obs_log()->info("Replay buffer saved (path not returned by OBS)");
  // A missing path does not make the save a failure; the page then gets success without
  // saved_path.
  co_return ReplayBufferSaveResult{true, path};
}

Answer<ReplayBufferStatus> get_replay_buffer_status(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetReplayBufferStatus");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  bool active = bool_of(data_of(*d), "outputActive");
  obs_log()->info("Replay buffer active: {}", active);
  co_return ReplayBufferStatus{active};
}

Answer<bool> toggle_replay_buffer(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request_or("ToggleReplayBuffer", "Failed to toggle replay buffer");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  bool active = bool_of(data_of(*d), "outputActive");
  obs_log()->info("Replay buffer toggled, now: {}", active ? "active" : "inactive");
  // Unlike toggle_stream and toggle_recording, this returns the new state, so false here means the
  // buffer is now off and not that the toggle failed.
  co_return active;
}

// ---- video settings, collections, display capture -----------------------------

Answer<ObsVideoSettings> get_output_settings(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetVideoSettings");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json& data = data_of(*d);
  ObsVideoSettings v;
  // Each fallback stands in for its own field only, so a partial answer mixes OBS's values with
  // the defaults.
  v.video_width = low32_or(data, "outputWidth", 1920);
  v.video_height = low32_or(data, "outputHeight", 1080);
  v.fps_numerator = low32_or(data, "fpsNumerator", 60);
  v.fps_denominator = low32_or(data, "fpsDenominator", 1);
  v.base_width = low32_or(data, "baseWidth", 1920);
  v.base_height = low32_or(data, "baseHeight", 1080);
  // The rate is a whole-number division for the log, so 30000/1001 shows as 29; the record keeps
  // both parts exactly. A denominator of 0 is replaced by 1 here only, to keep the log line from
  // dividing by zero.
  obs_log()->info("Output settings: {}x{} @ {} fps", v.video_width, v.video_height,
                  v.fps_numerator / (v.fps_denominator ? v.fps_denominator : 1));
  co_return v;
}

Answer<std::vector<std::string>> get_scene_collections() {
  auto op = request("GetSceneCollectionList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  auto list = response_array(*d, "sceneCollections");
  if (!list) co_return Failure(list.error());
  std::vector<std::string> names;
  // The collections come as plain strings rather than objects with a name field, so collect_texts
  // does not fit; elements of another type are skipped.
  for (const auto& e : **list)
    if (e.is_string()) names.push_back(e.get<std::string>());
  obs_log()->info("Scene collections: {}", debug_list(names));
  co_return names;
}

Answer<bool> restart_display_capture(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  // The scene on program now, not one remembered from an earlier switch.
  auto scene_op = obs_get_current_scene();
  auto scene = co_await std::move(scene_op);
  if (!scene) co_return Failure(scene.error());
  obs_log()->info("🔄 [OBS] Restarting display capture sources in scene '{}'", *scene);
  json data = {{"sceneName", *scene}};
  auto list_op = request("GetSceneItemList", std::move(data));
  auto d = co_await std::move(list_op);
  if (!d) co_return Failure(d.error());
  const json* response = member(*d, "responseData");
  if (!response) co_return Failure(std::string("No responseData"));
  // Points into `d`, which stays alive in this frame through all the waits of the loop below.
  const json* items = member(*response, "sceneItems");
  if (!items || !items->is_array()) co_return Failure(std::string("No sceneItems"));

  int restarted = 0;
  // The captures are restarted strictly one after another, each off, waited for and on again, so
  // with two of them the command takes at least a second.
  for (const auto& item : *items) {
    if (!is_display_capture(item)) continue;
    auto id = int_of(item, "sceneItemId");
    // An item without a usable id cannot be addressed and is passed over; it does not count as
    // restarted.
    if (!id || *id < 0) continue;
    auto source = text_of(item, "sourceName").value_or("unknown");
    obs_log()->info("🔄 [OBS] Toggling off display capture '{}' (item {})", source, *id);
    json off = {{"sceneName", *scene}, {"sceneItemId", *id}, {"sceneItemEnabled", false}};
    auto off_op = request("SetSceneItemEnabled", std::move(off));
    auto off_d = co_await std::move(off_op);
    // Gives OBS half a second with the item off before it is turned on again.
    co_await sleep_for(std::chrono::milliseconds(500));
    // Re-enabled whatever the first answer was, so no capture is left off.
    json on = {{"sceneName", *scene}, {"sceneItemId", *id}, {"sceneItemEnabled", true}};
    auto on_op = request("SetSceneItemEnabled", std::move(on));
    auto on_d = co_await std::move(on_op);
    // Both results are looked at only after the item has been turned on again. The first failure
    // ends the command, so captures later in the list are left untouched.
    if (!off_d) co_return Failure(off_d.error());
    if (!on_d) co_return Failure(on_d.error());
    obs_log()->info("✅ [OBS] Display capture '{}' restarted", source);
    ++restarted;
  }
  // Finding nothing to restart is reported as a failure, so the caller does not take it for a
  // completed restart.
  if (restarted == 0) {
    obs_log()->warn("⚠️ [OBS] No display capture sources found in scene '{}'", *scene);
    co_return Failure(fmt::format("No display capture sources found in scene '{}'", *scene));
  }
  auto recent = obs_recent_requests(30);
  obs_log()->info("📊 [OBS Diag] Recent activity at time of freeze restart ({} entries):", recent.size());
  for (const auto& e : recent) {
    // Slow means strictly more than 100 ms, so 100 is not marked, and neither is an entry without
    // a duration.
    bool slow = e.duration_ms && *e.duration_ms > 100;
    obs_log()->info("  {} | {:<30} | {}ms{}", e.timestamp, e.request_type, e.elapsed_ms, slow ? " ⚠️SLOW" : "");
  }
  obs_log()->info("✅ [OBS] Restarted {} display capture source(s)", restarted);
  co_return true;
}

}  // namespace corvane::obs
