#pragma once
// The application's registration at Twitch: the client id of the sign-in
// address and the "Client-Id" header of every Helix call. It is public, not a secret.
#include <string_view>

namespace corvane::config {

inline constexpr std::string_view TWITCH_CLIENT_ID = "k3v9q2m7x1c8w4n6b5z0r2t7y9u1pa";

}  // namespace corvane::config
