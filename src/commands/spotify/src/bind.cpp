/*
 * Ties the command names used by the interface to the functions of corvane::spotify: those that
 * return their answer directly go through sync, and the coroutines returning a Task go through
 * async.
 */
#include "commands/spotify/spotify.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

void bind_spotify(dispatch::Bindings& b) {
  using dispatch::arg;
  namespace s = spotify;
  b.sync("get_spotify_auth_url", s::get_spotify_auth_url, arg<std::optional<std::string>>("clientId"));
  b.sync("disconnect_spotify", s::disconnect_spotify);
  b.sync("is_spotify_connected", s::is_spotify_connected);
  b.sync("get_spotify_client_id", s::get_spotify_client_id);
  b.async("spotify_connect", s::spotify_connect);
  // Argument names follow the order of the function's parameters. Both are strings, so swapping
  // them would still compile.
  b.async("spotify_exchange_code", s::spotify_exchange_code, arg<std::string>("code"), arg<std::string>("state"));
  b.async("get_spotify_state", s::get_spotify_state);
  b.async("get_spotify_now_playing", s::get_spotify_now_playing);
  b.async("get_spotify_queue", s::get_spotify_queue);
  b.async("spotify_play", s::spotify_play);
  b.async("spotify_pause", s::spotify_pause);
  b.async("spotify_next", s::spotify_next);
  b.async("spotify_previous", s::spotify_previous);
}

}  // namespace corvane::commands
