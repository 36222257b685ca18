#pragma once
// The fixed voice actions ("switch_scene:BRB", "obs:start_stream",
// "hue:set_brightness:30"), as process_voice_command names them.
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"

namespace corvane::voice {

// The confirmation text, or why the action did not happen. OBS actions need
// a connection; they never write ObsState themselves.
boost::asio::awaitable<std::expected<std::string, std::string>> execute_voice_action(std::string action,
                                                                                      AppState& state);

}  // namespace corvane::voice
