#pragma once
// The OBS operations other features call instead of building requests.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/app_state.hpp"

namespace corvane::obs {

namespace asio = boost::asio;
using Done = std::expected<void, std::string>;

// "OBS is not connected" unless the state says connected.
Done obs_connected_check(AppState& state);

// Switches the program scene and remembers it as the current scene.
asio::awaitable<Done> obs_switch_scene(AppState& state, std::string scene_name);
// The same switch without the connected check and without remembering it.
asio::awaitable<Done> obs_set_current_scene(std::string scene_name);
asio::awaitable<std::expected<std::string, std::string>> obs_get_current_scene();

asio::awaitable<Done> obs_toggle_input_mute(AppState& state, std::string input_name);
asio::awaitable<Done> obs_set_input_mute(AppState& state, std::string input_name, bool muted);
// Toggling answers the new state OBS reports; start and stop never toggle.
asio::awaitable<std::expected<bool, std::string>> obs_toggle_stream(AppState& state);
asio::awaitable<Done> obs_start_stream(AppState& state);
asio::awaitable<Done> obs_stop_stream(AppState& state);

asio::awaitable<std::expected<std::int64_t, std::string>> obs_get_scene_item_id(std::string scene_name,
                                                                                std::string source_name);

// With seconds, the change is reverted after that long unless a newer change
// of the same filter (or scene item) came in between.
asio::awaitable<Done> obs_set_filter_enabled_timed(std::string source_name, std::string filter_name, bool enabled,
                                                  std::optional<std::uint32_t> seconds);
asio::awaitable<Done> obs_set_source_visible_timed(std::string scene_name, std::string source_name, bool visible,
                                                  std::optional<std::uint32_t> seconds);
// The timed changes whose revert has not run or been dropped yet (tests).
int reverts_waiting();
// Detached by automations: waits, then switches back.
asio::awaitable<void> obs_revert_scene_task(std::string scene_name, std::uint32_t seconds);

}  // namespace corvane::obs
