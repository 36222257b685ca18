/*
 * Lists audio inputs and reads or sets their volume and mute state. Volume is offered to callers
 * in percent, while the requests to OBS carry decibels, so the two converters below sit between
 * them and have to stay inverses of each other. The mute setters go through the shared operations,
 * which check the connection themselves; the other functions check it before they send.
 */
#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- audio inputs -------------------------------------------------------------

double percent_to_db(std::uint8_t percent) {
  if (percent == 100) return 0.0;
  // The logarithm of zero is minus infinity, so silence gets a finite floor, the same one
  // db_to_percent maps back to 0.
  if (percent == 0) return -100.0;
  // Percent is an amplitude ratio: 50 gives about -6.02 dB and 10 gives -20 dB. Values above 100
  // are not cut off and amplify, so 200 gives about +6.02 dB.
  return 20.0 * std::log10(static_cast<double>(percent) / 100.0);
}

// The argument must be a JSON number; get_input_volume checks that first. Gain above 0 dB reads as
// 100, so a volume set to 200 % does not read back as 200.
std::uint8_t db_to_percent(const json& volume_db) {
  // JSON may carry a whole number such as 0 as an integer, which is settled here without going
  // through a double.
  if (volume_db.is_number_unsigned() || (volume_db.is_number_integer() && volume_db.get<std::int64_t>() >= 0))
    return 100;
  double d = volume_db.get<double>();
  // Quiet levels above this floor can still round to 0: -50 dB is about 0.3 %.
  if (d <= -100.0) return 0;
  if (d >= 0.0) return 100;
  // Nearest, so that a volume set as 30 % reads back as 30 %.
  double p = std::round(100.0 * std::pow(10.0, d / 20.0));
  return static_cast<std::uint8_t>(std::clamp(p, 0.0, 255.0));
}

fw::Task<std::vector<std::string>> get_inputs(std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  auto op = request("GetInputList");
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  CORVANE_LOG_DEBUG(obs_log(), "GetInputList response: {}", d->dump());
  std::vector<std::string> names;
  // A missing or malformed list gives an empty result, not an error.
  if (const json* list = member(data_of(*d), "inputs"); list && list->is_array()) names = collect_texts(*list, "inputName");
  obs_log()->info("Got {} inputs from OBS", names.size());
  co_return names;
}

fw::Task<InputVolume> get_input_volume(std::string input_name, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"inputName", input_name}};
  auto op = request("GetInputVolume", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json* db = member(data_of(*d), "inputVolumeDb");
  if (!db || !db->is_number()) co_return Failure(std::string("Invalid volume response"));
  // The exact decibel value goes along with the rounded percentage, which loses detail and stops
  // at 100.
  InputVolume v{db_to_percent(*db), db->get<double>()};
  obs_log()->info("Got {} volume: {}% ({}dB)", input_name, v.volume, v.volume_db);
  co_return v;
}

fw::Task<std::uint8_t> set_input_volume(std::string input_name, std::uint8_t volume, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  double db = percent_to_db(volume);
  json data = {{"inputName", input_name}, {"inputVolumeDb", db}};
  auto op = request("SetInputVolume", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("Set {} volume to {}% ({}dB)", input_name, volume, db);
  co_return volume;
}

fw::Task<double> set_input_volume_db(std::string input_name, double volume_db, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  // Limits the request to -100 to 26 dB, so 30 is sent as 26. The argument order matters for NaN:
  // std::max returns its first argument when the comparison is false, which turns NaN into -100.
  double db = std::min(26.0, std::max(-100.0, volume_db));
  json data = {{"inputName", input_name}, {"inputVolumeDb", db}};
  auto op = request("SetInputVolume", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("Set {} volume to {}dB", input_name, db);
  // Returns the limited value that was sent, which may differ from the argument.
  co_return db;
}

fw::Task<bool> get_input_mute(std::string input_name, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"inputName", input_name}};
  auto op = request("GetInputMute", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  bool muted = bool_of(data_of(*d), "inputMuted");
  obs_log()->info("{} mute status: {}", input_name, muted);
  co_return muted;
}

fw::Task<bool> set_input_mute(std::string input_name, bool muted, std::shared_ptr<AppState> state) {
  auto op = obs_set_input_mute(*state, input_name, muted);
  auto done = co_await std::move(op);
  if (!done) co_return Failure(done.error());
  obs_log()->info("Set {} mute to {}", input_name, muted);
  co_return muted;
}

// True means the toggle was accepted, not that the input is now muted; get_input_mute tells the
// state.
fw::Task<bool> toggle_mute(std::string input_name, std::shared_ptr<AppState> state) {
  auto op = obs_toggle_input_mute(*state, input_name);
  auto done = co_await std::move(op);
  if (!done) co_return Failure(done.error());
  co_return true;
}

}  // namespace corvane::obs
