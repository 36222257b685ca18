#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"
#include "rules/rules.hpp"
#include "storage/writer.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- connection ---------------------------------------------------------------

fw::Task<bool> connect_obs(OBSConnectionConfig config, std::shared_ptr<AppState> state) {
  // The address is kept once it works: refused before any attempt when it cannot be one.
  rules::Reader r;
  settings::read_obs_address(r, config.host, config.port);
  if (r.refusal()) co_return Failure(*r.refusal());
  const auto port = static_cast<std::uint16_t>(config.port);
  // The page never holds the saved password: no password means the saved one,
  // but only for the address it was saved for. Any other server could pick the
  // salt and challenge and crack the answer offline. OBS without
  // authentication ignores it.
  if (!config.password) {
    auto saved = settings::get_saved_obs_config();
    if (saved.host == config.host && saved.port == port) config.password = std::move(saved.password);
  }
  auto address = fmt::format("ws://{}:{}", config.host, port);
  obs_log()->info("Connecting to OBS at {}", address);
  if (!is_loopback(config.host))
    obs_log()->warn("OBS at {} is on another machine: obs-websocket traffic is not encrypted", config.host);

  auto open_op = obs_open_connection(config.host, port, config.password);
  auto opened = co_await std::move(open_op);
  if (!opened) co_return Failure(opened.error());
  auto connection = *opened;

  // Saved only now that the settings are known to work.
  storage::hand_over(settings::save_obs_config({config.host, port, config.password}),
                     [](const std::string& error) { obs_log()->warn("Failed to save OBS config: {}", error); });

  auto install_op = obs_install_connection(connection);
  co_await std::move(install_op);
  std::weak_ptr<AppState> weak = state;
  auto on_lost = [weak] {
    if (auto s = weak.lock())
      (void)s->obs_state.with([](ObsState& o) { o.connected = o.streaming = o.recording = false; });
  };
  // The output events keep the streaming and recording flags current, also
  // when the streamer starts or stops an output in OBS itself.
  auto on_event = [weak](const json& d) {
    auto type = text_of(d, "eventType");
    if (!type || (*type != "StreamStateChanged" && *type != "RecordStateChanged")) return;
    const json* data = member(d, "eventData");
    if (!data) return;
    bool active = bool_of(*data, "outputActive");
    if (auto s = weak.lock())
      (void)s->obs_state.with([&](ObsState& o) { (*type == "StreamStateChanged" ? o.streaming : o.recording) = active; });
  };
  connection->start_reader(on_lost, on_event);

  auto stored = state->obs_state.with([&](ObsState& s) {
    s.host = config.host;
    s.port = port;
    s.password = config.password;
    s.connected = !connection->ended();
  });
  if (!stored) co_return Failure(stored.error());
  storage::hand_over(settings::store_obs_settings({config.host, port, config.password, true}));
  auto refresh_op = refresh_output_flags(state);
  co_await std::move(refresh_op);
  co_return true;
}

fw::Task<bool> disconnect_obs(std::shared_ptr<AppState> state) {
  auto close_op = obs_close_connection();
  co_await std::move(close_op);
  auto reset = state->obs_state.with([](ObsState& s) { s.connected = s.streaming = s.recording = false; });
  if (!reset) co_return Failure(reset.error());
  storage::hand_over(settings::clear_obs_settings());
  storage::hand_over(settings::remove_obs_config());
  obs_log()->info("OBS disconnected");
  co_return true;
}

fw::Task<ObsStatus> get_obs_status(std::shared_ptr<AppState> state) {
  co_return state->obs_state.with([](ObsState& s) {
    return ObsStatus{s.connected, s.host, s.port, s.streaming, s.recording};
  });
}

fw::Task<ObsDiagnostics> get_obs_diagnostics() { co_return obs_diagnostics(); }

fw::Task<std::map<std::string, double>> get_audio_levels() { co_return obs_audio_levels(); }

}  // namespace corvane::obs
