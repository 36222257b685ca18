#pragma once
// The process-wide values shared by the Spotify sources.
#include <mutex>

#include "log/log.hpp"
#include "commands/spotify/spotify.hpp"

#include "storage/writer.hpp"

namespace corvane::spotify::detail {

inline auto spotify_log() { return log::module("spotify"); }

// The sign-in address's pair, one exchange's worth.
struct PendingPkce {
  std::string verifier;
  std::string state;
  std::string redirect;
};

// A copy of SPOTIFY_STATE.
SpotifyCredentials credentials();
// Changes SPOTIFY_STATE and queues its save, which the caller reports: a
// save that fails takes the change back out of memory.
storage::pending_write update_credentials(const std::function<void(SpotifyCredentials&)>& change);
// The same with the save handed over: the change stays in memory when the
// save fails (a refreshed token, whose predecessor may be spent), and the
// next save carries it.
void keep_credentials(const std::function<void(SpotifyCredentials&)>& change);

// Replaces the pending pair.
void set_pending(PendingPkce pending);
// A copy of the pending pair when `state` matches: it stays for a retry until
// end_pending (an exchange succeeded or the sign-in ended).
std::optional<PendingPkce> pending_for(std::string_view state);
void end_pending(std::string_view state);

// The sign-in address for `client_id` with the redirect on `port`, and the
// save of the client id it made.
struct AuthAddress {
  std::string address;
  storage::pending_write saved;
};
std::expected<AuthAddress, std::string> auth_url(std::optional<std::string> client_id, std::uint16_t port);

// The base address of a service, without a trailing "/".
std::string service_base(const char* endpoint, const char* fallback);

std::int64_t unix_now();
std::uint16_t callback_port();
std::chrono::milliseconds callback_wait();

}  // namespace corvane::spotify::detail
