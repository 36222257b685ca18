/*
 * Declares the OBS operations the interface calls, as tasks that answer typed results, along with
 * plain helpers for the transform JSON and volume conversion. No signature carries a connection,
 * because the single shared one sits in the process-wide slot of obs_connection.hpp. Tasks take
 * strings, records and the state pointer by value, so they own their arguments after the caller
 * has returned.
 */
#pragma once
// The interface's OBS commands.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/obs/obs_records.hpp"
#include "fw/task.hpp"
#include "state/app_state.hpp"

namespace corvane::obs {

namespace asio = boost::asio;
using json = nlohmann::json;

// Installing a new connection in the slot closes the one it replaces, so two are not kept side by
// side.
fw::Task<bool> connect_obs(OBSConnectionConfig config, std::shared_ptr<AppState> state);
fw::Task<bool> disconnect_obs(std::shared_ptr<AppState> state);
fw::Task<ObsStatus> get_obs_status(std::shared_ptr<AppState> state);
fw::Task<ObsDiagnostics> get_obs_diagnostics();
// OBS sends levels as InputVolumeMeters events, not as a reply to a request, so they depend on bit
// 16 of kEventSubscriptions.
fw::Task<std::map<std::string, double>> get_audio_levels();

fw::Task<std::vector<ObsScene>> get_scenes(std::shared_ptr<AppState> state);
fw::Task<bool> switch_scene(std::string scene_name, std::shared_ptr<AppState> state);

fw::Task<std::vector<std::string>> get_scene_items(std::string scene_name);
// A scene item id is unique only within its scene, which is why the transform calls take the scene
// name along with it.
fw::Task<std::int64_t> get_scene_item_id(std::string scene_name, std::string source_name);
// Gathers the arguments of set_scene_item_transform in one value, so the JSON can be built from
// them without a connection.
struct TransformArgs {
  std::string scene_name;
  std::int64_t scene_item_id = 0;
  // Scale starts at 1, the source's own size; a zero would collapse the item.
  double position_x = 0, position_y = 0, scale_x = 1, scale_y = 1;
  std::optional<std::string> bounds_type;
  // An empty optional means not given, which differs from 0: a crop of 0 is a real value.
  std::optional<std::int32_t> crop_left, crop_right, crop_top, crop_bottom;
  std::optional<double> bounds_width, bounds_height;
};
// The sceneItemTransform object sent for these arguments.
json scene_item_transform(const TransformArgs& args);
// The order matches TransformArgs. Neighbours share a type, so swapped arguments still compile;
// crops run left, right, top, bottom.
fw::Task<void> set_scene_item_transform(std::string scene_name, std::int64_t scene_item_id, double position_x,
                                      double position_y, double scale_x, double scale_y,
                                      std::optional<std::string> bounds_type, std::optional<std::int32_t> crop_left,
                                      std::optional<std::int32_t> crop_right, std::optional<std::int32_t> crop_top,
                                      std::optional<std::int32_t> crop_bottom, std::optional<double> bounds_width,
                                      std::optional<double> bounds_height);
fw::Task<json> get_scene_item_transform(std::string scene_name, std::int64_t scene_item_id);

fw::Task<std::vector<ObsFilter>> get_source_filters(std::string source_name, std::shared_ptr<AppState> state);
fw::Task<bool> set_source_filter_enabled(std::string source_name, std::string filter_name, bool enabled,
                                       std::shared_ptr<AppState> state);
fw::Task<std::string> get_source_screenshot(std::string source_name);

fw::Task<std::vector<std::string>> get_inputs(std::shared_ptr<AppState> state);
fw::Task<InputVolume> get_input_volume(std::string input_name, std::shared_ptr<AppState> state);
// The volume is a percentage where 100 is 0 dB, and the type caps it at 255; the next command
// takes decibels instead.
fw::Task<std::uint8_t> set_input_volume(std::string input_name, std::uint8_t volume, std::shared_ptr<AppState> state);
fw::Task<double> set_input_volume_db(std::string input_name, double volume_db, std::shared_ptr<AppState> state);
fw::Task<bool> get_input_mute(std::string input_name, std::shared_ptr<AppState> state);
fw::Task<bool> set_input_mute(std::string input_name, bool muted, std::shared_ptr<AppState> state);
// Depends on the current state, so a repeated call undoes the first, while set_input_mute can be
// repeated with the same outcome.
fw::Task<bool> toggle_mute(std::string input_name, std::shared_ptr<AppState> state);

fw::Task<std::vector<std::string>> get_outputs();
fw::Task<bool> toggle_stream(std::shared_ptr<AppState> state);
fw::Task<bool> toggle_recording(std::shared_ptr<AppState> state);
fw::Task<ObsStreamStatus> get_stream_status(std::shared_ptr<AppState> state);

fw::Task<bool> start_replay_buffer(std::shared_ptr<AppState> state);
fw::Task<bool> stop_replay_buffer(std::shared_ptr<AppState> state);
// The response to the save request cannot name the file. The path needs the event enabled by bit 6
// of kEventSubscriptions, so dropping that bit loses it.
fw::Task<ReplayBufferSaveResult> save_replay_buffer(std::shared_ptr<AppState> state);
fw::Task<ReplayBufferStatus> get_replay_buffer_status(std::shared_ptr<AppState> state);
fw::Task<bool> toggle_replay_buffer(std::shared_ptr<AppState> state);

fw::Task<ObsVideoSettings> get_output_settings(std::shared_ptr<AppState> state);
fw::Task<std::vector<std::string>> get_scene_collections();
fw::Task<bool> restart_display_capture(std::shared_ptr<AppState> state);

// Percent (100 = 0 dB) to decibels and back.
double percent_to_db(std::uint8_t percent);
// Takes the JSON value instead of a double, and its answer fits the range 0 to 255.
std::uint8_t db_to_percent(const json& volume_db);

}  // namespace corvane::obs
